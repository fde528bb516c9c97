// Replies a real server sends for a backup, each run through both routes
// (db-lib and MSDASQL) with one fixture: every message and error reaches the
// listener in the server's order, each error belongs to its database's turn,
// the progress never names one database for another's progress, and each
// database's outcome is the server's truth. Then what must hold for a whole
// command on either route: the listing's time-out, which a batch does not
// have, and a cancel that holds from the moment it is asked.

#include "cli/server_run.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "commands/outcome.h"
#include "connection/datalink.h"
#include "dataaccess/query.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/database_lists.h"
#include "tests/support/qt_printers.h"
#include "tests/support/cli_listing.h"
#include "tests/support/records_replies.h"
#include "tests/support/tds_test_server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <utility>

using namespace orvandel;
using namespace orvandel::tds;
using namespace std::chrono_literals;

namespace {

const QStringList kDatabases = {"Alpha", "Beta", "Gamma", "Orders", "Sales", "master"};
const QString kFolder = QStringLiteral("D:\\Wexa");

// This run's file for a database, as the batch names it.
QString Own(const QString& name, const char* suffix = "_FULL.bak")
{
    return kFolder + QLatin1Char('\\') + name + QStringLiteral("20261217101500") + QLatin1String(suffix);
}

// One statement of the batch that backs a database up: ten percentages as
// STATS = 10 sends them (here a few), the pages of each file, the success.
Script Succeeds(const QString& name, const char* verb = "BACKUP DATABASE")
{
    return {Info(3211, 1, 0, "50 percent processed."), Info(3211, 1, 0, "100 percent processed."),
            Info(4035, 1, 0, QStringLiteral("Processed 328 pages for database '%1', file '%1' on file 1.").arg(name)),
            Info(4035, 1, 0, QStringLiteral("Processed 2 pages for database '%1', file '%1_log' on file 1.").arg(name)),
            Info(3014, 1, 0, QStringLiteral("%1 successfully processed 330 pages in 0.046 seconds (55.960 MB/sec).")
                                 .arg(QLatin1String(verb))),
            Done()};
}

Script CannotOpen(const QString& name, const char* suffix = "_FULL.bak", const char* verb = "BACKUP DATABASE")
{
    return {Error(3201, 1, 16,
                  QStringLiteral("Cannot open backup device '%1'. Operating system error 5(Access is denied.).")
                      .arg(Own(name, suffix))),
            Error(3013, 1, 16, QStringLiteral("%1 is terminating abnormally.").arg(QLatin1String(verb))),
            Done(DoneFlags::Error)};
}

Script Joined(std::initializer_list<Script> parts)
{
    Script s;
    for (const Script& p : parts)
        s.insert(s.end(), p.begin(), p.end());
    return s;
}

struct StreamCase {
    const char* name;
    QStringList checked;
    TBackupKind kind;
    Script batch;
    Script records;
    bool failed; // the command failed, in the user's words
    std::vector<DatabaseResult> results;
    std::vector<QList<qint32>> errors;                 // per checked database, its errors' numbers
    std::vector<std::pair<QString, int>> percentages; // each percentage the progress showed, with its database
};

const StreamCase kStreamCases[] = {
    {"AFailedDatabaseBetweenTwoThatSucceed", {"Alpha", "Beta", "Gamma"}, TBackupKind::bkFull,
     Joined({Succeeds("Alpha"), CannotOpen("Beta"), Succeeds("Gamma")}),
     BackupRows({{u"Alpha", Own("Alpha"), u"2048", u"1", u"0"}, {u"Beta", Null, Null, Null, u"0"},
                 {u"Gamma", Own("Gamma"), u"2048", u"1", u"0"}}),
     true, {DatabaseResult::Done, DatabaseResult::Failed, DatabaseResult::Done}, {{}, {3201, 3013}, {}},
     {{"Alpha", 50}, {"Alpha", 100}, {"Gamma", 50}, {"Gamma", 100}}},
    // Another job's log backup of Sales a minute ago is in msdb: not this run's.
    {"AFailedDatabaseWithAForeignRecordOfTheSameNameAndKind", {"Orders", "Sales"}, TBackupKind::bkLog,
     Joined({Succeeds("Orders", "BACKUP LOG"), CannotOpen("Sales", "_LOG.bak", "BACKUP LOG")}),
     BackupRows({{u"Orders", Own("Orders", "_LOG.bak"), u"4096", u"0", u"0"},
                 {u"Sales", u"\\\\nas\\agent\\Sales_LOG_0200.trn", u"8192", u"1", u"0"}}),
     true, {DatabaseResult::Done, DatabaseResult::Failed}, {{}, {3201, 3013}}, {{"Orders", 50}, {"Orders", 100}}},
    // Unread is unknown: only the database with an error in its turn failed.
    {"RecordsUnreadableAfterAPartialFailure", {"Alpha", "Beta", "Gamma"}, TBackupKind::bkFull,
     Joined({Succeeds("Alpha"), CannotOpen("Beta"), Succeeds("Gamma")}),
     Script{Error(229, 5, 14,
                  "The SELECT permission was denied on the object 'backupset', database 'msdb', schema 'dbo'."),
            Done(DoneFlags::Error)},
     true, {DatabaseResult::Unknown, DatabaseResult::Failed, DatabaseResult::Unknown}, {{}, {3201, 3013}, {}},
     {{"Alpha", 50}, {"Alpha", 100}, {"Gamma", 50}, {"Gamma", 100}}},
    // A log backup of a database in SIMPLE recovery is refused before any progress.
    {"ErrorsWithNoPrecedingProgress", {"Alpha", "Beta"}, TBackupKind::bkLog,
     Joined({Script{Error(4208, 1, 16,
                          "The statement BACKUP LOG is not allowed while the recovery model is SIMPLE. Use BACKUP "
                          "DATABASE or change the recovery model using ALTER DATABASE."),
                    Error(3013, 1, 16, "BACKUP LOG is terminating abnormally."), Done(DoneFlags::Error)},
             Succeeds("Beta", "BACKUP LOG")}),
     BackupRows({{u"Alpha", Null, Null, Null, u"0"}, {u"Beta", Own("Beta", "_LOG.bak"), u"4096", u"0", u"0"}}),
     true, {DatabaseResult::Failed, DatabaseResult::Done}, {{4208, 3013}, {}}, {{"Beta", 50}, {"Beta", 100}}},
    // A backup that fails after its progress: on the MSDASQL route the
    // driver hands the statement's records back errors first.
    {"AFailureAfterProgress", {"Alpha", "Beta"}, TBackupKind::bkFull,
     Joined({Script{Info(3211, 1, 0, "10 percent processed."), Info(3211, 1, 0, "20 percent processed."),
                    Info(3211, 1, 0, "30 percent processed."),
                    Error(3203, 1, 16, "Read on \"D:\\Data\\Alpha.mdf\" failed: 23(Data error (cyclic redundancy check).)"),
                    Error(3013, 1, 16, "BACKUP DATABASE is terminating abnormally."), Done(DoneFlags::Error)},
             Succeeds("Beta")}),
     BackupRows({{u"Alpha", Null, Null, Null, u"0"}, {u"Beta", Own("Beta"), u"2048", u"1", u"0"}}),
     true, {DatabaseResult::Failed, DatabaseResult::Done}, {{3203, 3013}, {}},
     {{"Alpha", 10}, {"Alpha", 20}, {"Alpha", 30}, {"Beta", 50}, {"Beta", 100}}},
    // The same numbers in Chinese: read by number, and the figures and names in the text.
    {"AServerThatSpeaksChinese", {"Alpha", "Beta", "Gamma"}, TBackupKind::bkFull,
     Script{Info(3211, 1, 0, "已处理百分之 50。"),
            Info(4035, 1, 0, "已为数据库 'Alpha'，文件 'Alpha' (位于文件 1 上)处理了 328 页。"),
            Info(3014, 1, 0, "BACKUP DATABASE 成功处理了 330 页，花费 0.046 秒(55.960 MB/秒)。"), Done(),
            Error(3201, 1, 16, QStringLiteral("无法打开备份设备 '%1'。出现操作系统错误 5(拒绝访问。)。").arg(Own("Beta"))),
            Error(3013, 1, 16, "BACKUP DATABASE 正在异常终止。"), Done(DoneFlags::Error),
            Info(3211, 1, 0, "已处理百分之 20。"),
            Info(4035, 1, 0, "已为数据库 'Gamma'，文件 'Gamma' (位于文件 1 上)处理了 328 页。"),
            Info(3014, 1, 0, "BACKUP DATABASE 成功处理了 330 页，花费 0.046 秒(55.960 MB/秒)。"), Done()},
     BackupRows({{u"Alpha", Own("Alpha"), u"2048", u"1", u"0"}, {u"Beta", Null, Null, Null, u"0"},
                 {u"Gamma", Own("Gamma"), u"2048", u"1", u"0"}}),
     true, {DatabaseResult::Done, DatabaseResult::Failed, DatabaseResult::Done}, {{}, {3201, 3013}, {}},
     {{"Alpha", 50}, {"Gamma", 20}}},
};

// What a command told its front end, as it came.
class Recorder final : public CommandListener {
public:
    void Line(const DiagRecord& record) override { lines << MessageLine(record); }
    void Status(const ProgressStatus& status) override
    {
        if (status.percent > 0)
            percentages.emplace_back(status.current, status.percent);
        if (onStatus)
            onStatus();
    }
    QStringList lines;
    std::vector<std::pair<QString, int>> percentages;
    std::function<void()> onStatus;
};

// The lines a front end shows for the script's messages, in its order.
QStringList LinesOf(const Script& script)
{
    QStringList lines;
    for (const Step& s : script) {
        if (s.kind != Step::Kind::Message)
            continue;
        DiagRecord r;
        r.nativeError = s.number;
        r.message = s.text;
        r.error = s.severity > 10;
        lines << MessageLine(r);
    }
    return lines;
}

// A server on 127.0.0.1 port 0, a data link to it through one route, and a
// query component that has listed its databases.
class OnRoute {
public:
    explicit OnRoute(fixtures::Route route)
    {
        server.AddAccount("sa", "pw");
        server.SetDatabases(kDatabases);
        udl = dir.filePath(QStringLiteral("MSSQL.udl"));
        fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(route, server.Port(), "sa", "pw"));
    }
    // The listing answers from the databases; the batch and the records query as given.
    void Answer(Script batch, Script records)
    {
        server.SetBatchHandler([batch = std::move(batch), records = std::move(records)](
                                   const QString& sql) -> std::optional<Script> {
            // The window's listing or the CLI's own, answered from the databases.
            if (SqlMatches(sql, QString::fromLatin1(kCatalogueQuery)) || IsCliListing(sql) || IsHostQuery(sql))
                return std::nullopt;
            return IsRecordsQuery(sql) ? records : batch;
        });
    }
    void List(AdoQuery& query) { ListDatabases(query, DataLinkPath(udl)); }

