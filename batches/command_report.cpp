#include "batches/command_report.h"

#include "batches/execute_batch.h"
#include "batches/server_messages.h"

#include <QElapsedTimer>
#include <algorithm>
#include <QHash>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>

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
// case-insensitive collation would match it.
template <typename Row>
std::vector<const Row*> RowsFor(const QStringList& names, const std::vector<Row>& rows)
{
    QHash<QString, const Row*> exact;
    QHash<QString, const Row*> folded;
    for (const Row& row : rows) {
        exact.insert(row.name, &row);
        folded.insert(row.name.toCaseFolded(), &row);
    }
    std::vector<const Row*> out;
    out.reserve(std::size_t(names.size()));
    for (const QString& name : names) {
        const Row* row = exact.value(name, nullptr);
        out.push_back(row ? row : folded.value(name.toCaseFolded(), nullptr));
    }
    return out;
}

QString Column(AdoQuery& query, const char* name)
{
    return query.FieldByName(QString::fromLatin1(name)).AsString();
}

QString ResultText(DatabaseResult result)
{
    switch (result) {
    case DatabaseResult::Done:
        return QStringLiteral("完成");
    case DatabaseResult::Failed:
        return QStringLiteral("失败");
    case DatabaseResult::NotFound:
        return QStringLiteral("未找到");
    }
    return {};
}

const QString kChainBroken = QStringLiteral("日志链已中断：请做一次完整或差异备份");

QString Seconds(qint64 s)
{
    return QStringLiteral("%1 秒").arg(s);
}

} // namespace

QString BuildBackupRecordsQuery(const QString& quotedNameList, TBackupKind kind, qint64 windowSeconds)
{
    // One row per checked database the server still has; the backup columns
    // are NULL where no backup of this kind finished within the window.
    // Every column as text, so that any data-access path reads it alike.
    return QStringLiteral("select d.name as name,"
                          " convert(nvarchar(260), b.physical_device_name) as [file],"
                          " convert(nvarchar(30), b.backup_size) as size,"
                          " convert(nvarchar(30), datediff(second, b.backup_start_date, b.backup_finish_date)) as seconds,"
                          " case when d.recovery_model = 1 and rs.last_log_backup_lsn is null then N'1' else N'0' end"
                          " as chain_broken"
                          " from master.sys.databases d"
                          " left join master.sys.database_recovery_status rs on rs.database_id = d.database_id"
                          " outer apply (select top 1 m.physical_device_name, s.backup_size, s.backup_start_date,"
                          " s.backup_finish_date from msdb.dbo.backupset s"
                          " join msdb.dbo.backupmediafamily m on m.media_set_id = s.media_set_id"
                          " where s.database_name = d.name and s.type = '%1'"
                          " and s.backup_finish_date >= dateadd(second, -%2, getdate())"
                          " order by s.backup_finish_date desc) b"
                          " where d.name in (")
               .arg(BackupTypeCode(kind))
               .arg(windowSeconds)
        + quotedNameList + QStringLiteral(") order by d.name");
}

QString BuildLogShrinkRecordsQuery(const QString& quotedNameList)
{
    // The log file is the one the shrink acts on: file_id 2.
    return QStringLiteral("select d.name as name,"
                          " convert(nvarchar(60), d.recovery_model_desc) as recovery_model,"
                          " convert(nvarchar(30), convert(bigint, f.size) * 8) as log_size_kb,"
                          " case when d.recovery_model = 1 and rs.last_log_backup_lsn is null then N'1' else N'0' end"
                          " as chain_broken"
                          " from master.sys.databases d"
                          " left join master.sys.database_recovery_status rs on rs.database_id = d.database_id"
                          " left join master.sys.master_files f on f.database_id = d.database_id and f.file_id = 2"
                          " where d.name in (")
        + quotedNameList + QStringLiteral(") order by d.name");
}

