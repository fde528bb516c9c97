#pragma once
// Backup and log shrink, each whole: the checked names and their quoted list
// built once, the batch, ExecuteBatch, then on the same connection what the
// server recorded of it, and the per-database report. The window and a
// command-line program call them alike.
//
// Each database's result is the server's word: a database with an error in
// its turn of the batch failed, whatever the records say. The records then
// add what the server holds: this run's own backup file of each database
// (size, duration), or, after a log shrink, each database's recovery model,
// log size and whether its log backup chain is broken. They are read after a
// failed or cancelled batch too; when they cannot be read, a database whose
// turn had no error is Unknown.

#include "batches/backup_batch.h"
#include "batches/name_list.h"
#include "commands/outcome.h"
#include "connection/database_list.h"
#include "commands/progress.h"
#include "commands/report_table.h"
#include "commands/server_facts.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <span>
#include <vector>

namespace orvandel {

enum class DatabaseResult {
    Done,
    Failed,
    NotFound,
    Cancelled, // the cancel came before its turn was done
    Unknown,   // no error in its turn, but the server's records could not be read
};

// "完成", "失败", "未找到", "已取消", "未知".
QString ResultText(DatabaseResult result);

// What became of the verify of a database's backup.
enum class VerifyResult : quint8 {
    NotAsked,
    NotRun, // asked, but its backup failed or the batch stopped before it
    Held,   // RESTORE VERIFYONLY found the backup set valid
    Failed, // it did not: the database failed
};

// "", "未校验", "校验通过", "校验失败".
QString VerifyText(VerifyResult verify);

// Said beside a file whose name has characters of the database's name
// replaced, since the file's name is not the database's.
inline constexpr const char* kFileNameAlteredNote = "（文件名中的字符已替换）";

struct BackupRecord {
    QString name;
    DatabaseResult result = DatabaseResult::NotFound;
    // This run's file; also when the verify did not hold or did not run.
    QString file;
    qint64 sizeBytes = 0;
    qint64 seconds = 0;
    bool chainBroken = false;   // FULL recovery with no base for a log backup
    QStringList serverErrors;   // the errors that came in this database's turn
    bool noCurrentBackup = false; // one of them is 4214 (no base for a log backup)
    std::vector<DiagRecord> serverDiagnostics; // the same errors whole: number, class, state, line
    VerifyResult verify = VerifyResult::NotAsked;
    bool fileNameAltered = false; // the file's name has characters of the name replaced (FileNameAltered)
};

// The clean-up of old files after the backups, as the batch's marks told it.
struct BackupCleanUp {
    int keepDays = 0;    // 0: not asked
    bool ran = false;    // the server began it: a database's backup succeeded
    QString folder;      // the folder it listed
    std::vector<CleanUpFile> files; // each file it chose, in name order
    QStringList serverErrors; // the errors that came after it began
    std::vector<DiagRecord> serverDiagnostics; // the same errors whole: number, class, state, line

    bool Asked() const { return keepDays > 0; }
    // An error, or a file it chose that may still be there.
    bool NeedsAttention() const;
};

struct ShrinkRecord {
    QString name;
    DatabaseResult result = DatabaseResult::NotFound;
    QStringList serverErrors;   // the errors that came in this database's turn
    bool found = false;         // the records have it
    QString recoveryModel;      // as the server names it: FULL, SIMPLE, BULK_LOGGED
    qint64 logSizeKb = 0;
    bool chainBroken = false;
    std::vector<DiagRecord> serverDiagnostics; // the errors of serverErrors whole: number, class, state, line
};

struct BackupRequest {
    DatabaseList databases;           // the check list, in its order
    QString folder;                   // as the server resolves it
    TBackupKind kind = TBackupKind::bkFull;
    BackupOptions options;            // none: the plain batch, to the byte
};

// Each checked database's outcome, in the check list's order, whatever
// happened. recordsUnreadable: why the records query failed; the results
// then come from the batch's messages alone.
struct BackupReport {
    TBackupKind kind = TBackupKind::bkFull;
    std::vector<BackupRecord> records;
    QString recordsUnreadable;
    BackupCleanUp cleanUp;
};
struct ShrinkReport {
    std::vector<ShrinkRecord> records;
    QString recordsUnreadable;
};

// The batches exactly as the commands send them, the backup's for a server
// with this separator. Throw DataAccessError when a checked name cannot
// reach the server intact (RequireSendableNames) or the options cannot be
// carried out (RequireBackupOptions).
QString BackupBatchText(const BackupRequest& request, QChar separator = kWindowsSeparator);
QString LogShrinkBatchText(const DatabaseList& databases);

// How one command ended, whole: what both front ends render as it is. A
// server's failure is data here, never an exception.
template <typename Report>
struct CommandOutcome {
    Ending ending = Ending::Completed; // how the batch ended
    bool sent = false;      // the batch reached the server
    QString failure;        // the failure in the user's words; empty: the batch succeeded
    Report report;          // every checked database's outcome
    bool lookedUp = false;  // the server's records were asked for
    QString attention;      // what needs the user's attention, a line or two; empty: nothing
    QString logFile;        // the run's whole log; empty: none

