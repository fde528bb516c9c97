#pragma once
// The backup batch: one line of T-SQL whose cursor walks the checked databases
// in name order on the server and backs each up to a file of its own.

#include <QString>

namespace orvandel {

enum class TBackupKind { bkFull, bkDifferential, bkLog };

// "_FULL.bak", "_DIFF.bak", "_LOG.bak".
QString BackupSuffix(TBackupKind kind);

// The batch for the quoted name list, the folder as the server resolves it,
// and the kind. Each file is <folder>\<database><yyyymmddhhmmss><suffix>, the
// time being the server's when that database's turn comes. A list passed as
// a temporary becomes the batch in its own storage.
QString BuildBackupBatch(QString quotedNameList, const QString& folder, TBackupKind kind);

} // namespace orvandel
