// orvandel-cli against a fleet of test servers with a silent one in it, on
// both routes: the silent server is cancelled at --timeout and reported
// timed out with what its records said, and every other server's report is
// printed whole as soon as that server ends. And names, from the command
// line and from job files, reach the server exactly as they were written.

#include "commands/listing.h"
#include "tests/support/cli_listing.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/instance_model.h"
#include "tests/support/records_replies.h"
#include "tests/support/server_host.h"
#include "tests/support/tds_test_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <memory>

using namespace orvandel;
using namespace orvandel::tds;
using namespace orvandel::fixtures;
using namespace std::chrono_literals;

namespace {

const Route kRoutes[] = {Route::SqlServerProvider, Route::Msdasql};

struct Finished {
    int status = -1; // -1: ended by a signal
    QString out, err;
};

std::string Shown(const Finished& f)
{
    return ("status " + QString::number(f.status) + "\nstdout:\n" + f.out + "\nstderr:\n" + f.err).toStdString();
}

bool IsCatalogue(const QString& sql)
{
    return SqlMatches(sql, QString::fromLatin1(kCatalogueQuery));
}

// A server of the fleet that answers as an instance does.
struct ModelServer {
    ModelServer(const QString& dir, const char* name, Route route)
    {
        server.AddAccount("sa", "pw");
        Add("Sales");
        instance.Attach(server);
        udl = dir + '/' + name + ".udl";
        WriteDataLinkFile(udl, TestServerInitString(route, server.Port(), "sa", "pw"));
    }
    void Add(const QString& name)
    {
        ModelDatabase d;
        d.name = name;
        instance.Add(std::move(d));
    }
    TdsTestServer server;
    InstanceModel instance;
    QString udl;
};

class CliProcess {
public:
    explicit CliProcess(const QString& config) : config_(config) {}
    ~CliProcess()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(10'000);
        }
    }
    QProcess* Start(const QString& program, const QStringList& args)
    {
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("LANGUAGE", "");
        env.insert("XDG_CONFIG_HOME", config_);
        env.insert("XDG_STATE_HOME", config_ + "/state");
        process_->setProcessEnvironment(env);
        process_->start(program, args);
        EXPECT_TRUE(process_->waitForStarted(10'000));
        return process_.get();
    }
    QProcess* Start(const QStringList& args) { return Start(QStringLiteral(ORVANDEL_CLI_PROGRAM), args); }
    // Reads standard output until it holds `text`, while the program runs.
    bool ReadUntil(const QString& text)
    {
        while (!out_.contains(text)) {
            if (!process_->waitForReadyRead(60'000))
                return false;
            out_ += QString::fromUtf8(process_->readAllStandardOutput());
        }
        return true;
    }
    bool Running() const { return process_->state() == QProcess::Running; }
    Finished Wait()
    {
        EXPECT_TRUE(process_->waitForFinished(120'000));
        out_ += QString::fromUtf8(process_->readAllStandardOutput());
        return {process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1, out_,
                QString::fromUtf8(process_->readAllStandardError())};
    }

private:
    QString config_;
    std::unique_ptr<QProcess> process_;
    QString out_;
};

// ---- a silent server in a fleet ----

enum class Silence {
    AtLogin,            // accepts the connection and never answers the login
    MidBatch,           // stops mid-batch and answers only the attention
    EvenAfterAttention, // stops inside a packet: the attention cannot be answered
};

struct SilenceCase {
    const char* name;
    Silence silence;
};

const SilenceCase kSilences[] = {
    {"AtLogin", Silence::AtLogin},
    {"MidBatch", Silence::MidBatch},
    {"EvenAfterTheAttention", Silence::EvenAfterAttention},
};

class Fleet : public testing::TestWithParam<std::tuple<Route, SilenceCase>> {
protected:
    Route RouteParam() const { return std::get<0>(GetParam()); }
    Silence SilenceParam() const { return std::get<1>(GetParam()).silence; }
    // FreeTDS's ODBC driver waits for good on an attention that cannot be
    // answered: the run gives the server up, its records unread. db-lib
    // drops the connection and reads them on a new one.
    bool GivenUp() const { return SilenceParam() == Silence::EvenAfterAttention && RouteParam() == Route::Msdasql; }

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        silent_.AddAccount("sa", "pw");
        silent_.SetDatabases({"master", "model", "msdb", "Sales"});
        silentUdl_ = dir_.filePath("silent.udl");
        WriteDataLinkFile(silentUdl_, TestServerInitString(RouteParam(), silent_.Port(), "sa", "pw"));
        if (SilenceParam() == Silence::AtLogin)
            silent_.SetLoginPacing({std::chrono::minutes(5), {}, -1});
        const Step silence = SilenceParam() == Silence::MidBatch ? SilenceUntilAttention() : StallMidPacket();
        silent_.SetBatchHandler([silence](const QString& sql) -> std::optional<Script> {
            // The listings and the server's facts are answered by the server itself.
            if (IsCatalogue(sql) || IsCliListing(sql) || IsHostQuery(sql))
                return std::nullopt;
            // Nothing of this run's own: the database's row has no file.
            if (IsRecordsQuery(sql))
                return BackupRows({{u"Sales", Null, Null, Null, u"0"}});
            return Script{Info(3211, 1, 10, "10 percent processed."), silence};
        });
    }
    // What the silent server was sent but the listing and the server's facts.
    QStringList SentToSilent() const
    {
        QStringList sent;
        for (const QString& t : silent_.BatchTexts())
            if (!IsCatalogue(t) && !IsCliListing(t) && !IsHostQuery(t))
                sent << t;
        return sent;
    }
    QStringList Args(const QStringList& more) const
    {
        // The silent server named first: named order is not the order of
        // ending. Except at the login: db-lib logs in one server at a time in
        // the process, so there the other server goes first, on its own.
        const bool atLogin = SilenceParam() == Silence::AtLogin;
        const QStringList servers = atLogin ? QStringList{"--udl", model_.udl, "--udl", silentUdl_, "--jobs", "1"}
                                            : QStringList{"--udl", silentUdl_, "--udl", model_.udl, "--jobs", "2"};
        return QStringList{"backup"} + servers
               + QStringList{"--timeout", "3s", "--folder", "D:\\Wexa", "--database", "Sales"} + more;
    }
    int SilentIndex() const { return SilenceParam() == Silence::AtLogin ? 1 : 0; }
    void ExpectTheSilentOnesEnd()
    {
        if (SilenceParam() == Silence::AtLogin) {
            EXPECT_TRUE(silent_.BatchTexts().isEmpty()) << silent_.BatchTexts().join("\n---\n").toStdString();
            EXPECT_EQ(silent_.CompletedLoginReplies(), 0);
            return;
        }
        EXPECT_EQ(silent_.AttentionCount(), 1) << "the time limit cancels as a signal does";
        const QStringList sent = SentToSilent();
        if (GivenUp()) {
            EXPECT_EQ(sent.size(), 1) << sent.join("\n---\n").toStdString();
            return;
        }
        ASSERT_EQ(sent.size(), 2) << "the batch, then only the records: " << sent.join("\n---\n").toStdString();
        EXPECT_TRUE(IsRecordsQuery(sent[1])) << sent[1].toStdString();
    }
    void ExpectTheOthersDone(const Finished& f)
    {
        EXPECT_EQ(model_.server.AttentionCount(), 0) << "another server's time limit is not this one's";
        ASSERT_EQ(model_.instance.ThisRunBackups().size(), 1u) << Shown(f);
        EXPECT_EQ(model_.instance.ThisRunBackups().front().database, "Sales");
    }

    QTemporaryDir dir_;
    TdsTestServer silent_;
    QString silentUdl_;
    ModelServer model_{dir_.path(), "model", RouteParam()};
    CliProcess cli_{dir_.filePath("config")};
};

TEST_P(Fleet, TheSilentServerTimesOutAloneAndEveryOtherReportIsPrintedAsItEnds)
{
    cli_.Start(Args({}));
    const QString othersHeader = "Server " + model_.udl + '\n';
    ASSERT_TRUE(cli_.ReadUntil(othersHeader));
    // Printed while the silent server still holds its turn, not at the run's end.
    EXPECT_TRUE(cli_.Running());
    EXPECT_EQ(silent_.AttentionCount(), 0);
    const Finished f = cli_.Wait();

    EXPECT_EQ(f.status, 1) << "a time-out is a failure, not the operator's cancel: " << Shown(f);
    const qsizetype others = f.out.indexOf(othersHeader);
    const qsizetype silent = f.out.indexOf("Server " + silentUdl_ + '\n');
    ASSERT_GE(silent, 0) << Shown(f);
    EXPECT_LT(others, silent) << Shown(f);
    // Each block whole: the other server's table ends before the silent one's begins.
    const QString othersBlock = f.out.mid(others, silent - others);
    EXPECT_TRUE(othersBlock.contains(QRegularExpression("\nSales +done +D:\\\\Wexa\\\\Sales"))) << Shown(f);
    const QString silentBlock = f.out.mid(silent);
    EXPECT_TRUE(silentBlock.contains("Timed out after 3s")) << Shown(f);
    if (GivenUp()) {
        EXPECT_TRUE(silentBlock.contains("The server's records could not be read:\n  The server answered neither"))
            << Shown(f);
    } else if (SilenceParam() != Silence::AtLogin) {
        EXPECT_TRUE(silentBlock.contains(QRegularExpression("\nSales +cancelled"))) << "its records: " << Shown(f);
    }
    // The summary at the end, one line a server, in the order named.
    const QString summary = f.out.mid(f.out.lastIndexOf("\n\n") + 2);
    const QStringList lines = summary.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << Shown(f);
    const QString& silentLine = lines[SilentIndex()];
    EXPECT_TRUE(silentLine.startsWith(silentUdl_ + ": ")) << Shown(f);
    EXPECT_TRUE(silentLine.contains("Timed out after 3s")) << Shown(f);
    EXPECT_EQ(lines[1 - SilentIndex()], model_.udl + ": 1 done") << Shown(f);

    ExpectTheSilentOnesEnd();
    ExpectTheOthersDone(f);
}

TEST_P(Fleet, InJsonTheSilentServerIsMarkedTimedOutAndTheOthersAreNot)
{
    cli_.Start(Args({"--format", "json"}));
    const Finished f = cli_.Wait();
    EXPECT_EQ(f.status, 1) << Shown(f);
    const QJsonObject root = QJsonDocument::fromJson(f.out.toUtf8()).object();
    EXPECT_EQ(root["exitStatus"].toInt(), 1) << Shown(f);
    const QJsonArray servers = root["servers"].toArray();
    ASSERT_EQ(servers.size(), 2) << Shown(f);
    const QJsonObject silent = servers[SilentIndex()].toObject(), other = servers[1 - SilentIndex()].toObject();
    EXPECT_EQ(silent["server"].toString(), silentUdl_);
    EXPECT_TRUE(silent["timedOut"].toBool()) << Shown(f);
    EXPECT_EQ(silent["exitStatus"].toInt(), 1);
    EXPECT_TRUE(silent["error"].toString().startsWith("Timed out after 3s")) << Shown(f);
    EXPECT_FALSE(other["timedOut"].toBool()) << Shown(f);
    EXPECT_EQ(other["exitStatus"].toInt(), 0);
    if (GivenUp()) {
        EXPECT_TRUE(silent["recordsUnreadable"].toString().startsWith("The server answered neither")) << Shown(f);
    } else if (SilenceParam() != Silence::AtLogin) {
        const QJsonArray databases = silent["databases"].toArray();
        ASSERT_EQ(databases.size(), 1) << Shown(f);
        EXPECT_EQ(databases[0]["result"].toString(), "cancelled");
    }
    ExpectTheSilentOnesEnd();
    ExpectTheOthersDone(f);
}

INSTANTIATE_TEST_SUITE_P(Routes, Fleet, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kSilences)),
                         [](const auto& info) {
                             return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

// A signal before the limit is the operator's cancel, whatever the limit
// does after it: a server that answers it not even then ends the run as cancelled.
TEST_P(Fleet, ASignalBeforeTheLimitIsACancelNotATimeOut)
{
    const bool atLogin = SilenceParam() == Silence::AtLogin;
    QProcess* p = cli_.Start(Args({}));
    if (atLogin) {
        ASSERT_TRUE(silent_.WaitForLogins(1, 20s));
    } else {
        ASSERT_TRUE(silent_.WaitForBatches(3, 20s)) << "the listing, the server's facts and the batch";
    }
    ::kill(pid_t(p->processId()), SIGTERM);
    const Finished f = cli_.Wait();
    EXPECT_EQ(f.status, 130) << Shown(f);
    EXPECT_FALSE(f.out.contains("Timed out")) << Shown(f);
    if (atLogin) {
        EXPECT_TRUE(silent_.BatchTexts().isEmpty()) << silent_.BatchTexts().join("\n---\n").toStdString();
    } else {
        EXPECT_EQ(silent_.AttentionCount(), 1);
    }
}

// ---- a listing of several servers, each as it ends ----

class FleetListing : public testing::TestWithParam<Route> {};

TEST_P(FleetListing, PrintsEachServersRowsWhenItEndsUnderOneHeader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TdsTestServer silent;
    silent.AddAccount("sa", "pw");
    // Logged in, then silent on the listing until the attention.
    silent.SetBatchHandler([](const QString&) -> std::optional<Script> { return Script{SilenceUntilAttention()}; });
    const QString silentUdl = dir.filePath("silent.udl");
    WriteDataLinkFile(silentUdl, TestServerInitString(GetParam(), silent.Port(), "sa", "pw"));
    ModelServer other(dir.path(), "other", GetParam());
    CliProcess cli(dir.filePath("config"));
    cli.Start({"list", "--udl", silentUdl, "--udl", other.udl, "--jobs", "2", "--timeout", "3s"});
    // One header; the server column as wide as the longest name of any server.
    const int width = int(std::max(silentUdl.size(), other.udl.size()));
    ASSERT_TRUE(cli.ReadUntil(other.udl.leftJustified(width + 2) + "Sales\n"));
    EXPECT_TRUE(cli.Running());
    const Finished f = cli.Wait();
    EXPECT_EQ(f.status, 1) << Shown(f);
    const QStringList lines = f.out.split('\n');
    ASSERT_GE(lines.size(), 3) << Shown(f);
    EXPECT_EQ(lines[0], QString("Server").leftJustified(width + 2) + "Database") << Shown(f);
    EXPECT_EQ(f.out.count("Database\n"), 1) << Shown(f);
    EXPECT_TRUE(f.out.contains(other.udl.leftJustified(width + 2) + "master\n")) << Shown(f);
    const qsizetype failed = f.out.indexOf(silentUdl + ": Failed:\n  Timed out after 3s");
    EXPECT_GT(failed, f.out.indexOf(other.udl.leftJustified(width + 2) + "Sales\n")) << Shown(f);
    EXPECT_EQ(silent.AttentionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, FleetListing, testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(RouteName(info.param)); });

// ---- --print-batch lists each server within its limit ----

class PrintBatchLimit : public testing::TestWithParam<Route> {};

TEST_P(PrintBatchLimit, ASilentListingTimesOutAloneAndTheOthersBatchIsPrinted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TdsTestServer silent;
    silent.AddAccount("sa", "pw");
    silent.SetBatchHandler([](const QString&) -> std::optional<Script> { return Script{SilenceUntilAttention()}; });
    const QString silentUdl = dir.filePath("silent.udl");
    WriteDataLinkFile(silentUdl, TestServerInitString(GetParam(), silent.Port(), "sa", "pw"));
    ModelServer other(dir.path(), "other", GetParam());
    CliProcess cli(dir.filePath("config"));
    cli.Start({"backup", "--print-batch", "--user-only", "--folder", "D:\\Wexa", "--udl", silentUdl, "--udl", other.udl,
               "--timeout", "3s"});
    const Finished f = cli.Wait();
    EXPECT_EQ(f.status, 1) << Shown(f);
    EXPECT_TRUE(f.err.contains(silentUdl + ": Timed out after 3s")) << Shown(f);
    EXPECT_EQ(silent.AttentionCount(), 1);
    EXPECT_TRUE(f.out.startsWith("-- " + other.udl + "\n")) << Shown(f);
    EXPECT_TRUE(f.out.contains("N'Sales'")) << Shown(f);
    EXPECT_TRUE(other.instance.ThisRunBackups().empty()) << "printed, never sent";
}

INSTANTIATE_TEST_SUITE_P(Routes, PrintBatchLimit, testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(RouteName(info.param)); });

// ---- names exact ----

const QString kBom = QString(QChar(0xFEFF));

struct NameCase {
    const char* name;
    QStringList args;    // besides the command's and the server's
    QByteArray job;      // a job file's bytes, named by --job nightly; empty: none
    QString sent;        // the one database backed up
};

const NameCase kNames[] = {
    {"BomNameOnTheCommandLine", {"backup", "--folder", "D:\\Wexa", "--database", kBom + "bom"}, {}, kBom + "bom"},
    {"PlainNameOnTheCommandLine", {"backup", "--folder", "D:\\Wexa", "--database", "bom"}, {}, "bom"},
    {"BomNameInAJobFile", {"--job", "nightly"}, "backup\n--folder D:\\Wexa\n--database \xEF\xBB\xBF" "bom\n",
     kBom + "bom"},
    {"AJobFilesOwnBomIsDropped", {"--job", "nightly"}, "\xEF\xBB\xBF--database bom\nbackup\n--folder D:\\Wexa\n",
     "bom"},
    {"AJobFilesOwnBomThenABomName", {"--job", "nightly"},
     "\xEF\xBB\xBF--database \xEF\xBB\xBF" "bom\nbackup\n--folder D:\\Wexa\n", kBom + "bom"},
};

class ExactNames : public testing::TestWithParam<std::tuple<Route, NameCase>> {};

TEST_P(ExactNames, TheDatabaseNamedIsTheOneSent)
{
    const NameCase& c = std::get<1>(GetParam());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ModelServer s(dir.path(), "a", std::get<0>(GetParam()));
    s.Add(kBom + "bom");
    s.Add("bom");
    if (!c.job.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(dir.filePath("config/orvandel/jobs")));
        QFile job(dir.filePath("config/orvandel/jobs/nightly.conf"));
        ASSERT_TRUE(job.open(QIODevice::WriteOnly));
        job.write(c.job);
    }
    CliProcess cli(dir.filePath("config"));
    cli.Start(c.args + QStringList{"--udl", s.udl});
    const Finished f = cli.Wait();
    EXPECT_EQ(f.status, 0) << Shown(f);
    const std::vector<BackupSetRow> backups = s.instance.ThisRunBackups();
    ASSERT_EQ(backups.size(), 1u) << Shown(f);
    EXPECT_EQ(backups.front().database, c.sent) << Shown(f);
}

INSTANTIATE_TEST_SUITE_P(Routes, ExactNames, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kNames)),
                         [](const auto& info) {
                             return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

// Bytes that are not text: a usage error naming where, and no server asked.
struct BadBytesCase {
    const char* name;
    QByteArray argument; // passed as --database's value; empty: none
    QByteArray job;      // a job file's bytes; empty: none
    const char* says;
};

const BadBytesCase kBadBytes[] = {
    {"OnTheCommandLine", "b\xFFx", {}, "Argument 7, 'b\\xFFx' after '--database', is not valid text"},
    {"ALoneContinuationByte", "\x80" "bom", {}, "'\\x80bom' after '--database'"},
    {"InAJobFile", {}, "backup\n--folder D:\\Wexa\n--database b\xFFx\n", "Line 3 is not UTF-8 text."},
};

class BadBytes : public testing::TestWithParam<std::tuple<Route, BadBytesCase>> {};

TEST_P(BadBytes, AreAUsageErrorThatSaysWhereAndConnectToNothing)
{
    const BadBytesCase& c = std::get<1>(GetParam());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ModelServer s(dir.path(), "a", std::get<0>(GetParam()));
    QStringList args{"-c"};
    if (!c.job.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(dir.filePath("config/orvandel/jobs")));
        QFile job(dir.filePath("config/orvandel/jobs/nightly.conf"));
        ASSERT_TRUE(job.open(QIODevice::WriteOnly));
        job.write(c.job);
        args << "exec \"$0\" --job nightly --udl \"$1\"";
    } else {
        // The shell hands the bytes on as they are; a QString argument could not hold them.
        QString octal;
        for (const char b : c.argument)
            octal += QStringLiteral("\\%1").arg(uint(static_cast<unsigned char>(b)), 3, 8, QChar('0'));
        args << "exec \"$0\" backup --udl \"$1\" --folder D: --database \"$(printf '" + octal + "')\"";
    }
    args << ORVANDEL_CLI_PROGRAM << s.udl;
    CliProcess cli(dir.filePath("config"));
    cli.Start("/bin/sh", args);
    const Finished f = cli.Wait();
    EXPECT_EQ(f.status, 2) << Shown(f);
    EXPECT_TRUE(f.err.contains(c.says)) << Shown(f);
    EXPECT_TRUE(f.out.isEmpty()) << Shown(f);
    EXPECT_EQ(s.server.ConnectionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, BadBytes, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kBadBytes)),
                         [](const auto& info) {
                             return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

} // namespace