    bool Failed() const { return !failure.isEmpty(); }
    bool Cancelled() const { return ending == Ending::Cancelled; }
};
using BackupOutcome = CommandOutcome<BackupReport>;
using ShrinkOutcome = CommandOutcome<ShrinkReport>;

// Run on the thread that owns the query, connected by the listing. Each
// first reads the server's facts (ReadServerFacts): a Managed Instance is
// refused before any batch is sent (sent false, every database Failed); the
// backup's files take the server's separator, Windows' when its platform is
// unknown, and its attention then says so. The listener hears every server message and error in the server's order
// (MessageLine) and where the batch stands. A batch that failed, was
// cancelled or was cut short comes back as such; after a log shrink the
// failure's words also say which checked databases the server now has in
// SIMPLE recovery. Throws only for the program's own faults, and
// CommandFailure, before anything is sent, when a checked name cannot reach
// the server intact or the backup's options cannot be carried out.
BackupOutcome RunBackup(AdoQuery& query, const BackupRequest& request, CommandListener& listener);
ShrinkOutcome RunLogShrink(AdoQuery& query, const DatabaseList& databases, CommandListener& listener);

// Whether a file the records name is the one this run's batch made for the
// database: BackupFileStem(folder, database, separator), 14 digits of the server's time
// and the suffix, as BuildBackupBatch names it. Another job's backup of the same database
// and kind is not this run's.
bool IsThisRunsFile(const QString& file, const QString& folder, const QString& database, TBackupKind kind,
                    QChar separator = kWindowsSeparator);

// One query for the checked databases (quoted as the batches quote them):
// the backup of this kind into this folder that finished in the last
// windowSeconds by the server's own clock, so the client's clock does not matter.
// Above a thousand names the query begins with the names' table, as the
// batches do (BuildNameFilter). The folder's files are named with the
// server's separator, as the batch names them.
QString BuildBackupRecordsQuery(NameFilter names, TBackupKind kind, qint64 windowSeconds, const QString& folder = {},
                                QChar separator = kWindowsSeparator);
QString BuildLogShrinkRecordsQuery(NameFilter names);
// The same over a list of literals as BuildQuotedNameList makes it.
QString BuildBackupRecordsQuery(const QString& quotedNameList, TBackupKind kind, qint64 windowSeconds,
                                const QString& folder = {}, QChar separator = kWindowsSeparator);
QString BuildLogShrinkRecordsQuery(const QString& quotedNameList);

// The rows of the records query as the server sent them; a checked name the
// server no longer has gets no row.
struct RecordRow {
    QString name, file, size, seconds, chainBroken;
};
struct ShrinkRow {
    QString name, recoveryModel, logSizeKb, chainBroken;
};

// What the batch's messages said of each checked database (the check
// list's order), and how the batch ended.
struct BatchTurns {
    std::vector<DatabaseTurn> turns; // one per checked name
    Ending ending = Ending::Completed;
    bool verify = false;             // the batch verified each backup
    CleanUpMessages cleanUp;
};

// Each checked database's outcome from its turn and, where they could be
// read (rows is null otherwise), the server's rows. A database with an error
// in its turn failed; without records one without an error is Unknown; a
// backup counts as done only with this run's own file (isOwnFile) and, when
// the batch verified, only when its verify held: a failed verify is a failed
// database, one that never came is one the cancel or the cut stopped.
std::vector<BackupRecord> MatchBackupRecords(const QStringList& checkedNames, const std::vector<RecordRow>* rows,
                                             const BatchTurns& batch,
                                             const std::function<bool(const QString& name, const QString& file)>& isOwnFile);
std::vector<ShrinkRecord> MatchShrinkRecords(const QStringList& checkedNames, const std::vector<ShrinkRow>* rows,
                                             const BatchTurns& batch);

// The per-database table: for a backup 数据库, 结果, 文件, 大小, 用时 (and
// 校验 when the batch verified) and the server's messages (a file whose name
// has characters of the database's replaced is followed by
// kFileNameAlteredNote); for a log shrink 数据库, 结果, 恢复模式, 日志大小, 日志链.
ReportTable BackupTable(const std::vector<BackupRecord>& records, TBackupKind kind, bool verified = false);
// The clean-up's lines: the folder, each file and what became of it, its errors.
QString CleanUpText(const BackupCleanUp& cleanUp);
// "已删除", "未删除", "无法确认是否已删除".
QString CleanUpFileText(CleanUpFileState state);
ReportTable ShrinkTable(const std::vector<ShrinkRecord>& records);
ReportTable Table(const BackupReport& report);
ReportTable Table(const ShrinkReport& report);
// The table as text, or why the records could not be read.
QString RecordsUnreadableDetails(const QString& reason);
QString Details(const BackupReport& report);
QString Details(const ShrinkReport& report);

// What needs the user's attention, in a line or two; empty: nothing. For a
// backup: the databases that failed in a run that partly succeeded, and a
// clean-up with an error or a file it may have left. For a log
// shrink: the broken log backup chains and, unless the box's own text already
// says it (saidInText), the databases in SIMPLE recovery. Records that could
// not be read are said first.
QString Attention(const BackupReport& report);
QString Attention(const ShrinkReport& report, bool saidInText = false);

// The line a failed or cancelled log shrink adds to its message: the checked
// databases the server has in SIMPLE recovery now, the first few by name.
QString LeftInSimpleText(const ShrinkReport& report);

// "a、b、c", or the first `shown` names and "…等 N 个" when there are more.
QString FirstNames(const QStringList& names, qsizetype shown = 10);

// "12.5 MB", "640 KB", "3 B".
QString HumanSize(qint64 bytes);

} // namespace orvandel
