// orvandel-cli's output as an unattended run leaves it, on both routes,
// against the instance model: --quiet, progress into a pipe, journald's
// priorities, and the run log of each server's command.

#include "tests/support/datalink_fixture.h"
#include "tests/support/instance_model.h"
#include "tests/support/tds_test_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvandel;
using namespace orvandel::tds;
using namespace orvandel::fixtures;

namespace {

struct Finished {
    int status = -1; // -1: ended by a signal
    QString out, err;
};

std::string Shown(const Finished& f)
{
    return ("status " + QString::number(f.status) + "\nstdout:\n" + f.out + "\nstderr:\n" + f.err).toStdString();
}

ModelDatabase Db(const QString& name, bool mayBackUp = true)
{
    ModelDatabase d;
    d.name = name;
    d.mayBackUp = mayBackUp;
    return d;
}

const Route kRoutes[] = {Route::SqlServerProvider, Route::Msdasql};

template <typename P>
Route RouteOf(const P& param)
{
    if constexpr (std::is_same_v<P, Route>)
        return param;
    else
        return std::get<0>(param);
}

// P: the route, or the route and a case of the test's own table.
template <typename P>
class CliOutput : public testing::TestWithParam<P> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        server_.AddAccount("sa", "pw");
        instance_.Attach(server_);
        udl_ = dir_.filePath("a.udl");
        WriteDataLinkFile(udl_, TestServerInitString(RouteOf(this->GetParam()), server_.Port(), "sa", "pw"));
    }
    const auto& Case() const { return std::get<1>(this->GetParam()); }

    // inChild: runs in the child before the program, for its streams.
    Finished Run(const QStringList& args, const QString& journalStream = {}, std::function<void()> inChild = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("LANGUAGE", "");
        env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        env.insert("XDG_STATE_HOME", dir_.filePath("state"));
        env.remove("JOURNAL_STREAM");
        if (!journalStream.isEmpty())
            env.insert("JOURNAL_STREAM", journalStream);
        process.setProcessEnvironment(env);
        if (inChild)
            process.setChildProcessModifier(std::move(inChild));
        process.start(QStringLiteral(ORVANDEL_CLI_PROGRAM), args + QStringList{"--udl", udl_});
        EXPECT_TRUE(process.waitForStarted(10'000));
        EXPECT_TRUE(process.waitForFinished(120'000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }
    QString LogFolder() const { return dir_.filePath("state/orvandel/log"); }

    QTemporaryDir dir_;
    TdsTestServer server_;
    InstanceModel instance_;
    QString udl_;
};

std::string RouteCase(const testing::TestParamInfo<Route>& info)
{
    return RouteName(info.param);
}

template <typename C>
std::string RouteAndCase(const testing::TestParamInfo<std::tuple<Route, C>>& info)
{
    return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
}

const QStringList kBackup = {"backup", "--folder", "D:\\Wexa"};

// ---- --quiet ----

struct QuietCase {
    const char* name;
    QStringList databases; // --database, in order
    int status;
    QStringList shown;   // each in the output
    QStringList unshown; // none of these
};

const QuietCase kQuiet[] = {
    {"EveryDatabaseDoneSaysNothing", {"Sales", "销售库"}, 0, {}, {}},
    {"ARefusedDatabaseIsAllThatIsSaid", {"Sales", "Locked", "销售库"}, 1,
     {"Locked", "failed", "Locked: server: BACKUP DATABASE permission denied", "a.udl: 2 done, 1 failed"}, {"\nSales ", "\n销售库 "}},
    {"ANameNotOnTheServerIsSaidAlone", {"Sales", "Nowhere"}, 1, {"Nowhere", "not found"}, {"\nSales "}},
};

class Quiet : public CliOutput<std::tuple<Route, QuietCase>> {};

TEST_P(Quiet, PrintsOnlyWhatWasNotDone)
{
    const QuietCase& c = Case();
    instance_.Add(Db("Sales"));
    instance_.Add(Db("Locked", false));
    instance_.Add(Db("销售库"));
    QStringList args = kBackup;
    for (const QString& d : c.databases)
        args << "--database" << d;
    const Finished f = Run(args + QStringList{"--quiet"});
    EXPECT_EQ(f.status, c.status) << Shown(f);
    EXPECT_TRUE(f.err.isEmpty()) << Shown(f);
    if (c.status == 0)
        EXPECT_TRUE(f.out.isEmpty()) << Shown(f);
    for (const QString& s : c.shown)
        EXPECT_TRUE(f.out.contains(s)) << s.toStdString() << "\n" << Shown(f);
    for (const QString& s : c.unshown)
        EXPECT_FALSE(f.out.contains(s)) << s.toStdString() << "\n" << Shown(f);
}

INSTANTIATE_TEST_SUITE_P(Routes, Quiet, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kQuiet)),
                         RouteAndCase<QuietCase>);

// ---- progress into a pipe ----

class PipedProgress : public CliOutput<Route> {};

TEST_P(PipedProgress, IsAtMostALinePerTurnBesideEveryErrorOfTheServer)
{
    constexpr int kDatabases = 60;
    for (int i = 0; i < kDatabases; ++i)
        instance_.Add(Db(QStringLiteral("db%1").arg(i, 2, 10, QLatin1Char('0')), i % 8 != 3));
    const Finished f = Run(kBackup + QStringList{"--all"});
    EXPECT_EQ(f.status, 1) << Shown(f);

    QStringList errors;
    qsizetype turns = 0;
    QString lastTurn;
    for (const ModelMessage& m : instance_.Messages()) {
        if (m.severity > 10)
            errors << m.text;
        if (!m.database.isEmpty() && m.database != lastTurn)
            ++turns, lastTurn = m.database;
    }
    ASSERT_GT(errors.size(), 8) << "the refused databases and tempdb";
    QStringList lines = f.err.split(u'\n', Qt::SkipEmptyParts);
    // Every error in the order the server sent it, each on a line of its own.
    qsizetype at = 0, errorLines = 0;
    for (const QString& e : errors) {
        while (at < lines.size() && !lines[at].contains(e))
            ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << e.toStdString() << "\n" << Shown(f);
        ++at, ++errorLines;
    }
    EXPECT_LE(lines.size() - errorLines, turns + 1) << "a line per turn at most, and the end\n" << Shown(f);
    EXPECT_FALSE(f.err.contains("percent processed")) << "the server's percentages are the run log's\n" << Shown(f);
}

INSTANTIATE_TEST_SUITE_P(Routes, PipedProgress, testing::ValuesIn(kRoutes), RouteCase);

// ---- journald ----

struct JournalCase {
    const char* name;
    bool stdoutToo;    // standard output is the same stream as standard error
    bool namesStream;  // JOURNAL_STREAM names it (else another file)
};

const JournalCase kJournal[] = {
    {"StandardErrorAlone", false, true},
    {"BothStreams", true, true},
    {"AnotherStreamNamed", true, false},
};

QString DeviceAndInode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

QString ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class Journal : public CliOutput<std::tuple<Route, JournalCase>> {};

TEST_P(Journal, EveryLineCarriesItsPriorityOnTheJournalsStreamsAlone)
{
    const JournalCase& c = Case();
    instance_.Add(Db("Sales"));
    instance_.Add(Db("Locked", false));
    const QString journalFile = dir_.filePath("journal"), outFile = dir_.filePath("out"),
                  otherFile = dir_.filePath("other");
    for (const QString& p : {journalFile, outFile, otherFile}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QByteArray journalPath = QFile::encodeName(journalFile), outPath = QFile::encodeName(outFile);
    const bool stdoutToo = c.stdoutToo;
    const Finished f = Run(kBackup + QStringList{"--database", "Sales", "--database", "Locked"},
                           DeviceAndInode(c.namesStream ? journalFile : otherFile), [=] {
                               const int j = ::open(journalPath.constData(), O_WRONLY | O_APPEND);
                               const int o = stdoutToo ? j : ::open(outPath.constData(), O_WRONLY | O_APPEND);
                               ::dup2(j, STDERR_FILENO);
                               ::dup2(o, STDOUT_FILENO);
                           });
    EXPECT_EQ(f.status, 1) << Shown(f);
    const QString journal = ReadAll(journalFile), out = ReadAll(outFile);
    const std::string shown = "journal:\n" + journal.toStdString() + "\nout:\n" + out.toStdString();
    const QStringList lines = journal.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << shown;
    static const QRegularExpression prefixed("^<[346]>");
    for (const QString& line : lines) {
        if (c.namesStream)
            EXPECT_TRUE(line.contains(prefixed)) << line.toStdString() << "\n" << shown;
        else
            EXPECT_FALSE(line.startsWith(u'<')) << line.toStdString() << "\n" << shown;
    }
    if (!c.namesStream)
        return;
    // The server's error, the failed database and the failed server: errors.
    EXPECT_TRUE(journal.contains(QRegularExpression("(^|\n)<3>[^\n]*a\\.udl: Error 262: [^\n]*'Locked'"))) << shown;
    EXPECT_TRUE(journal.contains(QRegularExpression("(^|\n)<6>[^\n]*a\\.udl: [^\n]*[0-9]/2"))) << "progress: info\n" << shown;
    const QString report = c.stdoutToo ? journal : out;
    const auto row = [&](int priority, const char* cells) {
        return QRegularExpression((c.stdoutToo ? QStringLiteral("\n<%1>").arg(priority) : QStringLiteral("\n"))
                                  + QString::fromUtf8(cells));
    };
    EXPECT_TRUE(report.contains(row(3, "Locked +failed"))) << shown;
    EXPECT_TRUE(report.contains(row(6, "Sales +done"))) << shown;
    EXPECT_TRUE(report.contains(QRegularExpression((c.stdoutToo ? "\n<3>" : "\n") + QString("[^\n]*a\\.udl: 1 done, 1 failed"))))
        << shown;
}

INSTANTIATE_TEST_SUITE_P(Routes, Journal, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kJournal)),
                         RouteAndCase<JournalCase>);

// ---- the run log ----

struct LogCase {
    const char* name;
    bool json;
};

const LogCase kLog[] = {{"NamedInTheText", false}, {"NamedInTheJson", true}};

class RunLogFile : public CliOutput<std::tuple<Route, LogCase>> {};

TEST_P(RunLogFile, HoldsEveryWordOfTheServerAndTheOutcome)
{
    instance_.Add(Db("Sales"));
    instance_.Add(Db("Locked", false));
    QStringList args = kBackup + QStringList{"--database", "Sales", "--database", "Locked"};
    if (Case().json)
        args << "--format" << "json";
    const Finished f = Run(args);
    EXPECT_EQ(f.status, 1) << Shown(f);
    QString path;
    if (Case().json) {
        path = QJsonDocument::fromJson(f.out.toUtf8()).object()["servers"][0]["logFile"].toString();
    } else {
        const QRegularExpressionMatch m = QRegularExpression("\nRun log: ([^\n]+)\n").match(f.out);
        ASSERT_TRUE(m.hasMatch()) << Shown(f);
        path = m.captured(1);
    }
    const QStringList logs = QDir(LogFolder()).entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << Shown(f);
    EXPECT_EQ(path, QDir(LogFolder()).filePath(logs[0])) << Shown(f);
    EXPECT_TRUE(logs[0].endsWith("-backup.log")) << logs[0].toStdString();
    const QString log = ReadAll(path);
    qsizetype at = 0;
    for (const ModelMessage& m : instance_.Messages()) {
        at = log.indexOf(m.text, at);
        ASSERT_GE(at, 0) << "missing or out of order: " << m.text.toStdString() << "\n" << log.toStdString();
    }
    EXPECT_TRUE(log.contains("percent processed")) << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression("a\\.udl: 1 done, 1 failed, 0 unknown, 0 cancelled; exit status 1\\.")))
        << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Routes, RunLogFile, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kLog)),
                         RouteAndCase<LogCase>);

class ListingLog : public CliOutput<Route> {};

TEST_P(ListingLog, IsNoneAndNamedNowhere)
{
    const Finished f = Run({"list", "--format", "json"});
    EXPECT_EQ(f.status, 0) << Shown(f);
    EXPECT_TRUE(QJsonDocument::fromJson(f.out.toUtf8()).object()["servers"][0]["logFile"].isNull()) << Shown(f);
    EXPECT_TRUE(QDir(LogFolder()).entryList({"*.log"}, QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Routes, ListingLog, testing::ValuesIn(kRoutes), RouteCase);

} // namespace
