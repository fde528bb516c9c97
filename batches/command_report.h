#pragma once
// What the server recorded for a maintenance command, read on the same
// connection right after its batch: which checked databases now have a backup
// (file, size, duration) and which failed, or, after a log shrink, each
// database's recovery model, log size and whether its log backup chain is
// broken. The command's own outcome never depends on these records.

#include "batches/backup_batch.h"
#include "batches/name_list.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"

#include <QString>
#include <QStringList>
#include <span>
#include <stdexcept>
#include <vector>

namespace orvandel {

// A failed command's own message, with the per-database details the error box
// offers beside it.
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(const std::string& message, QString details)
        : std::runtime_error(message), details_(std::move(details)) {}
    const QString& details() const { return details_; }

private:
    QString details_;
};

enum class DatabaseResult { Done, Failed, NotFound };

struct BackupRecord {
    QString name;
    DatabaseResult result = DatabaseResult::NotFound;
    QString file;
    qint64 sizeBytes = 0;
    qint64 seconds = 0;
    bool chainBroken = false;   // FULL recovery with no base for a log backup
    QStringList serverErrors;   // the batch's errors that belong to this database
    bool noCurrentBackup = false; // one of them is 4214 (no base for a log backup)
};

struct ShrinkRecord {
    QString name;
    bool found = false;
    QString recoveryModel;      // as the server names it: FULL, SIMPLE, BULK_LOGGED
    qint64 logSizeKb = 0;
    bool chainBroken = false;
};


// One query for the checked databases (quoted as the batches quote them):
// the backup of this kind that finished in the last windowSeconds by the
// server's own clock, so the client's clock does not matter.
QString BuildBackupRecordsQuery(const QString& quotedNameList, TBackupKind kind, qint64 windowSeconds);
QString BuildLogShrinkRecordsQuery(const QString& quotedNameList);

// The rows of the records query as the server sent them; a checked name the
// server no longer has gets no row.
struct RecordRow {
    QString name, file, size, seconds, chainBroken;
};
struct ShrinkRow {
    QString name, recoveryModel, logSizeKb, chainBroken;
};

// Joins the checked names with the server's rows; errors are the batch's
// error records, in the order the server sent them (empty on success), and
// are handed to the failed databases in name order, one 3013 group each,
// when the groups and the failures agree in number.
std::vector<BackupRecord> MatchBackupRecords(const QStringList& checkedNames, const std::vector<RecordRow>& rows,
                                             const std::vector<DiagRecord>& errors);
std::vector<ShrinkRecord> MatchShrinkRecords(const QStringList& checkedNames, const std::vector<ShrinkRow>& rows);

// The box's detailed text: one line per checked database.
QString BackupDetails(const std::vector<BackupRecord>& records, TBackupKind kind);
QString ShrinkDetails(const std::vector<ShrinkRecord>& records);
// The detailed text when the records query itself failed.
QString RecordsUnreadableDetails(const QString& reason);

// "12.5 MB", "640 KB", "3 B".
QString HumanSize(qint64 bytes);

// Run on the worker thread, with qry1 connected by the listing. Each runs the
// batch with ExecuteBatch, then the records query on the same connection, and
// returns the details; a failed batch throws CommandFailure with the batch's
// own message and the details. A failure of the records query only changes
// the details.
QString RunBackupCommand(AdoQuery& query, const QString& batch, std::span<const CheckListItem> items,
                         TBackupKind kind, MessageHandler onMessage = {});
QString RunLogShrinkCommand(AdoQuery& query, const QString& batch, std::span<const CheckListItem> items,
                            MessageHandler onMessage = {});

} // namespace orvandel
