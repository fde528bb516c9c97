// orvandel-cli run as a process against the TDS test server, on both routes,
// and stopped or starved as an unattended run is: by SIGINT, SIGTERM or
// SIGHUP, by a reader that went away, by a full disk, by a FIFO.

#include "commands/listing.h"
#include "commands/maintenance.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/database_lists.h"
#include "tests/support/cli_listing.h"
#include "tests/support/records_replies.h"
#include "tests/support/tds_test_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvandel;
using namespace orvandel::tds;
using namespace orvandel::fixtures;
using namespace std::chrono_literals;

namespace {

const QStringList kDatabases = {"master", "model", "msdb", "Sales", "销售库"};

// The window's listing, or the CLI's own with each database's state.
bool IsCatalogue(const QString& sql)
{
    return SqlMatches(sql, QString::fromLatin1(kCatalogueQuery)) || IsCliListing(sql);
}

const Script kSalesBacked = BackupRows({{u"Sales", u"D:\\Wexa\\Sales20261216101500_FULL.bak", u"1536", u"0", u"0"}});
const Script kBackupDone{Info(3014, 1, 0, "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds."),
                         Done(DoneFlags::More), Done(DoneFlags::Final)};

struct Finished {
    int status = -1; // -1: ended by a signal
    QString out, err;
};

std::string Shown(const Finished& f)
{
    return ("status " + QString::number(f.status) + "\nstdout:\n" + f.out + "\nstderr:\n" + f.err).toStdString();
}

Route RouteOf(Route route)
{
    return route;
}

template <typename T>
Route RouteOf(const std::tuple<Route, T>& param)
{
    return std::get<0>(param);
}

// P: the route, or the route and a case of the test's own table.
template <typename P>
class CliRun : public testing::TestWithParam<P> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        server_.AddAccount("sa", "pw");
        server_.SetDatabases(kDatabases);
        udl_ = dir_.filePath("a.udl");
        WriteDataLinkFile(udl_, TestServerInitString(RouteOf(this->GetParam()), server_.Port(), "sa", "pw"));
    }
    const auto& Case() const { return std::get<1>(this->GetParam()); }
    void TearDown() override
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(10'000);
        }
    }
    // The maintenance batch gets `batch`, the records query `records`; the
    // listing says the server's collation is `collation` (or NULL: the server
    // will not say).
    void Answer(Script batch, Script records, std::optional<QString> collation = std::nullopt)
    {
        server_.SetBatchHandler([=](const QString& sql) -> std::optional<Script> {
            if (IsCliListing(sql))
                return CliListingReply(PlainListingRows(kDatabases), collation.value_or(QString()),
                                       ListingBranch::Dynamic);
            if (IsCatalogue(sql) || IsHostQuery(sql))
                return std::nullopt;
            return IsRecordsQuery(sql) ? records : batch;
        });
    }
    // What was sent but the listing and the server's facts.
    QStringList Sent() const
    {
        QStringList sent;
        for (const QString& t : server_.BatchTexts())
            if (!IsCatalogue(t) && !IsHostQuery(t))
                sent << t;
        return sent;
    }
    QProcess* Start(const QStringList& args, std::function<void()> inChild = {})
    {
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("LANGUAGE", "");
        env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        env.insert("XDG_STATE_HOME", dir_.filePath("state"));
        process_->setProcessEnvironment(env);
        if (inChild)
            process_->setChildProcessModifier(std::move(inChild));
        process_->start(QStringLiteral(ORVANDEL_CLI_PROGRAM), args);
        EXPECT_TRUE(process_->waitForStarted(10'000));
        return process_.get();
    }
    Finished Wait()
    {
        EXPECT_TRUE(process_->waitForFinished(60'000));
        return {process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1,
                QString::fromUtf8(process_->readAllStandardOutput()),
                QString::fromUtf8(process_->readAllStandardError())};
    }
    Finished Run(const QStringList& args)
    {
        Start(args);
        return Wait();
    }
    void Signal(int signal) { ::kill(pid_t(process_->processId()), signal); }

    QString WriteJob(const char* name, const QByteArray& text)
    {
        QDir().mkpath(dir_.filePath("config/orvandel/jobs"));
        QFile job(dir_.filePath(QStringLiteral("config/orvandel/jobs/%1.conf").arg(name)));
        EXPECT_TRUE(job.open(QIODevice::WriteOnly));
        job.write(text);
        return job.fileName();
    }

    QTemporaryDir dir_;
    TdsTestServer server_;
    QString udl_;
    std::unique_ptr<QProcess> process_;
};

std::string RouteCase(const testing::TestParamInfo<Route>& info)
{
    return RouteName(info.param);
}

const Route kRoutes[] = {Route::SqlServerProvider, Route::Msdasql};

// ---- every signal a cancel ----

struct SignalCase {
    const char* name;
    int signal;
    int times; // sent at once, as `timeout -s INT` sends to the child and its group
};

const SignalCase kSignals[] = {
    {"Interrupt", SIGINT, 1},
    {"Terminate", SIGTERM, 1},
    {"HangUp", SIGHUP, 1},
    {"TwoInterruptsAtOnce", SIGINT, 2},
    {"HangUpTwiceAtOnce", SIGHUP, 2},
};

class CliSignals : public CliRun<std::tuple<Route, SignalCase>> {};

TEST_P(CliSignals, DuringABackupSendOneAttentionReadTheRecordsAndReportCancelled)
{
    // No backup of this run's own: the database's row has no file.
    Answer(Script{Info(3211, 1, 10, "10 percent processed."), SilenceUntilAttention()},
           BackupRows({{u"Sales", Null, Null, Null, u"0"}}));
    Start({"backup", "--udl", udl_, "--folder", "D:\\Wexa", "--database", "Sales"});
    ASSERT_TRUE(server_.WaitForBatches(3, 20s)) << "the listing, the server's facts and the batch";
    for (int i = 0; i < Case().times; ++i)
        Signal(Case().signal);
    ASSERT_TRUE(server_.WaitForAttention(20s));
    const Finished f = Wait();
    EXPECT_EQ(f.status, 130) << Shown(f);
    EXPECT_EQ(server_.AttentionCount(), 1);
    const QStringList sent = Sent();
    ASSERT_EQ(sent.size(), 2) << "the batch, then only the records: " << sent.join("\n---\n").toStdString();
    EXPECT_TRUE(IsRecordsQuery(sent[1]));
    EXPECT_TRUE(f.out.contains(QRegularExpression("Sales +cancelled"))) << Shown(f);
}

INSTANTIATE_TEST_SUITE_P(Routes, CliSignals, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kSignals)),
                         [](const auto& info) {
                             return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

class CliLoginSignals : public CliRun<std::tuple<Route, SignalCase>> {};

// The login's reply is held back: the signal comes while the program waits
// for it, and nothing is sent after it.
TEST_P(CliLoginSignals, DuringTheLoginEndItWithNothingSent)
{
    server_.SetLoginPacing({std::chrono::minutes(2), {}, -1});
    Start({"backup", "--udl", udl_, "--folder", "D:\\Wexa", "--database", "Sales"});
    ASSERT_TRUE(server_.WaitForLogins(1, 20s));
    for (int i = 0; i < Case().times; ++i)
        Signal(Case().signal);
    const Finished f = Wait();
    EXPECT_EQ(f.status, 130) << Shown(f);
    EXPECT_TRUE(server_.BatchTexts().isEmpty()) << server_.BatchTexts().join("\n---\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Routes, CliLoginSignals,
                         testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kSignals)),
                         [](const auto& info) {
                             return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

class CliCancelBeforeConnecting : public CliRun<Route> {};

// The job file is a FIFO whose writer never writes: the run waits on it, and
// a signal ends the wait as a cancel with nothing sent.
TEST_P(CliCancelBeforeConnecting, WhileAJobFileOnAFifoIsReadIsACancelWithNothingSent)
{
    QDir().mkpath(dir_.filePath("config/orvandel/jobs"));
    const QString fifo = dir_.filePath("config/orvandel/jobs/held.conf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Start({"--job", "held", "--udl", udl_});
    // A writer can open it without waiting only once the program reads it.
    int writer = -1;
    for (int i = 0; i < 2000 && writer < 0 && process_->state() == QProcess::Running; ++i) {
        writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(writer, 0) << "the program never opened its job file";
    Signal(SIGTERM);
    const Finished f = Wait();
    ::close(writer);
    EXPECT_EQ(f.status, 130) << Shown(f);
    EXPECT_EQ(server_.ConnectionCount(), 0);
    EXPECT_TRUE(f.err.contains("job file")) << Shown(f);
}

INSTANTIATE_TEST_SUITE_P(Routes, CliCancelBeforeConnecting, testing::ValuesIn(kRoutes), RouteCase);

// ---- outputs that cannot be written ----

class CliOutput : public CliRun<Route> {};

TEST_P(CliOutput, AReaderThatWentAwayNeverStopsTheBatchAndFailsTheRun)
{
    Answer(kBackupDone, kSalesBacked);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const int closed = fds[1];
    Start({"backup", "--udl", udl_, "--folder", "D:\\Wexa", "--database", "Sales"}, [closed] {
        ::dup2(closed, STDOUT_FILENO);
        ::dup2(closed, STDERR_FILENO);
    });
    const Finished f = Wait();
    ::close(closed);
    EXPECT_EQ(f.status, 1) << "not SIGPIPE's 141: " << Shown(f);
    const QStringList sent = Sent();
    ASSERT_EQ(sent.size(), 2) << "the batch and its records, whole";
    EXPECT_TRUE(IsRecordsQuery(sent[1]));
    EXPECT_EQ(server_.AttentionCount(), 0);
}

struct FullCase {
    const char* name;
    QStringList args; // before --udl
};

const FullCase kFull[] = {
    {"ListAsText", {"list"}},
    {"ListAsJson", {"list", "--format", "json"}},
    {"BackupAsText", {"backup", "--folder", "D:\\Wexa", "--database", "Sales"}},
    {"Version", {"--version"}},
};

class CliFullDisk : public CliRun<std::tuple<Route, FullCase>> {};

TEST_P(CliFullDisk, IsAFailureThatSaysWhy)
{
    Answer(kBackupDone, kSalesBacked);
    const FullCase& c = Case();
    Start(c.args + QStringList{"--udl", udl_}, [] {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, STDOUT_FILENO);
    });
    const Finished f = Wait();
    EXPECT_EQ(f.status, 1) << Shown(f);
    EXPECT_TRUE(f.err.contains("Cannot write to standard output: No space left on device")) << Shown(f);
}

INSTANTIATE_TEST_SUITE_P(Routes, CliFullDisk, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kFull)),
                         [](const auto& info) {
                             return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

// ---- input the program refuses, and how ----

struct RefusalCase {
    const char* name;
    QStringList args;   // "UDL" stands for the server's data link file, "FIFO" for a FIFO
    const char* job;    // the job file "j", when not empty
    int status;
    const char* said;
};

const RefusalCase kRefusals[] = {
    {"EmptyUdl", {"list", "--udl", ""}, "", 2, "--udl"},
    {"UdlOnAFifo", {"list", "--udl", "FIFO"}, "", 3, "not a regular file"},
    {"UdlOnAFifoBesideAGoodOne", {"list", "--udl", "UDL", "--udl", "FIFO"}, "", 3, "not a regular file"},
    {"UdlAFolder", {"list", "--udl", "DIR"}, "", 3, "not a regular file"},
    {"JobFolderWithoutValue", {"--job", "j", "--udl", "UDL"}, "backup\n--folder\n--all\n", 2, "--folder"},
    {"JobTooLarge", {"--job", "j", "--udl", "UDL"}, "LARGE", 2, "larger than"},
    {"UndefinedDataSourceWhenPrintingABatch",
     {"backup", "--folder", "D:\\Wexa", "--all", "--print-batch", "--udl", "DSN"}, "", 3, "is not defined"},
};

class CliRefuses : public CliRun<std::tuple<Route, RefusalCase>> {};

TEST_P(CliRefuses, WithTheDocumentedStatusAndWithoutWaiting)
{
    const RefusalCase& c = Case();
    const QString fifo = dir_.filePath("f.udl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dsn = dir_.filePath("dsn.udl");
    WriteDataLinkFile(dsn, "Provider=MSDASQL.1;Persist Security Info=False;Data Source=NoSuchSource");
    QStringList args;
    for (const QString& a : c.args)
        args << (a == "UDL" ? udl_ : a == "FIFO" ? fifo : a == "DIR" ? dir_.path() : a == "DSN" ? dsn : a);
    if (*c.job)
        WriteJob("j", QByteArray(c.job) == "LARGE" ? QByteArray(70 * 1024, '#') : QByteArray(c.job));
    const Finished f = Run(args);
    EXPECT_EQ(f.status, c.status) << Shown(f);
    EXPECT_TRUE((f.out + f.err).contains(c.said)) << Shown(f);
    if (c.status == 2) {
        EXPECT_EQ(server_.ConnectionCount(), 0);
    }
    EXPECT_TRUE(Sent().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Routes, CliRefuses, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kRefusals)),
                         [](const auto& info) {
                             return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

// ---- names as the server compares them; the batch from a listing ----

class CliNames : public CliRun<Route> {};

TEST_P(CliNames, ADatabaseNamedInAnotherCaseIsTheServersOwn)
{
    Answer(kBackupDone, kSalesBacked);
    const Finished f = Run({"backup", "--udl", udl_, "--folder", "D:\\Wexa", "--database", "sales"});
    EXPECT_EQ(f.status, 0) << Shown(f);
    ASSERT_FALSE(Sent().isEmpty());
    EXPECT_TRUE(Sent()[0].contains("in (N'Sales')")) << Sent()[0].toStdString();
}

struct PrintCase {
    const char* name;
    QStringList choice;
    std::optional<QString> collation;
    DatabaseList databases; // as the batch takes them
};

const PrintCase kPrints[] = {
    {"All", {"--all"}, std::nullopt,
     fixtures::Databases({{"master", true}, {"model", true}, {"msdb", true}, {"Sales", true}, {"销售库", true}})},
    {"UserOnly", {"--user-only"}, std::nullopt,
     fixtures::Databases({{"master", false}, {"model", false}, {"msdb", false}, {"Sales", true}, {"销售库", true}})},
    {"ExcludeUnderADefaultCollation", {"--all", "--exclude", "SALES"}, "Chinese_PRC_CI_AS",
     fixtures::Databases({{"master", true}, {"model", true}, {"msdb", true}, {"Sales", false}, {"销售库", true}})},
    {"ExcludeUnderACaseSensitiveCollation", {"--all", "--exclude", "SALES"}, "Latin1_General_CS_AS",
     fixtures::Databases({{"master", true}, {"model", true}, {"msdb", true}, {"Sales", true}, {"销售库", true}})},
    {"ExcludeWhenTheServerWillNotSay", {"--user-only", "--exclude", "sales"}, std::nullopt,
     fixtures::Databases({{"master", false}, {"model", false}, {"msdb", false}, {"Sales", false}, {"销售库", true}})},
};

class CliPrintBatch : public CliRun<std::tuple<Route, PrintCase>> {};

TEST_P(CliPrintBatch, ListsThenPrintsTheBatchAndSendsNothingElse)
{
    const PrintCase& c = Case();
    Answer(kBackupDone, kSalesBacked, c.collation);
    const Finished f = Run(QStringList{"backup", "--udl", udl_, "--folder", "D:\\Wexa", "--print-batch"} + c.choice);
    EXPECT_EQ(f.status, 0) << Shown(f);
    EXPECT_EQ(f.out, BackupBatchText({c.databases, "D:\\Wexa", TBackupKind::bkFull}) + '\n') << Shown(f);
    EXPECT_TRUE(Sent().isEmpty()) << Sent().join("\n---\n").toStdString();
    const QStringList all = server_.BatchTexts();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), IsCatalogue)) << "it listed";
}

INSTANTIATE_TEST_SUITE_P(Routes, CliPrintBatch, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kPrints)),
                         [](const auto& info) {
                             return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

// ---- more servers at a time than the system allows threads ----

class CliJobs : public CliRun<Route> {};

TEST_P(CliJobs, BeyondTheThreadLimitRunAsManyAsItCanAndSaySo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the thread limit is set for the user nobody, which needs root";
    // Readable by nobody, who runs the program under the limit.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    QStringList udls;
    for (int i = 0; i < 12; ++i) {
        udls << dir_.filePath(QStringLiteral("s%1.udl").arg(i));
        WriteDataLinkFile(udls.back(), TestServerInitString(GetParam(), server_.Port(), "sa", "pw"));
        ASSERT_EQ(::chmod(QFile::encodeName(udls.back()).constData(), 0644), 0);
    }
    QStringList args{"--nproc=8", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                     ORVANDEL_CLI_PROGRAM, "list", "--jobs", "12", "--format", "json",
                     // nobody reads the files through their mode, which the password makes a refusal
                     "--allow-readable-secret"};
    for (const QString& u : udls)
        args << "--udl" << u;
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir_.path());
    env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    env.insert("LC_ALL", "C.UTF-8");
    process_->setProcessEnvironment(env);
    process_->start("prlimit", args);
    ASSERT_TRUE(process_->waitForStarted(10'000));
    const Finished f = Wait();
    // The connections' own threads come out of the same limit: a server
    // that could not have one is reported as failed, with the system's words.
    EXPECT_TRUE(f.status == 0 || f.status == 1) << "not an abort: " << Shown(f);
    EXPECT_TRUE(f.err.contains(QRegularExpression("--jobs 12: the system allows no more threads .*; running \\d+ "
                                                  "servers at a time")))
        << Shown(f);
    const QJsonArray servers = QJsonDocument::fromJson(f.out.toUtf8()).object()["servers"].toArray();
    ASSERT_EQ(servers.size(), 12) << Shown(f);
    int listed = 0;
    for (qsizetype i = 0; i < servers.size(); ++i) {
        const QJsonObject s = servers[i].toObject();
        EXPECT_EQ(s["server"].toString(), udls[i]);
        if (s["exitStatus"].toInt() == 0)
            ++listed;
        else
            EXPECT_EQ(s["error"].toString(), QString::fromLocal8Bit(std::strerror(EAGAIN))) << Shown(f);
    }
    EXPECT_GE(listed, 1) << Shown(f);
    EXPECT_EQ(server_.ConnectionCount(), listed) << "every server that was listed, and no other, connected";
}

INSTANTIATE_TEST_SUITE_P(Routes, CliJobs, testing::ValuesIn(kRoutes), RouteCase);
INSTANTIATE_TEST_SUITE_P(Routes, CliOutput, testing::ValuesIn(kRoutes), RouteCase);
INSTANTIATE_TEST_SUITE_P(Routes, CliNames, testing::ValuesIn(kRoutes), RouteCase);

} // namespace