std::vector<BackupRecord> MatchBackupRecords(const QStringList& checkedNames, const std::vector<RecordRow>& rows,
                                             const std::vector<DiagRecord>& errors)
{
    std::vector<BackupRecord> records;
    records.reserve(std::size_t(checkedNames.size()));
    const auto found = RowsFor(checkedNames, rows);
    for (qsizetype i = 0; i < checkedNames.size(); ++i) {
        BackupRecord r;
        r.name = checkedNames.at(i);
        if (const RecordRow* row = found[std::size_t(i)]) {
            r.chainBroken = row->chainBroken == QLatin1String("1");
            if (row->file.isEmpty()) {
                r.result = DatabaseResult::Failed;
            } else {
                r.result = DatabaseResult::Done;
                r.file = row->file;
                r.sizeBytes = row->size.toLongLong();
                r.seconds = row->seconds.toLongLong();
            }
        }
        records.push_back(std::move(r));
    }

    // The batch walks the databases in the server's name order, as the rows
    // come, and each failed backup statement ends its errors with 3013.
    std::vector<std::vector<DiagRecord>> groups(1);
    for (const DiagRecord& e : errors) {
        groups.back().push_back(e);
        if (IsMessage(e.nativeError, ServerMessageNumber::BackupTerminated))
            groups.emplace_back();
    }
    if (groups.back().empty())
        groups.pop_back();
    QHash<const RecordRow*, BackupRecord*> recordOf;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (found[i])
            recordOf.insert(found[i], &records[i]);
    std::vector<BackupRecord*> failed;
    for (const RecordRow& row : rows) {
        BackupRecord* r = recordOf.value(&row, nullptr);
        if (r && r->result == DatabaseResult::Failed)
            failed.push_back(r);
    }
    if (failed.size() == groups.size()) {
        for (std::size_t i = 0; i < failed.size(); ++i) {
            for (const DiagRecord& e : groups[i]) {
                failed[i]->serverErrors << e.message;
                failed[i]->noCurrentBackup = failed[i]->noCurrentBackup
                                             || IsMessage(e.nativeError, ServerMessageNumber::NoCurrentDatabaseBackup);
            }
        }
    }
    return records;
}

std::vector<ShrinkRecord> MatchShrinkRecords(const QStringList& checkedNames, const std::vector<ShrinkRow>& rows)
{
    std::vector<ShrinkRecord> records;
    records.reserve(std::size_t(checkedNames.size()));
    const auto found = RowsFor(checkedNames, rows);
    for (qsizetype i = 0; i < checkedNames.size(); ++i) {
        ShrinkRecord r;
        r.name = checkedNames.at(i);
        if (const ShrinkRow* row = found[std::size_t(i)]) {
            r.found = true;
            r.recoveryModel = row->recoveryModel;
            r.logSizeKb = row->logSizeKb.toLongLong();
            r.chainBroken = row->chainBroken == QLatin1String("1");
        }
        records.push_back(std::move(r));
    }
    return records;
}

QString HumanSize(qint64 bytes)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes);
    int unit = -1;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10 ? 1 : 0).arg(QLatin1String(units[unit]));
}

QString BackupDetails(const std::vector<BackupRecord>& records, TBackupKind kind)
{
    QString text = QStringLiteral("数据库\t结果\t文件\t大小\t用时\n");
    for (const BackupRecord& r : records) {
        text += r.name + QLatin1Char('\t') + ResultText(r.result);
        if (r.result == DatabaseResult::Done)
            text += QLatin1Char('\t') + r.file + QLatin1Char('\t') + HumanSize(r.sizeBytes) + QLatin1Char('\t') +
                    Seconds(r.seconds);
        text += QLatin1Char('\n');
        for (const QString& message : r.serverErrors)
            text += QStringLiteral("    服务器消息：") + message + QLatin1Char('\n');
        if (r.result == DatabaseResult::Failed && kind == TBackupKind::bkLog && (r.noCurrentBackup || r.chainBroken))
            text += QStringLiteral("    原因：日志链中断以来还没有完整备份，无法备份日志：请做一次完整或差异备份\n");
        else if (r.chainBroken && r.result != DatabaseResult::NotFound)
            text += QStringLiteral("    ") + kChainBroken + QLatin1Char('\n');
    }
    return text;
}

QString ShrinkDetails(const std::vector<ShrinkRecord>& records)
{
    QString text = QStringLiteral("数据库\t恢复模式\t日志大小\n");
    for (const ShrinkRecord& r : records) {
        text += r.name;
        if (!r.found) {
            text += QLatin1Char('\t') + ResultText(DatabaseResult::NotFound) + QLatin1Char('\n');
            continue;
        }
        text += QLatin1Char('\t') + r.recoveryModel + QLatin1Char('\t') + HumanSize(r.logSizeKb * 1024);
        if (r.chainBroken)
            text += QLatin1Char('\t') + kChainBroken;
        text += QLatin1Char('\n');
    }
    return text;
}