    TdsTestServer server;
    QTemporaryDir dir;
    QString udl;
};

DatabaseList Checked(const QStringList& names)
{
    return fixtures::Databases(kDatabases, names);
}

std::string RouteCaseName(fixtures::Route route, const char* name)
{
    return std::string(fixtures::RouteName(route)) + "_" + name;
}

class ServerStream : public testing::TestWithParam<std::tuple<StreamCase, fixtures::Route>> {};

TEST_P(ServerStream, GivesEachDatabaseTheServersTruth)
{
    const auto& [c, route] = GetParam();
    OnRoute on(route);
    on.Answer(c.batch, c.records);
    AdoQuery query;
    on.List(query);
    Recorder heard;
    const BackupOutcome o = RunBackup(query, {Checked(c.checked), kFolder, c.kind}, heard);

    EXPECT_EQ(o.Failed(), c.failed) << o.failure.toStdString();
    EXPECT_EQ(o.ending, Ending::Completed);
    EXPECT_EQ(heard.lines, LinesOf(c.batch)) << "every message and error, in the server's order";
    EXPECT_EQ(heard.percentages, c.percentages) << "each percentage under its own database's name";
    ASSERT_EQ(o.report.records.size(), c.checked.size());
    for (std::size_t i = 0; i < o.report.records.size(); ++i) {
        const BackupRecord& r = o.report.records[i];
        SCOPED_TRACE(r.name.toStdString());
        EXPECT_EQ(r.name, c.checked.at(qsizetype(i)));
        EXPECT_EQ(r.result, c.results[i]);
        EXPECT_EQ(r.serverErrors.size(), c.errors[i].size()) << r.serverErrors.join(" | ").toStdString();
        for (qsizetype e = 0; e < c.errors[i].size() && e < r.serverErrors.size(); ++e) {
            DiagRecord error;
            error.error = true;
            error.nativeError = c.errors[i].at(e);
            error.message = r.serverErrors.at(e);
            EXPECT_TRUE(heard.lines.contains(MessageLine(error))) << "its own error, as it came: "
                                                                   << r.serverErrors.at(e).toStdString();
        }
        EXPECT_EQ(r.file.isEmpty(), r.result != DatabaseResult::Done) << r.file.toStdString();
        if (r.result == DatabaseResult::Done)
            EXPECT_EQ(r.file, Own(r.name, c.kind == TBackupKind::bkLog ? "_LOG.bak" : "_FULL.bak"));
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ServerStream,
                         testing::Combine(testing::ValuesIn(kStreamCases),
                                          testing::Values(fixtures::Route::SqlServerProvider,
                                                          fixtures::Route::Msdasql)),
                         [](const auto& info) {
                             return RouteCaseName(std::get<1>(info.param), std::get<0>(info.param).name);
                         });

// What holds for a whole command on either route.
class WholeCommand : public testing::TestWithParam<fixtures::Route> {};

// The listing keeps its time-out; the batch runs without one, however long.
TEST_P(WholeCommand, ABatchLongerThanTheListingsTimeOutIsNotCut)
{
    OnRoute on(GetParam());
    on.Answer(Script{Info(3211, 1, 0, "50 percent processed."), Pause(2500ms),
                     Info(4035, 1, 0, "Processed 328 pages for database 'Alpha', file 'Alpha' on file 1."),
                     Info(3014, 1, 0, "BACKUP DATABASE successfully processed 330 pages in 2.5 seconds (1.0 MB/sec)."),
                     Done()},
              BackupRows({{u"Alpha", Own("Alpha"), u"2048", u"2", u"0"}}));
    AdoQuery query;
    query.SetCommandTimeout(1);
    on.List(query);
    Recorder heard;
    const BackupOutcome o = RunBackup(query, {Checked({"Alpha"}), kFolder, TBackupKind::bkFull}, heard);
    EXPECT_FALSE(o.Failed()) << o.failure.toStdString();
    EXPECT_EQ(o.ending, Ending::Completed);
    EXPECT_EQ(on.server.AttentionCount(), 0) << "no attention cut the batch";
    EXPECT_EQ(heard.lines.size(), 3);
    ASSERT_EQ(o.report.records.size(), 1u);
    EXPECT_EQ(o.report.records[0].result, DatabaseResult::Done);
    EXPECT_EQ(query.CommandTimeout(), 1) << "the listing's time-out stays the query's";
}

TEST_P(WholeCommand, TheListingsTimeOutCutsASilentServer)
{
    OnRoute on(GetParam());
    on.server.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (SqlMatches(sql, QString::fromLatin1(kCatalogueQuery)))
            return Script{SilenceUntilAttention()};
        return std::nullopt;
    });
    AdoQuery query;
    query.SetCommandTimeout(1);
    try {
        ReadDatabaseList(query, DataLinkPath(on.udl));
        ADD_FAILURE() << "a silent server's listing ended";
    } catch (const DataAccessError& e) {
        EXPECT_EQ(e.ending(), Ending::TimedOut) << e.message().toStdString();
    }
    EXPECT_TRUE(on.server.WaitForAttention(10s));
    EXPECT_EQ(on.server.AttentionCount(), 1) << "one attention cut the listing";
    EXPECT_EQ(on.server.BatchTexts().size(), 1);
}

