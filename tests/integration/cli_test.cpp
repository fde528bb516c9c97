// orvandel-cli run as a process, as cron or systemd runs it, against the TDS
// test server through the real driver; and the window beside it, so that
// both are seen to send the same batch for the same choice.

#include "app/MSSQLlogmove.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "tests/gui/fake_services.h"
#include "tests/support/check_list.h"
#include "tests/support/database_lists.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/cli_listing.h"
#include "tests/support/records_replies.h"
#include "tests/support/tds_test_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::tds;
using namespace std::chrono_literals;

namespace {

const QStringList kDatabases = {"master", "model", "msdb", "tempdb", "销售库"};

// The window's listing, or the CLI's own with each database's state.
bool IsCatalogue(const QString& sql)
{
    return SqlMatches(sql, QString::fromLatin1(kCatalogueQuery)) || IsCliListing(sql);
}

const Script kBackupDone{Info(3014, 1, 0, "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds."),
                         Done(DoneFlags::More), Done(DoneFlags::Final)};
const Script kModelAndSalesBacked = BackupRows({{u"model", u"D:\\Wexa\\model20261216101500_FULL.bak", u"3450880", u"2",
                                                 u"0"},
                                                {u"销售库", u"D:\\Wexa\\销售库20261216101502_FULL.bak", u"1536", u"0",
                                                 u"0"}});

struct Finished {
    int status = -1;
    QString out, err;
};

class Server {
public:
    Server(const QString& dir, const QString& name, const QString& password = "pw")
    {
        server.AddAccount("sa", "pw");
        server.SetDatabases(kDatabases);
        udl = dir + '/' + name + ".udl";
        fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(server.Port(), "sa", password));
    }
    // The maintenance batch gets `batch`, the records query `records`.
    void Answer(Script batch, Script records)
    {
        server.SetBatchHandler([batch, records](const QString& sql) -> std::optional<Script> {
            if (IsCatalogue(sql) || IsHostQuery(sql))
                return std::nullopt;
            return IsRecordsQuery(sql) ? records : batch;
        });
    }
    // What was sent but the listing and the server's facts.
    QStringList Sent() const
    {
        QStringList sent;
        for (const QString& t : server.BatchTexts())
            if (!IsCatalogue(t) && !IsHostQuery(t))
                sent << t;
        return sent;
    }
    TdsTestServer server;
    QString udl;
};

class CliTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QProcess* Start(QStringList args, const QString& lang = "C.UTF-8")
    {
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", lang);
        env.insert("LC_ALL", lang);
        env.insert("LANGUAGE", lang == "C.UTF-8" ? "" : lang);
        // The window's per-user file is never the one a test means.
        env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        process_->setProcessEnvironment(env);
        process_->start(QStringLiteral(ORVANDEL_CLI_PROGRAM), args);
        EXPECT_TRUE(process_->waitForStarted(10'000));
        return process_.get();
    }
    Finished Wait()
    {
        EXPECT_TRUE(process_->waitForFinished(60'000));
        Finished f{process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1,
                   QString::fromUtf8(process_->readAllStandardOutput()),
                   QString::fromUtf8(process_->readAllStandardError())};
        return f;
    }
    Finished Run(QStringList args, const QString& lang = "C.UTF-8")
    {
        Start(std::move(args), lang);
        return Wait();
    }

    QTemporaryDir dir_;
    Server a_{dir_.path(), "a"};
    std::unique_ptr<QProcess> process_;
};

std::string Shown(const Finished& f)
{
    return ("status " + QString::number(f.status) + "\nstdout:\n" + f.out + "\nstderr:\n" + f.err).toStdString();
}

TEST_F(CliTest, ListPrintsTheServersNamesInItsOrder)
{
    a_.server.SetDatabases({"zeta", "Alpha", "销售库", "beta"});
    const Finished f = Run({"list", "--udl", a_.udl});
    EXPECT_EQ(f.status, 0) << Shown(f);
    EXPECT_EQ(f.out, "zeta\nAlpha\n销售库\nbeta\n");
    EXPECT_TRUE(a_.Sent().isEmpty());
}

// ---- the same batch as the window's ----

struct SameBatchCase {
    const char* name;
    QStringList cli;                       // after --udl
    QStringList windowChecks;              // what the window's user checks for the same choice
    std::function<void(TMSSQL&)> window;   // the rest of the window's settings
    bool shrink;
};

const SameBatchCase kSameBatch[] = {
    {"Full", {"backup", "--kind", "full", "--folder", "D:\\Wexa", "--database", "销售库", "--database", "model"},
     {"model", "销售库"},
     [](TMSSQL& w) { w.edt1->setText("D:\\Wexa"); }, false},
    {"DiffToAFolderWithAQuote", {"backup", "--kind", "diff", "--folder", "D:\\备份 O'Neil", "--all", "--exclude",
                                 "m[as]*", "--exclude", "tempdb"},
     {"model", "销售库"},
     [](TMSSQL& w) {
         w.rb2->setChecked(true);
         w.edt1->setText("D:\\备份 O'Neil");
     },
     false},
    {"Log", {"backup", "--kind", "log", "--folder", "/srv/b", "--user-only"},
     {"销售库"},
     [](TMSSQL& w) {
         w.rb3->setChecked(true);
         w.edt1->setText("/srv/b");
     },
     false},
    {"ShrinkLog", {"shrink-log", "--database", "model", "--database", "销售库"}, {"model", "销售库"}, [](TMSSQL&) {},
     true},
};

class SameBatch : public CliTest, public testing::WithParamInterface<SameBatchCase> {};

TEST_P(SameBatch, AsTheWindowSendsForTheSameChoice)
{
    const SameBatchCase& c = GetParam();
    a_.Answer(kBackupDone, c.shrink ? ShrinkRows({{u"model", u"FULL", u"1024", u"0"}, {u"销售库", u"FULL", u"64", u"0"}})
                                    : kModelAndSalesBacked);
    FakeServices services;
    {
        TMSSQL window(services, a_.udl);
        window.show();
        QTest::mouseClick(window.连接数据库, Qt::LeftButton);
        for (const QString& name : c.windowChecks)
            ASSERT_TRUE(fixtures::CheckItem(window.chklst1, int(fixtures::ItemTexts(window.chklst1).indexOf(name))));
        c.window(window);
        QTest::mouseClick(c.shrink ? window.删除数据库日志 : window.Button1, Qt::LeftButton);
    }
    const QStringList fromWindow = a_.Sent();
    ASSERT_EQ(fromWindow.size(), 2) << "the batch and the records query";
    a_.server.ClearRecords();

    const Finished f = Run(QStringList{"--udl", a_.udl} + c.cli);
    const QStringList fromCli = a_.Sent();
    ASSERT_EQ(fromCli.size(), 2) << Shown(f);
    EXPECT_EQ(fromCli[0], fromWindow[0]) << "byte for byte";
    EXPECT_EQ(fromCli[1].section("dateadd", 0, 0), fromWindow[1].section("dateadd", 0, 0))
        << "the same records query, but for the window of time it asks about";
    EXPECT_EQ(a_.server.AttentionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, SameBatch, testing::ValuesIn(kSameBatch),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- outcome ----

TEST_F(CliTest, ABackupThatSucceedsPrintsEachDatabasesFileAndExitsZero)
{
    a_.Answer(kBackupDone, kModelAndSalesBacked);
    const Finished f = Run({"backup", "--udl", a_.udl, "--folder", "D:\\Wexa", "--database", "model", "--database",
                            "销售库"});
    EXPECT_EQ(f.status, 0) << Shown(f);
    EXPECT_TRUE(f.out.contains(QRegularExpression("model +done +D:\\\\Wexa\\\\model20261216101500_FULL.bak +3.3 MB +2 s")))
        << Shown(f);
}

class FailedDatabase : public CliTest, public testing::WithParamInterface<const char*> {
protected:
    Finished RunFailing()
    {
        a_.Answer(Script{Info(3014, 1, 0, "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds."),
                         Done(DoneFlags::More),
                         Error(3201, 1, 16, "Cannot open backup device 'D:\\Wexa\\msdb20261216101500_FULL.bak'."),
                         Error(3013, 1, 16, "BACKUP DATABASE is terminating abnormally."),
                         Done(DoneFlags::More | DoneFlags::Error), Done(DoneFlags::Final)},
                  BackupRows({{u"model", u"D:\\Wexa\\model20261216101500_FULL.bak", u"3450880", u"2", u"0"},
                              {u"msdb", Null, Null, Null, u"0"}}));
        return Run({"backup", "--udl", a_.udl, "--folder", "D:\\Wexa", "--database", "model", "--database", "msdb",
                    "--database", "gone", "--format", GetParam()});
    }
};

TEST_P(FailedDatabase, ExitsOneAndNamesItWithTheServersWordsAndTheNameNotFound)
{
    const Finished f = RunFailing();
    EXPECT_EQ(f.status, 1) << Shown(f);
    EXPECT_FALSE(a_.Sent().join('\n').contains("gone")) << "a name the server does not have is never sent";
    if (GetParam() == std::string("json")) {
        QProcess tool;
        tool.start("python3", {"-m", "json.tool"});
        tool.write(f.out.toUtf8());
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished(30'000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        const QJsonObject root = QJsonDocument::fromJson(f.out.toUtf8()).object();
        EXPECT_EQ(root["exitStatus"].toInt(), 1);
        const QJsonArray dbs = root["servers"][0]["databases"].toArray();
        ASSERT_EQ(dbs.size(), 3) << Shown(f);
        EXPECT_EQ(dbs[0]["name"].toString(), "model");
        EXPECT_EQ(dbs[0]["result"].toString(), "done");
        EXPECT_EQ(dbs[1]["name"].toString(), "msdb");
        EXPECT_EQ(dbs[1]["result"].toString(), "failed");
        EXPECT_EQ(dbs[1]["serverErrors"][0]["number"].toInt(), 3201);
        EXPECT_EQ(dbs[1]["serverErrors"][0]["text"].toString(),
                  "Cannot open backup device 'D:\\Wexa\\msdb20261216101500_FULL.bak'.");
        EXPECT_EQ(dbs[1]["serverErrors"][1]["number"].toInt(), 3013);
        EXPECT_EQ(dbs[2]["name"].toString(), "gone");
        EXPECT_EQ(dbs[2]["result"].toString(), "not-found");
    } else {
        EXPECT_TRUE(f.out.contains(QRegularExpression("\nmsdb +failed"))) << Shown(f);
        EXPECT_TRUE(f.out.contains(QRegularExpression("\ngone +not found"))) << Shown(f);
        EXPECT_TRUE(f.out.contains("msdb: server: Cannot open backup device")) << Shown(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FailedDatabase, testing::Values("text", "json"));

// Records that cannot be read after a batch with no error: neither done nor
// failed, and the status says so.
TEST_F(CliTest, UnreadableRecordsLeaveEachDatabaseUnknownAndExitFour)
{
    a_.Answer(kBackupDone, Script{Error(229, 5, 14, "The SELECT permission was denied on the object 'backupset', "
                                                    "database 'msdb', schema 'dbo'."),
                                  Done(DoneFlags::Error)});
    const Finished f = Run({"backup", "--udl", a_.udl, "--folder", "D:\\Wexa", "--database", "model", "--format",
                            "json", "--quiet"});
    EXPECT_EQ(f.status, 4) << Shown(f);
    const QJsonObject root = QJsonDocument::fromJson(f.out.toUtf8()).object();
    EXPECT_EQ(root["exitStatus"].toInt(), 4) << Shown(f);
    EXPECT_TRUE(root["servers"][0]["recordsUnreadable"].toString().contains("SELECT permission was denied")) << Shown(f);
    const QJsonArray dbs = root["servers"][0]["databases"].toArray();
    ASSERT_EQ(dbs.size(), 1) << Shown(f);
    EXPECT_EQ(dbs[0]["result"].toString(), "unknown");
}

TEST_F(CliTest, ItsOwnWordsFollowAChineseLocaleAndTheServersStayAsWritten)
{
    a_.Answer(Script{Error(3201, 1, 16, "Cannot open backup device 'D:\\x'."),
                     Error(3013, 1, 16, "BACKUP DATABASE is terminating abnormally."),
                     Done(DoneFlags::More | DoneFlags::Error), Done(DoneFlags::Final)},
              BackupRows({{u"销售库", Null, Null, Null, u"0"}}));
    const Finished f = Run({"backup", "--udl", a_.udl, "--folder", "D:\\x", "--database", "销售库", "-q"}, "zh_CN.UTF-8");
    EXPECT_EQ(f.status, 1) << Shown(f);
    EXPECT_TRUE(f.out.contains(QRegularExpression("销售库 +失败"))) << Shown(f);
    EXPECT_TRUE(f.out.contains("Cannot open backup device 'D:\\x'.")) << Shown(f);
}

// ---- cancel ----

// The words of the cancel, its own and the core's, are in the locale's
// language; the server's names and recovery models stay as the server wrote them.
struct CancelWords {
    const char* name;
    const char* lang;
    const char* cancelled;  // the result column
    const char* said;       // the failure's first line
    const char* leftSimple; // the read-back of the recovery models
};

const CancelWords kCancelWords[] = {
    {"English", "C.UTF-8", "cancelled", "The operation was cancelled",
     "These 1 database(s) are now in the SIMPLE recovery model: model"},
    {"Chinese", "zh_CN.UTF-8", "已取消", "操作已取消", "以下 1 个数据库现在处于 SIMPLE 恢复模式：model"},
};

class CliCancel : public CliTest, public testing::WithParamInterface<CancelWords> {};

TEST_P(CliCancel, SigintDuringALogShrinkSendsOneAttentionNothingMoreAndReportsTheRecoveryModels)
{
    const CancelWords& w = GetParam();
    a_.Answer(Script{Info(5701, 1, 0, "Changed database context to 'model'."), SilenceUntilAttention()},
              ShrinkRows({{u"model", u"SIMPLE", u"1024", u"0"}, {u"销售库", u"FULL", u"64", u"0"}}));
    QProcess* p = Start({"shrink-log", "--udl", a_.udl, "--database", "model", "--database", "销售库"}, w.lang);
    ASSERT_TRUE(a_.server.WaitForBatches(3, 20s)) << "the listing, the server's facts and the batch";
    ::kill(pid_t(p->processId()), SIGINT);
    ASSERT_TRUE(a_.server.WaitForAttention(20s));
    const Finished f = Wait();
    EXPECT_EQ(f.status, 130) << Shown(f);
    EXPECT_EQ(a_.server.AttentionCount(), 1);
    const QStringList sent = a_.Sent();
    ASSERT_EQ(sent.size(), 2) << "after the cancel only the records query: " << sent.join("\n---\n").toStdString();
    EXPECT_TRUE(IsRecordsQuery(sent[1]));
    const QString cancelled = QString::fromUtf8(w.cancelled);
    EXPECT_TRUE(f.out.contains(QRegularExpression("model +" + cancelled + " +SIMPLE"))) << Shown(f);
    EXPECT_TRUE(f.out.contains(QRegularExpression("销售库 +" + cancelled + " +FULL"))) << Shown(f);
    EXPECT_TRUE(f.out.contains(QString::fromUtf8(w.said))) << Shown(f);
    EXPECT_TRUE(f.out.contains(QString::fromUtf8(w.leftSimple))) << Shown(f);
}

INSTANTIATE_TEST_SUITE_P(Locales, CliCancel, testing::ValuesIn(kCancelWords),
                         [](const testing::TestParamInfo<CancelWords>& info) { return std::string(info.param.name); });

TEST_F(CliTest, SigtermBeforeTheSecondServerLeavesItUntouched)
{
    Server b(dir_.path(), "b");
    a_.Answer(Script{Info(3211, 1, 10, "10 percent processed."), SilenceUntilAttention()}, kModelAndSalesBacked);
    QProcess* p = Start({"backup", "--udl", a_.udl, "--udl", b.udl, "--folder", "D:\\Wexa", "--all", "--format", "json"});
    ASSERT_TRUE(a_.server.WaitForBatches(3, 20s)); // the listing, the facts, the batch
    ::kill(pid_t(p->processId()), SIGTERM);
    const Finished f = Wait();
    EXPECT_EQ(f.status, 130) << Shown(f);
    EXPECT_EQ(a_.server.AttentionCount(), 1);
    EXPECT_EQ(b.server.ConnectionCount(), 0);
    const QJsonObject root = QJsonDocument::fromJson(f.out.toUtf8()).object();
    EXPECT_FALSE(root["servers"][1]["started"].toBool()) << Shown(f);
}

TEST_F(CliTest, ASecondSigintEndsAtOnceWhenTheServerCannotAnswerTheFirst)
{
    a_.Answer(Script{Info(3211, 1, 10, "10 percent processed."), StallMidPacket()}, kModelAndSalesBacked);
    QProcess* p = Start({"backup", "--udl", a_.udl, "--folder", "D:\\Wexa", "--database", "model"});
    ASSERT_TRUE(a_.server.WaitForBatches(3, 20s)); // the listing, the facts, the batch
    ::kill(pid_t(p->processId()), SIGINT);
    ASSERT_FALSE(p->waitForFinished(1'000)) << "the first SIGINT waits for the server's answer";
    ::kill(pid_t(p->processId()), SIGINT);
    ASSERT_TRUE(p->waitForFinished(5'000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 130);
}

// ---- servers and connections ----

TEST_F(CliTest, PrintBatchPrintsWhatABackupSendsAndConnectsToNothing)
{
    const Finished f = Run({"backup", "--udl", a_.udl, "--kind", "log", "--folder", "D:\\Wexa", "--database", "销售库",
                            "--print-batch"});
    EXPECT_EQ(f.status, 0) << Shown(f);
    EXPECT_EQ(f.out, BackupBatchText({fixtures::AllChecked({"销售库"}), "D:\\Wexa", TBackupKind::bkLog}) + '\n');
    EXPECT_EQ(a_.server.ConnectionCount(), 0);
}

TEST_F(CliTest, PrintBatchPrintsTheBackupWithItsOptions)
{
    const Finished f = Run({"backup", "--udl", a_.udl, "--folder", "D:\\Wexa", "--database", "Sales", "--copy-only",
                            "--checksum", "--compress", "--verify", "--keep-days", "7", "--print-batch"});
    EXPECT_EQ(f.status, 0) << Shown(f);
    const BackupOptions options{.copyOnly = true, .checksum = true, .compress = true, .verify = true, .keepDays = 7};
    EXPECT_EQ(f.out, BackupBatchText({fixtures::AllChecked({"Sales"}), "D:\\Wexa", TBackupKind::bkFull, options}) + '\n');
    EXPECT_NE(f.out, BackupBatchText({fixtures::AllChecked({"Sales"}), "D:\\Wexa", TBackupKind::bkFull}) + '\n');
    EXPECT_EQ(a_.server.ConnectionCount(), 0);
}

TEST_F(CliTest, AJobFileTakesTheBackupOptionsAsItsKeys)
{
    QDir().mkpath(dir_.filePath("config/orvandel/jobs"));
    QFile job(dir_.filePath("config/orvandel/jobs/verified.conf"));
    ASSERT_TRUE(job.open(QIODevice::WriteOnly));
    job.write(("backup\n--folder D:\\Wexa\n--database Sales\n--verify\n--checksum\n--keep-days 30\n--print-batch\n"
               "--udl " + a_.udl + "\n")
                  .toUtf8());
    job.close();
    const Finished f = Run({"--job", "verified"});
    EXPECT_EQ(f.status, 0) << Shown(f);
    const BackupOptions options{.checksum = true, .verify = true, .keepDays = 30};
    EXPECT_EQ(f.out, BackupBatchText({fixtures::AllChecked({"Sales"}), "D:\\Wexa", TBackupKind::bkFull, options}) + '\n');
}

class TwoServers : public CliTest, public testing::WithParamInterface<int> {};

TEST_P(TwoServers, RunOnTheirOwnConnectionsAndExitWithTheWorstStatus)
{
    Server b(dir_.path(), "b", "wrong password");
    a_.Answer(kBackupDone, kModelAndSalesBacked);
    const Finished f = Run({"backup", "--udl", a_.udl, "--udl", b.udl, "--jobs", QString::number(GetParam()),
                            "--folder", "D:\\Wexa", "--database", "model", "--database", "销售库"});
    EXPECT_EQ(f.status, 3) << "no login on b: " << Shown(f);
    EXPECT_EQ(a_.Sent().size(), 2);
    EXPECT_EQ(b.server.BatchTexts().size(), 0);
    EXPECT_TRUE(f.out.contains(QRegularExpression(QRegularExpression::escape(a_.udl) + ": 2 done\n"))) << Shown(f);
    EXPECT_TRUE(f.out.contains(QRegularExpression(QRegularExpression::escape(b.udl) + ": .*18456|" +
                                                  QRegularExpression::escape(b.udl) + ": .*[Ll]ogin")))
        << Shown(f);
}

INSTANTIATE_TEST_SUITE_P(AtATime, TwoServers, testing::Values(1, 2));

// ---- usage ----

struct UsageCase {
    const char* name;
    QStringList args;
};

const UsageCase kUsage[] = {
    {"UnknownOption", {"list", "--bogus"}},
    {"MissingArgument", {"backup", "--all", "--folder"}},
    {"NoChoice", {"shrink-log"}},
    {"MissingJob", {"--job", "nightly"}},
    {"KeepDaysZero", {"backup", "--all", "--folder", "D:\\Wexa", "--keep-days", "0"}},
    {"KeepDaysTooMany", {"backup", "--all", "--folder", "D:\\Wexa", "--keep-days", "36501"}},
    {"KeepDaysNotANumber", {"backup", "--all", "--folder", "D:\\Wexa", "--keep-days", "week"}},
    {"VerifyOnShrink", {"shrink-log", "--all", "--verify"}},
    {"CopyOnlyDifferential", {"backup", "--kind", "diff", "--all", "--folder", "D:\\Wexa", "--copy-only"}},
};

class UsageError : public CliTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageError, SaysWhyInOneLineThenTheUsageAndExitsTwoUnconnected)
{
    const Finished f = Run(GetParam().args + QStringList{"--udl", a_.udl});
    EXPECT_EQ(f.status, 2) << Shown(f);
    EXPECT_TRUE(f.out.isEmpty());
    EXPECT_TRUE(f.err.startsWith("orvandel-cli: ")) << Shown(f);
    EXPECT_EQ(f.err.section('\n', 1, 1).left(6), "Usage:") << Shown(f);
    EXPECT_EQ(a_.server.ConnectionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, UsageError, testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, AJobFileHoldsTheArguments)
{
    QDir().mkpath(dir_.filePath("config/orvandel/jobs"));
    QFile job(dir_.filePath("config/orvandel/jobs/nightly.conf"));
    ASSERT_TRUE(job.open(QIODevice::WriteOnly));
    job.write(("# nightly full backup\nbackup\n--kind full\n--folder D:\\Wexa\n--user-only\n--udl " + a_.udl + "\n")
                  .toUtf8());
    job.close();
    a_.Answer(kBackupDone, BackupRows({{u"销售库", u"D:\\Wexa\\销售库20261216101502_FULL.bak", u"1536", u"0", u"0"}}));
    const Finished f = Run({"--job", "nightly", "-q"});
    EXPECT_EQ(f.status, 0) << Shown(f);
    ASSERT_EQ(a_.Sent().size(), 2) << Shown(f);
    EXPECT_TRUE(a_.Sent()[0].contains("in (N'销售库')")) << a_.Sent()[0].toStdString();
}

} // namespace