QString RecordsUnreadableDetails(const QString& reason)
{
    return QStringLiteral("无法读取服务器的记录：") + reason;
}

namespace {

// Runs the batch, keeps its failure, and measures it by the client's clock
// only to size the server-side window.
struct BatchRun {
    std::exception_ptr failure;
    std::vector<DiagRecord> errors;
    bool cancelled = false;
    qint64 seconds = 0;
};

BatchRun RunBatch(AdoQuery& query, const QString& batch, MessageHandler onMessage)
{
    BatchRun run;
    QElapsedTimer clock;
    clock.start();
    try {
        ExecuteBatch(query, batch, std::move(onMessage));
    } catch (const DataAccessError& e) {
        run.failure = std::current_exception();
        run.errors = e.records();
        // HY008: the operation was cancelled, as both data paths mark it.
        run.cancelled = std::any_of(run.errors.begin(), run.errors.end(),
                                    [](const DiagRecord& r) { return r.sqlState == QLatin1String("HY008"); });
    } catch (...) {
        run.failure = std::current_exception();
    }
    run.seconds = (clock.elapsed() + 999) / 1000;
    return run;
}

template <typename Read>
QString ReadDetails(AdoQuery& query, const QString& sql, Read read)
{
    try {
        query.SqlClear();
        query.SqlAdd(sql);
        query.Open();
        QString details = read();
        query.Close();
        return details;
    } catch (const std::exception& e) {
        query.Close();
        return RecordsUnreadableDetails(QString::fromUtf8(e.what()));
    }
}

[[noreturn]] void Fail(const std::exception_ptr& failure, const QString& details)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        throw CommandFailure(e.what(), details);
    }
}

// The batch, then the records query on the same connection; read turns the
// open query's rows into the details.
template <typename Read>
QString RunWithRecords(AdoQuery& query, const QString& batch, std::span<const CheckListItem> items,
                       MessageHandler onMessage, const std::function<QString(qint64 windowSeconds)>& recordsQuery,
                       Read read)
{
    const BatchRun run = RunBatch(query, batch, std::move(onMessage));
    const QStringList names = CheckedNames(items);
    // Nothing checked: the batch itself was refused and there is nothing to
    // look up. After the user's cancel nothing more goes to the server.
    if (names.isEmpty() || run.cancelled) {
        if (run.failure)
            std::rethrow_exception(run.failure);
        return {};
    }
    const QString details = ReadDetails(query, recordsQuery(run.seconds + kWindowMarginSeconds),
                                        [&] { return read(names, run.errors); });
    if (run.failure)
        Fail(run.failure, details);
    return details;
}

} // namespace

QString RunBackupCommand(AdoQuery& query, const QString& batch, std::span<const CheckListItem> items,
                         TBackupKind kind, MessageHandler onMessage)
{
    return RunWithRecords(
        query, batch, items, std::move(onMessage),
        [&](qint64 window) { return BuildBackupRecordsQuery(BuildQuotedNameList(items), kind, window); },
        [&](const QStringList& names, const std::vector<DiagRecord>& errors) {
            std::vector<RecordRow> rows;
            for (query.First(); !query.Eof(); query.Next())
                rows.push_back({Column(query, "name"), Column(query, "file"), Column(query, "size"),
                                Column(query, "seconds"), Column(query, "chain_broken")});
            return BackupDetails(MatchBackupRecords(names, rows, errors), kind);
        });
}

QString RunLogShrinkCommand(AdoQuery& query, const QString& batch, std::span<const CheckListItem> items,
                            MessageHandler onMessage)
{
    return RunWithRecords(
        query, batch, items, std::move(onMessage),
        [&](qint64) { return BuildLogShrinkRecordsQuery(BuildQuotedNameList(items)); },
        [&](const QStringList& names, const std::vector<DiagRecord>&) {
            std::vector<ShrinkRow> rows;
            for (query.First(); !query.Eof(); query.Next())
                rows.push_back({Column(query, "name"), Column(query, "recovery_model"), Column(query, "log_size_kb"),
                                Column(query, "chain_broken")});
            return ShrinkDetails(MatchShrinkRecords(names, rows));
        });
}

} // namespace orvandel
