#pragma once
// Backup and log shrink, each whole: the checked names and their quoted list
// built once, the batch, ExecuteBatch, then on the same connection what the
// server recorded of it, and the per-database report. The window and a
// command-line program call them alike.
//
// The records: which checked databases now have a backup (file, size,
// duration) and which failed, or, after a log shrink, each database's
// recovery model, log size and whether its log backup chain is broken. They
// are read after a failed or cancelled batch too, so that the user learns
// what the server holds; the command's own outcome never depends on them.

#include "batches/backup_batch.h"
#include "batches/name_list.h"
#include "commands/outcome.h"
#include "commands/progress.h"
#include "commands/report_table.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"

#include <QString>
#include <QStringList>
#include <span>
#include <vector>

namespace orvandel {

enum class DatabaseResult {
    Done,
    Failed,
    NotFound,
    Cancelled, // no backup of it finished before the cancel
};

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

struct BackupRequest {
    std::vector<CheckListItem> items; // the check list, in its order
    QString folder;                   // as the server resolves it
    TBackupKind kind = TBackupKind::bkFull;
};

// What the server recorded of a command, one record per checked database in
// the check list's order. recordsUnreadable: why the records query failed;
// the records are then empty.
struct BackupReport {
    TBackupKind kind = TBackupKind::bkFull;
    std::vector<BackupRecord> records;
    QString recordsUnreadable;
};
struct ShrinkReport {
    std::vector<ShrinkRecord> records;
    QString recordsUnreadable;
};

// The batches exactly as the commands send them. Throw DataAccessError when a
// checked name cannot reach the server intact (RequireSendableNames).
QString BackupBatchText(const BackupRequest& request);
QString LogShrinkBatchText(std::span<const CheckListItem> items);

// Run on the thread that owns the query, connected by the listing. The
// listener hears every server message and where the batch stands. A batch
// that failed, was cancelled or was cut short throws CommandFailure in the
// user's words (BackupFailure, ShrinkFailure), with the report; after a log
// shrink its text also says which checked databases the server now has in
// SIMPLE recovery.
BackupReport RunBackup(AdoQuery& query, const BackupRequest& request, CommandListener& listener);
ShrinkReport RunLogShrink(AdoQuery& query, std::span<const CheckListItem> items, CommandListener& listener);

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

// Joins the checked names with the server's rows; cancelled: the batch was
// cancelled, so a checked database without a backup was not reached or was
// stopped. errors are the batch's
// error records, in the order the server sent them (empty on success), and
// are handed to the failed databases in name order, one 3013 group each,
// when the groups and the failures agree in number.
std::vector<BackupRecord> MatchBackupRecords(const QStringList& checkedNames, const std::vector<RecordRow>& rows,
                                             const std::vector<DiagRecord>& errors, bool cancelled = false);
std::vector<ShrinkRecord> MatchShrinkRecords(const QStringList& checkedNames, const std::vector<ShrinkRow>& rows);

// The per-database table: for a backup 数据库, 结果, 文件, 大小, 用时 and the
// server's messages; for a log shrink 数据库, 结果, 恢复模式, 日志大小, 日志链.
ReportTable BackupTable(const std::vector<BackupRecord>& records, TBackupKind kind);
ReportTable ShrinkTable(const std::vector<ShrinkRecord>& records);
ReportTable Table(const BackupReport& report);
ReportTable Table(const ShrinkReport& report);
// The table as text, or why the records could not be read.
QString RecordsUnreadableDetails(const QString& reason);
QString Details(const BackupReport& report);
QString Details(const ShrinkReport& report);

// What needs the user's attention, in a line or two; empty: nothing. For a
// backup: the databases that failed in a run that partly succeeded. For a log
// shrink: the broken log backup chains and, unless the box's own text already
// says it (saidInText), the databases in SIMPLE recovery.
QString Attention(const BackupReport& report);
QString Attention(const ShrinkReport& report, bool saidInText = false);

// The line a failed or cancelled log shrink adds to its message: the checked
// databases the server has in SIMPLE recovery now, the first few by name.
QString LeftInSimpleText(const ShrinkReport& report);

// A failed, cancelled or cut-short command, with what the server recorded
// of it (records empty where nothing was looked up: nothing had been sent,
// or nothing was checked).
template <typename Report>
class ReportFailure : public CommandFailure {
public:
    ReportFailure(const QString& message, Report report, bool lookedUp, const QString& attention)
        : CommandFailure(message, lookedUp ? Details(report) : QString(), lookedUp ? Table(report) : ReportTable(),
                         lookedUp ? attention : QString()),
          report_(std::move(report)) {}
    const Report& report() const { return report_; }

private:
    Report report_;
};
using BackupFailure = ReportFailure<BackupReport>;
using ShrinkFailure = ReportFailure<ShrinkReport>;

// "a、b、c", or the first `shown` names and "…等 N 个" when there are more.
QString FirstNames(const QStringList& names, qsizetype shown = 10);

// "12.5 MB", "640 KB", "3 B".
QString HumanSize(qint64 bytes);

} // namespace orvandel
