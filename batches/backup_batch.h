#pragma once
// The backup batch: one line of T-SQL whose cursor walks the checked databases
// in name order on the server and backs each up to a file of its own.

#include "batches/name_list.h"

#include <QString>

namespace orvandel {

enum class TBackupKind { bkFull, bkDifferential, bkLog };

// "_FULL.bak", "_DIFF.bak", "_LOG.bak".
QString BackupSuffix(TBackupKind kind);

// The separator between the folder and the file's name on a Windows server;
// a Linux server's is '/'.
inline constexpr QChar kWindowsSeparator = u'\\';

// Whether the database's name, in the file's name, has characters replaced:
// those that Windows or Linux refuse in a file name (\ / : * ? " < > |),
// control characters (U+0001 to U+001F, U+007F) and each pair of dots, every
// one of them by '_'. The BACKUP statement always names the database exactly.
bool FileNameAltered(const QString& database);

// The path of this database's file up to the server's time and the suffix:
// the folder, the separator unless the folder already ends with one, and the
// database's name as the file's name holds it.
QString BackupFileStem(const QString& folder, const QString& database, QChar separator = kWindowsSeparator);

// The batch for the checked names, the folder as the server resolves it, the
// kind, and the server's separator. Each file is
// BackupFileStem(folder, database, separator) + <yyyymmddhhmmss> + <suffix>,
// the time being the server's when that database's turn comes. Names passed
// as a temporary become the batch in their own storage.
QString BuildBackupBatch(NameFilter names, const QString& folder, TBackupKind kind,
                         QChar separator = kWindowsSeparator);
// The same for a list of literals as BuildQuotedNameList makes it.
QString BuildBackupBatch(QString quotedNameList, const QString& folder, TBackupKind kind,
                         QChar separator = kWindowsSeparator);

} // namespace orvandel