// A stop between the listing and the batch: the cancel holds, the batch is
// never sent, and the status and each database's result come from the outcome.
TEST_P(WholeCommand, ACancelBetweenTheListingAndTheBatchSendsNoBatch)
{
    OnRoute on(GetParam());
    on.Answer(Joined({Succeeds("Alpha")}), BackupRows({{u"Alpha", Own("Alpha"), u"2048", u"1", u"0"}}));
    cli::Options options;
    options.command = cli::Command::Backup;
    options.folder = kFolder;
    options.choice.databases = {"Alpha", "Beta"};
    cli::CancelSwitch cancel;
    Recorder heard;
    // The command's first word to its front end comes after the listing and
    // before its batch: the signal arrives there.
    heard.onStatus = [&] { cancel.Cancel(); };
    const cli::ServerOutcome out = cli::RunOnServer(options, on.udl, heard, cancel);

    EXPECT_EQ(out.status, cli::kExitCancelled);
    // The server's facts come before the command's first word.
    EXPECT_EQ(on.server.BatchTexts(), QStringList({CliListingQuery() + "\r\n", ServerFactsQuery() + "\r\n"}))
        << "the listing and the facts only: " << on.server.BatchTexts().join("\n---\n").toStdString();
    EXPECT_EQ(on.server.AttentionCount(), 0);
    EXPECT_TRUE(out.failure.startsWith(QString::fromUtf8(kCancelledText))) << out.failure.toStdString();
    ASSERT_EQ(out.databases.size(), 2u);
    for (const cli::DatabaseOutcome& d : out.databases)
        EXPECT_EQ(d.outcome, cli::Outcome::Cancelled) << d.name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Routes, WholeCommand,
                         testing::Values(fixtures::Route::SqlServerProvider, fixtures::Route::Msdasql),
                         [](const auto& info) { return std::string(fixtures::RouteName(info.param)); });

} // namespace
