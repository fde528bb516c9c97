#include "commands/maintenance.h"

#include "batches/execute_batch.h"
#include "batches/log_shrink_batch.h"
#include "batches/name_list.h"
#include "commands/listing.h"
#include "commands/server_messages.h"
#include "dataaccess/core_text.h"

#include <QElapsedTimer>
#include <QHash>
#include <algorithm>
#include <exception>
#include <type_traits>

namespace orvandel {

namespace {

// How far before the batch's start a finished backup still counts: the
// server stores finish times to the 1/300 s and the batch's first statement
// starts a moment after the client's clock.
constexpr qint64 kWindowMarginSeconds = 2;

QLatin1StringView BackupTypeCode(TBackupKind kind)
{
    switch (kind) {
    case TBackupKind::bkFull:
        return QLatin1StringView("D");
    case TBackupKind::bkDifferential:
        return QLatin1StringView("I");
    case TBackupKind::bkLog:
        return QLatin1StringView("L");
    }
    return QLatin1StringView("D");
}

// The server's row for each checked name: its own spelling first, then as a
// case-insensitive collation would match it. The rows come in the server's
// name order, as the check list usually has the names: those are matched in
// step, without hashing 32,767 names; the hashes are made for the others.
template <typename Row>
std::vector<const Row*> RowsFor(const QStringList& names, const std::vector<Row>& rows)
{
    QHash<QString, const Row*> exact;
    QHash<QString, const Row*> folded;
    const auto lookUp = [&](const QString& name) -> const Row* {
        if (exact.isEmpty() && !rows.empty()) {
            exact.reserve(qsizetype(rows.size()));
            folded.reserve(qsizetype(rows.size()));
            for (const Row& row : rows) {
                exact.insert(row.name, &row);
                folded.insert(row.name.toCaseFolded(), &row);
            }
        }
        const Row* row = exact.value(name, nullptr);
        return row ? row : folded.value(name.toCaseFolded(), nullptr);
    };
    std::vector<const Row*> out;
    out.reserve(std::size_t(names.size()));
    std::size_t next = 0; // the row after the last one matched in step
    for (const QString& name : names) {
        if (next < rows.size() && rows[next].name == name) {
            out.push_back(&rows[next++]);
            continue;
        }
        const Row* row = lookUp(name);
        out.push_back(row);
        if (row)
            next = std::size_t(row - rows.data()) + 1;
    }
    return out;
}

QString Column(AdoQuery& query, const QString& name)
{
    return query.FieldByName(name).AsString();
}

constexpr const char* kChainBroken = "日志链已中断：请做一次完整或差异备份";

QString Seconds(qint64 s)
{
    return QString::number(s) + QStringLiteral(" 秒");
}

bool IsSimple(const ShrinkRecord& r)
{
    return r.found && r.recoveryModel.compare(QLatin1String("SIMPLE"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString ResultText(DatabaseResult result)
{
    switch (result) {
    case DatabaseResult::Done:
        return QStringLiteral("完成");
    case DatabaseResult::Failed:
        return QStringLiteral("失败");
    case DatabaseResult::NotFound:
        return QStringLiteral("未找到");
    case DatabaseResult::Cancelled:
        return QStringLiteral("已取消");
    case DatabaseResult::Unknown:
        return QStringLiteral("未知");
    }
    return {};
}

QString VerifyText(VerifyResult verify)
{
    switch (verify) {
    case VerifyResult::NotAsked:
        return {};
    case VerifyResult::NotRun:
        return CoreText("未校验");
    case VerifyResult::Held:
        return CoreText("校验通过");
    case VerifyResult::Failed:
        return CoreText("校验失败");
    }
    return {};
}

QString CleanUpFileText(CleanUpFileState state)
{
    switch (state) {
    case CleanUpFileState::Deleted:
        return CoreText("已删除");
    case CleanUpFileState::NotDeleted:
        return CoreText("未删除");
    case CleanUpFileState::Unconfirmed:
        return CoreText("无法确认是否已删除");
    }
    return {};
}

bool BackupCleanUp::NeedsAttention() const
{
    return !serverErrors.isEmpty()
        || std::any_of(files.begin(), files.end(),
                       [](const CleanUpFile& f) { return f.state != CleanUpFileState::Deleted; });
}

bool IsThisRunsFile(const QString& file, const QString& folder, const QString& database, TBackupKind kind,
                    QChar separator)
{
    // The server's time in the name: yyyymmddhhmmss.
    constexpr qsizetype kStampDigits = 14;
    const QString prefix = BackupFileStem(folder, database, separator);
    const QString suffix = BackupSuffix(kind);
    if (file.size() != prefix.size() + kStampDigits + suffix.size()
        || !file.startsWith(prefix, Qt::CaseInsensitive) || !file.endsWith(suffix, Qt::CaseInsensitive))
        return false;
    for (qsizetype i = prefix.size(); i < prefix.size() + kStampDigits; ++i)
        if (file.at(i) < u'0' || file.at(i) > u'9')
            return false;
    return true;
}

QString BuildBackupRecordsQuery(NameFilter names, TBackupKind kind, qint64 windowSeconds, const QString& folder,
                                QChar separator)
{
    // One row per checked database the server still has; the backup columns
    // are NULL where no backup of this kind finished within the window.
    // Every column as text, so that any data-access path reads it alike.
    QString head = QStringLiteral("select d.name as name,"
                                  " convert(nvarchar(260), b.physical_device_name) as [file],"
                                  " convert(nvarchar(30), b.backup_size) as size,"
                                  " convert(nvarchar(30), datediff(second, b.backup_start_date, b.backup_finish_date))"
                                  " as seconds,"
                                  " case when d.recovery_model = 1 and rs.last_log_backup_lsn is null then N'1' else N'0' end"
                                  " as chain_broken"
                                  " from master.sys.databases d"
                                  " left join master.sys.database_recovery_status rs on rs.database_id = d.database_id"
                                  " outer apply (select top 1 m.physical_device_name, s.backup_size, s.backup_start_date,"
                                  " s.backup_finish_date from msdb.dbo.backupset s"
                                  " join msdb.dbo.backupmediafamily m on m.media_set_id = s.media_set_id"
                                  " where s.database_name = d.name and s.type = '%1'"
                                  " and s.backup_finish_date >= dateadd(second, -%2, getdate())")
                       .arg(BackupTypeCode(kind))
                       .arg(windowSeconds);
    // Another job's later backup of the same database must not hide this
    // run's: only a file in this folder, of this kind, whose name is as long
    // as this run's naming makes it (a name made safe for a file keeps its
    // length) is taken; IsThisRunsFile then checks the name itself.
    const QString stem = UnicodeLiteral(BackupFileStem(folder, QString(), separator));
    const QString suffix = BackupSuffix(kind);
    head += QStringLiteral(" and left(m.physical_device_name, len(%1)) = %1"
                           " and datalength(m.physical_device_name) = datalength(%1) + datalength(d.name) + %2"
                           " and right(m.physical_device_name, %3) = %4")
                // In one pass: a folder may hold "%2" of its own.
                .arg(stem, QString::number(2 * (14 + suffix.size())), QString::number(suffix.size()),
                     UnicodeLiteral(suffix));
    head += QStringLiteral(" order by s.backup_finish_date desc) b where ");
    return std::move(names).Enclose(head, u"d.name", u" order by d.name");
}

QString BuildBackupRecordsQuery(const QString& quotedNameList, TBackupKind kind, qint64 windowSeconds,
                                const QString& folder, QChar separator)
{
    return BuildBackupRecordsQuery(NameFilter{{}, quotedNameList}, kind, windowSeconds, folder, separator);
}

QString BuildLogShrinkRecordsQuery(NameFilter names)
{
    // The log file is the one the shrink acts on: file_id 2.
    return std::move(names).Enclose(
        u"select d.name as name,"
        u" convert(nvarchar(60), d.recovery_model_desc) as recovery_model,"
        u" convert(nvarchar(30), convert(bigint, f.size) * 8) as log_size_kb,"
        u" case when d.recovery_model = 1 and rs.last_log_backup_lsn is null then N'1' else N'0' end"
        u" as chain_broken"
        u" from master.sys.databases d"
        u" left join master.sys.database_recovery_status rs on rs.database_id = d.database_id"
        u" left join master.sys.master_files f on f.database_id = d.database_id and f.file_id = 2"
        u" where ",
        u"d.name", u" order by d.name");
}

QString BuildLogShrinkRecordsQuery(const QString& quotedNameList)
{
    return BuildLogShrinkRecordsQuery(NameFilter{{}, quotedNameList});
}

std::vector<BackupRecord> MatchBackupRecords(const QStringList& checkedNames, const std::vector<RecordRow>* rows,
                                             const BatchTurns& batch,
                                             const std::function<bool(const QString& name, const QString& file)>& isOwnFile)
{
    std::vector<BackupRecord> records;
    records.reserve(std::size_t(checkedNames.size()));
    const std::vector<const RecordRow*> found = rows ? RowsFor(checkedNames, *rows) : std::vector<const RecordRow*>();
    for (qsizetype i = 0; i < checkedNames.size(); ++i) {
        BackupRecord r;
        r.name = checkedNames.at(i);
        r.fileNameAltered = FileNameAltered(r.name);
        const bool hasTurn = std::size_t(i) < batch.turns.size();
        const std::vector<DiagRecord> none;
        const std::vector<DiagRecord>& errors = hasTurn ? batch.turns[std::size_t(i)].errors : none;
        r.serverDiagnostics = errors;
        for (const DiagRecord& e : errors) {
            r.serverErrors << e.message;
            r.noCurrentBackup = r.noCurrentBackup || IsMessage(e.nativeError, ServerMessageNumber::NoCurrentDatabaseBackup);
        }
        const RecordRow* row = rows ? found[std::size_t(i)] : nullptr;
        if (row)
            r.chainBroken = row->chainBroken == QLatin1String("1");
        const VerifyMark mark = hasTurn ? batch.turns[std::size_t(i)].verify : VerifyMark::None;
        if (batch.verify)
            r.verify = mark == VerifyMark::Held ? VerifyResult::Held
                : mark == VerifyMark::Failed    ? VerifyResult::Failed
                                                : VerifyResult::NotRun;
        const bool stopped = batch.ending == Ending::Cancelled;
        if (!errors.empty() || r.verify == VerifyResult::Failed) {
            r.result = DatabaseResult::Failed;
        } else if (!rows) {
            r.result = DatabaseResult::Unknown;
        } else if (!row) {
            r.result = DatabaseResult::NotFound;
        } else if (!row->file.isEmpty() && isOwnFile(r.name, row->file)) {
            // A verify asked for and never run leaves the backup unproven.
            r.result = r.verify != VerifyResult::NotRun ? DatabaseResult::Done
                : stopped                               ? DatabaseResult::Cancelled
                                                        : DatabaseResult::Failed;
            r.sizeBytes = row->size.toLongLong();
            r.seconds = row->seconds.toLongLong();
        } else {
            r.result = stopped ? DatabaseResult::Cancelled : DatabaseResult::Failed;
        }
        // A file whose verify failed or never ran is on the server's disk all the same.
        if (row && !row->file.isEmpty() && (r.result == DatabaseResult::Done || (batch.verify && r.verify != VerifyResult::NotAsked))
            && isOwnFile(r.name, row->file))
            r.file = row->file;
        records.push_back(std::move(r));
    }
    return records;
}

std::vector<ShrinkRecord> MatchShrinkRecords(const QStringList& checkedNames, const std::vector<ShrinkRow>* rows,
                                             const BatchTurns& batch)
{
    std::vector<ShrinkRecord> records;
    records.reserve(std::size_t(checkedNames.size()));
    const std::vector<const ShrinkRow*> found = rows ? RowsFor(checkedNames, *rows) : std::vector<const ShrinkRow*>();
    for (qsizetype i = 0; i < checkedNames.size(); ++i) {
        ShrinkRecord r;
        r.name = checkedNames.at(i);
        const DatabaseTurn turn = std::size_t(i) < batch.turns.size() ? batch.turns[std::size_t(i)] : DatabaseTurn{};
        for (const DiagRecord& e : turn.errors)
            r.serverErrors << e.message;
        r.serverDiagnostics = turn.errors;
        const ShrinkRow* row = rows ? found[std::size_t(i)] : nullptr;
        if (row) {
            r.found = true;
            r.recoveryModel = row->recoveryModel;
            r.logSizeKb = row->logSizeKb.toLongLong();
            r.chainBroken = row->chainBroken == QLatin1String("1");
        }
        if (!turn.errors.empty())
            r.result = DatabaseResult::Failed;
        else if (!rows)
            r.result = DatabaseResult::Unknown;
        else if (!row)
            r.result = DatabaseResult::NotFound;
        else if (batch.ending == Ending::Completed || turn.ended)
            r.result = DatabaseResult::Done;
        else
            r.result = batch.ending == Ending::Cancelled ? DatabaseResult::Cancelled : DatabaseResult::Failed;
        records.push_back(std::move(r));
    }
    return records;
}

QString HumanSize(qint64 bytes)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return QString::number(bytes) + QLatin1StringView(" B");
    double value = double(bytes);
    int unit = -1;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', value < 10 ? 1 : 0) + QLatin1Char(' ') + QLatin1StringView(units[unit]);
}

ReportTable BackupTable(const std::vector<BackupRecord>& records, TBackupKind kind, bool verified)
{
    ReportTable table;
    table.columns = QStringList{QStringLiteral("数据库"), QStringLiteral("结果"), QStringLiteral("文件"),
                                QStringLiteral("大小"), QStringLiteral("用时"), QStringLiteral("服务器消息")};
    if (verified)
        table.columns.insert(5, CoreText("校验"));
    table.rows.reserve(records.size());
    table.marked.reserve(records.size());
    const QString chainBroken = CoreText(kChainBroken);
    for (const BackupRecord& r : records) {
        const bool done = r.result == DatabaseResult::Done;
        QStringList said = r.serverErrors;
        if (r.result == DatabaseResult::Failed && kind == TBackupKind::bkLog && (r.noCurrentBackup || r.chainBroken))
            said << QStringLiteral("原因：日志链中断以来还没有完整备份，无法备份日志：请做一次完整或差异备份");
        else if (r.chainBroken && r.result != DatabaseResult::NotFound)
            said << chainBroken;
        // The file stays named where its verify failed or never ran: it is
        // on the server's disk.
        const QString file =
            !r.file.isEmpty() && r.fileNameAltered ? r.file + CoreText(kFileNameAlteredNote) : r.file;
        QStringList row{r.name, ResultText(r.result), file, done ? HumanSize(r.sizeBytes) : QString(),
                        done ? Seconds(r.seconds) : QString(), said.join(QLatin1Char('\n'))};
        if (verified)
            row.insert(5, VerifyText(r.verify));
        table.rows.push_back(std::move(row));
        table.marked.push_back(!done);
    }
    return table;
}

ReportTable ShrinkTable(const std::vector<ShrinkRecord>& records)
{
    ReportTable table;
    table.columns = QStringList{QStringLiteral("数据库"), QStringLiteral("结果"), QStringLiteral("恢复模式"),
                                QStringLiteral("日志大小"), QStringLiteral("日志链")};
    table.rows.reserve(records.size());
    table.marked.reserve(records.size());
    const QString chainBroken = CoreText(kChainBroken);
    for (const ShrinkRecord& r : records) {
        if (!r.found) {
            table.rows.push_back({r.name, ResultText(r.result), {}, {}, r.serverErrors.join(QLatin1Char('\n'))});
            table.marked.push_back(true);
            continue;
        }
        QStringList said = r.serverErrors;
        if (r.chainBroken)
            said << chainBroken;
        table.rows.push_back({r.name, ResultText(r.result), r.recoveryModel, HumanSize(r.logSizeKb * 1024),
                              said.join(QLatin1Char('\n'))});
        table.marked.push_back(r.result != DatabaseResult::Done || IsSimple(r));
    }
    return table;
}

namespace {

bool Verified(const BackupReport& report)
{
    return std::any_of(report.records.begin(), report.records.end(),
                       [](const BackupRecord& r) { return r.verify != VerifyResult::NotAsked; });
}

} // namespace

ReportTable Table(const BackupReport& report)
{
    return BackupTable(report.records, report.kind, Verified(report));
}

QString CleanUpText(const BackupCleanUp& cleanUp)
{
    if (!cleanUp.Asked())
        return {};
    QStringList lines;
    if (!cleanUp.ran) {
        lines << CoreText("未清理 %1 天前的备份文件：没有数据库备份成功，或批处理在清理前停止").arg(cleanUp.keepDays);
        return lines.join(QLatin1Char('\n'));
    }
    lines << CoreText("清理 %1 天前的备份文件：%2").arg(cleanUp.keepDays).arg(cleanUp.folder);
    if (cleanUp.files.empty())
        lines << CoreText("没有要删除的文件");
    for (const CleanUpFile& f : cleanUp.files)
        lines << CleanUpFileText(f.state) + QLatin1Char('\t') + f.path;
    for (const QString& e : cleanUp.serverErrors)
        lines << CoreText("服务器消息：") + e;
    return lines.join(QLatin1Char('\n'));
}

ReportTable Table(const ShrinkReport& report)
{
    return ShrinkTable(report.records);
}

QString Attention(const BackupReport& report)
{
    QStringList failed;
    bool anyDone = false;
    for (const BackupRecord& r : report.records) {
        anyDone |= r.result == DatabaseResult::Done;
        if (r.result == DatabaseResult::Failed)
            failed << r.name;
    }
    QStringList lines;
    if (!report.recordsUnreadable.isEmpty())
        lines << RecordsUnreadableDetails(report.recordsUnreadable);
    if (!failed.isEmpty() && anyDone)
        lines << CoreText("%1 个数据库备份失败：%2").arg(failed.size()).arg(FirstNames(failed));
    if (report.cleanUp.NeedsAttention())
        lines << CoreText("清理旧备份文件时出错，或有文件可能未删除：%1").arg(report.cleanUp.folder);
    return lines.join(QLatin1Char('\n'));
}

QString Attention(const ShrinkReport& report, bool saidInText)
{
    QStringList lines;
    if (!report.recordsUnreadable.isEmpty() && !saidInText)
        lines << RecordsUnreadableDetails(report.recordsUnreadable);
    QStringList broken;
    for (const ShrinkRecord& r : report.records)
        if (r.found && r.chainBroken)
            broken << r.name;
    if (!broken.isEmpty())
        lines << CoreText(kChainBroken) + CoreText("（%1 个数据库：%2）").arg(broken.size()).arg(FirstNames(broken));
    if (!saidInText && std::any_of(report.records.begin(), report.records.end(), IsSimple))
        lines << LeftInSimpleText(report);
    return lines.join(QLatin1Char('\n'));
}

QString RecordsUnreadableDetails(const QString& reason)
{
    return CoreText("无法读取服务器的记录：") + reason;
}

QString Details(const BackupReport& report)
{
    QString details = report.recordsUnreadable.isEmpty() ? Table(report).TabSeparated()
                                                         : RecordsUnreadableDetails(report.recordsUnreadable);
    if (const QString cleanUp = CleanUpText(report.cleanUp); !cleanUp.isEmpty())
        details += QLatin1Char('\n') + cleanUp;
    return details;
}

QString Details(const ShrinkReport& report)
{
    return report.recordsUnreadable.isEmpty() ? Table(report).TabSeparated()
                                              : RecordsUnreadableDetails(report.recordsUnreadable);
}

QString FirstNames(const QStringList& names, qsizetype shown)
{
    if (names.size() <= shown)
        return names.join(CoreText("、"));
    return names.first(shown).join(CoreText("、")) + CoreText("…等 %1 个").arg(names.size());
}

QString LeftInSimpleText(const ShrinkReport& report)
{
    if (!report.recordsUnreadable.isEmpty())
        return CoreText("无法读取数据库现在的恢复模式：") + report.recordsUnreadable;
    QStringList simple;
    for (const ShrinkRecord& r : report.records)
        if (IsSimple(r))
            simple << r.name;
    if (simple.isEmpty())
        return CoreText("所选数据库都不处于 SIMPLE 恢复模式");
    return CoreText("以下 %1 个数据库现在处于 SIMPLE 恢复模式：%2").arg(simple.size()).arg(FirstNames(simple));
}

QString BackupBatchText(const BackupRequest& request, QChar separator)
{
    return BuildBackupBatch(BuildNameFilter(CheckListItems(request.databases)), request.folder, request.kind,
                            request.options, separator);
}

QString LogShrinkBatchText(const DatabaseList& databases)
{
    return BuildLogShrinkBatch(BuildNameFilter(CheckListItems(databases)));
}

namespace {

// The batch's failure as the data layer reported it, each database's turn,
// and the batch's time by the client's clock, which only sizes the
// server-side window.
struct BatchRun {
    std::exception_ptr failure;
    BatchTurns turns;
    bool sent = true; // false: the server never saw it, and holds what it held
    qint64 seconds = 0;
};

BatchRun RunBatch(AdoQuery& query, QString batch, const QStringList& names, bool percentages,
                  CommandListener& listener, bool verify = false)
{
    BatchProgress progress(names, verify);
    const auto status = [&] {
        listener.Status({progress.Current(), percentages ? progress.Percent() : -1, progress.Done(), progress.Total()});
    };
    status();
    BatchRun run;
    QElapsedTimer clock;
    clock.start();
    try {
        ExecuteBatch(query, std::move(batch), [&](const DiagRecord& message) {
            listener.Line(message);
            if (progress.Take(message))
                status();
        });
    } catch (const DataAccessError& e) {
        run.failure = std::current_exception();
        run.turns.ending = e.ending();
        run.sent = !e.kind().beforeSending;
    }
    run.seconds = (clock.elapsed() + 999) / 1000;
    run.turns.turns.reserve(std::size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i)
        run.turns.turns.push_back(progress.Turn(i));
    run.turns.verify = verify;
    run.turns.cleanUp = progress.CleanUp();
    return run;
}

// Reads the records query's rows; a failure only leaves its reason.
template <typename Row, typename Read>
std::vector<Row> ReadRows(AdoQuery& query, QString sql, Read read, QString& unreadable)
{
    std::vector<Row> rows;
    try {
        query.SqlClear();
        query.SqlAdd(sql);
        sql = QString(); // the query holds it until it is sent
        // Read back also after a cancel: it is what the user learns of the server's state.
        query.ReadBack();
        rows.reserve(query.RecordCount());
        for (query.First(); !query.Eof(); query.Next())
            rows.push_back(read());
        // Over a whole instance the query is some 1.5 million characters:
        // the component need not hold it until the next command.
        query.SqlClear();
    } catch (const std::exception&) {
        query.SqlClear();
        rows.clear();
        unreadable = FailureText(std::current_exception());
    }
    return rows;
}

// A batch the server never saw changed nothing: each database is as the
// cancel or the failure left it, before its turn.
DatabaseResult NotSent(const BatchRun& run)
{
    return run.turns.ending == Ending::Cancelled ? DatabaseResult::Cancelled : DatabaseResult::Failed;
}

template <typename Outcome>
void Begin(Outcome& out, const BatchRun& run, const QStringList& names)
{
    out.ending = run.turns.ending;
    out.sent = run.sent;
    out.lookedUp = !names.isEmpty() && run.sent;
}

// A command refused before its batch: every checked database failed, and
// the server holds what it held.
template <typename Outcome>
Outcome Refused(const QString& why, const QStringList& names, CommandListener& listener)
{
    Outcome out;
    out.sent = false;
    out.failure = why;
    for (const QString& name : names) {
        auto& r = out.report.records.emplace_back();
        r.name = name;
        r.result = DatabaseResult::Failed;
        if constexpr (std::is_same_v<Outcome, BackupOutcome>)
            r.fileNameAltered = FileNameAltered(name);
    }
    out.logFile = listener.LogFile();
    return out;
}

} // namespace

BackupOutcome RunBackup(AdoQuery& query, const BackupRequest& request, CommandListener& listener)
{
    const std::vector<CheckListItem> items = CheckListItems(request.databases);
    const QStringList names = CheckedNames(items);
    // The filter is made again for the records: a whole instance's is
    // megabytes, and the batch is built in its storage rather than beside it.
    const auto filter = [&] { return Worded([&] { return BuildNameFilter(items); }); };
    // Names that cannot reach the server intact, and options the server
    // would not carry out, are refused before anything is sent.
    Worded([&] {
        RequireSendableNames(items);
        RequireBackupOptions(request.kind, request.options);
        return 0;
    });
    const ServerFacts facts = ReadServerFacts(query);
    if (facts.ManagedInstance())
        return Refused<BackupOutcome>(ManagedInstanceBackupText(), names, listener);
    const QChar separator = facts.Separator();
    const BatchRun run = RunBatch(
        query, Worded([&] { return BuildBackupBatch(filter(), request.folder, request.kind, request.options, separator); }),
        names, true, listener, request.options.verify);
    BackupOutcome out;
    Begin(out, run, names);
    BackupReport& report = out.report;
    report.kind = request.kind;
    report.cleanUp.keepDays = request.options.keepDays;
    if (const CleanUpMessages& c = run.turns.cleanUp; c.began) {
        report.cleanUp.ran = true;
        report.cleanUp.folder = c.folder;
        report.cleanUp.files = c.files;
        for (const DiagRecord& e : c.errors)
            report.cleanUp.serverErrors << e.message;
        report.cleanUp.serverDiagnostics = c.errors;
    }
    if (out.lookedUp) {
        const auto rows = ReadRows<RecordRow>(
            query,
            BuildBackupRecordsQuery(filter(), request.kind, run.seconds + kWindowMarginSeconds, request.folder,
                                    separator),
            [&] {
                return RecordRow{Column(query, QStringLiteral("name")), Column(query, QStringLiteral("file")),
                                 Column(query, QStringLiteral("size")), Column(query, QStringLiteral("seconds")),
                                 Column(query, QStringLiteral("chain_broken"))};
            },
            report.recordsUnreadable);
        report.records = MatchBackupRecords(names, report.recordsUnreadable.isEmpty() ? &rows : nullptr, run.turns,
                                            [&](const QString& name, const QString& file) {
                                                return IsThisRunsFile(file, request.folder, name, request.kind,
                                                                      separator);
                                            });
    } else {
        for (const QString& name : names) {
            BackupRecord r;
            r.name = name;
            r.result = NotSent(run);
            if (request.options.verify)
                r.verify = VerifyResult::NotRun;
            r.fileNameAltered = FileNameAltered(name);
            report.records.push_back(std::move(r));
        }
    }
    if (run.failure)
        out.failure = FailureText(run.failure);
    out.attention = Attention(report);
    // Only a batch that was sent named its files with a guessed separator.
    if (run.sent && !names.isEmpty() && !facts.platformKnown)
        out.attention = out.attention.isEmpty() ? UnknownPlatformText(facts)
                                                : UnknownPlatformText(facts) + QLatin1Char('\n') + out.attention;
    out.logFile = listener.LogFile();
    return out;
}

ShrinkOutcome RunLogShrink(AdoQuery& query, const DatabaseList& databases, CommandListener& listener)
{
    const std::vector<CheckListItem> items = CheckListItems(databases);
    const QStringList names = CheckedNames(items);
    const auto filter = [&] { return Worded([&] { return BuildNameFilter(items); }); };
    Worded([&] {
        RequireSendableNames(items);
        return 0;
    });
    if (ReadServerFacts(query).ManagedInstance())
        return Refused<ShrinkOutcome>(ManagedInstanceShrinkText(), names, listener);
    const BatchRun run = RunBatch(query, BuildLogShrinkBatch(filter()), names, false, listener);
    ShrinkOutcome out;
    Begin(out, run, names);
    ShrinkReport& report = out.report;
    if (out.lookedUp) {
        // After a failure or a cancel this is what tells the user which
        // databases the batch left between SIMPLE and FULL.
        const auto rows = ReadRows<ShrinkRow>(
            query, BuildLogShrinkRecordsQuery(filter()),
            [&] {
                return ShrinkRow{Column(query, QStringLiteral("name")), Column(query, QStringLiteral("recovery_model")),
                                 Column(query, QStringLiteral("log_size_kb")),
                                 Column(query, QStringLiteral("chain_broken"))};
            },
            report.recordsUnreadable);
        report.records = MatchShrinkRecords(names, report.recordsUnreadable.isEmpty() ? &rows : nullptr, run.turns);
    } else {
        for (const QString& name : names) {
            ShrinkRecord r;
            r.name = name;
            r.result = NotSent(run);
            report.records.push_back(std::move(r));
        }
    }
    if (run.failure) {
        out.failure = out.lookedUp ? FailureText(run.failure) + QLatin1Char('\n') + LeftInSimpleText(report)
                                   : FailureText(run.failure);
    }
    out.attention = Attention(report, run.failure != nullptr);
    out.logFile = listener.LogFile();
    return out;
}

} // namespace orvandel
