// orvandel-cli's output where no one watches: progress into a pipe, read on
// a fake clock; the journal's stream and priorities, from a fake
// environment; --quiet's text; the run logs of a run.

#include "cli/journal_stream.h"
#include "cli/progress_output.h"
#include "cli/report_format.h"
#include "cli/run_logs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvandel;
using namespace orvandel::cli;

namespace {

DiagRecord Message(qint32 number, const char* text, bool error)
{
    DiagRecord r;
    r.sqlState = QString::fromLatin1(error ? "42000" : "01000");
    r.nativeError = number;
    r.severity = error ? 16 : 0;
    r.message = QString::fromUtf8(text);
    r.error = error;
    return r;
}

// ---- progress off a terminal ----

// One thing a server's command tells its listener, after the clock moved.
struct Step {
    qint64 afterMs;
    int server; // 0: a.udl, 1: b.udl
    ProgressStatus status; // used when message is null
    const char* message = nullptr;
    bool error = false;
};

struct ThrottleCase {
    const char* name;
    std::vector<Step> steps;
    bool journal;
    const char* written;
};

const ThrottleCase kThrottle[] = {
    {"TurnsWithinASecondShareALine",
     {{0, 0, {"db1", 0, 0, 4}}, {300, 0, {"db2", 0, 1, 4}}, {300, 0, {"db3", 0, 2, 4}}, {500, 0, {"db4", 0, 3, 4}}},
     false, "a.udl: db1 1/4 0% (0:00)\na.udl: db4 4/4 0% (0:01)\n"},
    {"ALongTurnSaysItIsStillWorkingEveryTenSeconds",
     {{0, 0, {"db1", 0, 0, 2}}, {5'000, 0, {"db1", 30, 0, 2}}, {5'000, 0, {"db1", 60, 0, 2}},
      {9'999, 0, {"db1", 80, 0, 2}}, {1, 0, {"db1", 90, 0, 2}}},
     false, "a.udl: db1 1/2 0% (0:00)\na.udl: still working on db1, 60% (0:10)\n"
            "a.udl: still working on db1, 90% (0:20)\n"},
    {"AShrinkWithoutPercentagesStillSaysSo",
     {{0, 0, {"Sales", -1, 0, 1}}, {12'000, 0, {"Sales", -1, 0, 1}}},
     false, "a.udl: Sales 1/1 (0:00)\na.udl: still working on Sales (0:12)\n"},
    {"TheEndIsSaidAtOnce",
     {{0, 0, {"db1", 0, 0, 1}}, {10, 0, {"", -1, 1, 1}}},
     false, "a.udl: db1 1/1 0% (0:00)\na.udl: 1/1 1 done (0:00)\n"},
    {"EveryErrorIsWrittenInItsPlaceAndNoOtherMessage",
     {{0, 0, {"db1", 0, 0, 2}}, {1, 0, {}, "10 percent processed.", false},
      {1, 0, {}, "Cannot open backup device 'D:\\x.bak'.", true},
      {1, 0, {}, "BACKUP DATABASE is terminating abnormally.", true}, {1, 0, {"db2", 0, 1, 2}},
      {1, 0, {}, "Processed 328 pages for database 'db2'.", false}},
     false,
     "a.udl: db1 1/2 0% (0:00)\na.udl: 错误 1：Cannot open backup device 'D:\\x.bak'. (0:00)\n"
     "a.udl: 错误 1：BACKUP DATABASE is terminating abnormally. (0:00)\n"},
    {"EachServerKeepsItsOwnPace",
     {{0, 0, {"db1", 0, 0, 2}}, {0, 1, {"x1", 0, 0, 2}}, {200, 1, {"x2", 0, 1, 2}}, {900, 0, {"db2", 0, 1, 2}}},
     false, "a.udl: db1 1/2 0% (0:00)\nb.udl: x1 1/2 0% (0:00)\na.udl: db2 2/2 0% (0:01)\n"},
    {"UnderTheJournalEachLineCarriesItsPriority",
     {{0, 0, {"db1", 0, 0, 1}}, {1, 0, {}, "Cannot open backup device 'D:\\x.bak'.", true}, {1, 0, {"", -1, 1, 1}}},
     true,
     "<6>a.udl: db1 1/1 0% (0:00)\n<3>a.udl: 错误 1：Cannot open backup device 'D:\\x.bak'. (0:00)\n"
     "<6>a.udl: 1/1 1 done (0:00)\n"},
    {"AServersControlCharactersAreShownEscaped",
     {{0, 0, {"db\x1b]52;c;x\x07", 0, 0, 1}}},
     false, "a.udl: db\\e]52;c;x\\x07 1/1 0% (0:00)\n"},
};

class Throttle : public testing::TestWithParam<ThrottleCase> {};

TEST_P(Throttle, WritesWhatAnUnattendedReaderNeeds)
{
    const ThrottleCase& c = GetParam();
    QString written;
    qint64 now = 50'000;
    auto out = std::make_unique<ProgressOutput>([&](const QByteArray& b) { written += QString::fromUtf8(b); }, false,
                                                [&] { return now; }, c.journal);
    std::vector<std::unique_ptr<CommandListener>> servers;
    servers.push_back(out->ForServer("a.udl"));
    servers.push_back(out->ForServer("b.udl"));
    for (const Step& s : c.steps) {
        now += s.afterMs;
        if (s.message)
            servers[std::size_t(s.server)]->Line(Message(1, s.message, s.error));
        else
            servers[std::size_t(s.server)]->Status(s.status);
    }
    servers.clear();
    out.reset();
    EXPECT_EQ(written.toStdString(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Steps, Throttle, testing::ValuesIn(kThrottle),
                         [](const testing::TestParamInfo<ThrottleCase>& info) { return info.param.name; });

TEST(ThrottleAtScale, AWholeInstancesBackupInAFewSecondsIsAFewLines)
{
    // 32,767 turns of twelve messages each, a turn every 0.1 ms.
    int lines = 0;
    qint64 nowUs = 0;
    ProgressOutput out([&](const QByteArray& b) { lines += int(b.count('\n')); }, false,
                       [&] { return nowUs / 1000; });
    auto listener = out.ForServer("a.udl");
    constexpr int kTurns = 32'767;
    for (int i = 0; i < kTurns; ++i) {
        for (int p = 0; p <= 100; p += 10) {
            listener->Status({QStringLiteral("db%1").arg(i), p, i, kTurns});
            nowUs += 9;
        }
    }
    listener->Status({QString(), -1, kTurns, kTurns});
    // 3.3 s of turns: a line a second, the first and the end.
    EXPECT_LE(lines, 6);
    EXPECT_GE(lines, 4);
}

// ---- journald's stream ----

struct StreamCase {
    const char* name;
    const char* value;
    quint64 device, inode;
    bool names;
};

const StreamCase kStreams[] = {
    {"TheSameDeviceAndInode", "2049:131074", 2049, 131074, true},
    {"AnotherInode", "2049:131075", 2049, 131074, false},
    {"AnotherDevice", "2050:131074", 2049, 131074, false},
    {"Empty", "", 0, 0, false},
    {"NoColon", "2049131074", 2049, 131074, false},
    {"NoDevice", ":131074", 0, 131074, false},
    {"NotDecimal", "0x801:131074", 2049, 131074, false},
    {"ASpace", " 2049:131074", 2049, 131074, false},
    {"ThirdField", "2049:131074:1", 2049, 131074, false},
    {"TooLarge", "18446744073709551616:1", 0, 1, false},
    {"TheLargest", "18446744073709551615:1", 18446744073709551615ull, 1, true},
};

class JournalStreamValue : public testing::TestWithParam<StreamCase> {};

TEST_P(JournalStreamValue, NamesOnlyItsOwnStream)
{
    const StreamCase& c = GetParam();
    EXPECT_EQ(NamesStream(QByteArrayView(c.value), c.device, c.inode), c.names);
}

INSTANTIATE_TEST_SUITE_P(Values, JournalStreamValue, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(JournalStreamOfAFile, IsTheOneItsDeviceAndInodeName)
{
    QTemporaryFile mine, other;
    ASSERT_TRUE(mine.open());
    ASSERT_TRUE(other.open());
    struct stat st {};
    ASSERT_EQ(::fstat(mine.handle(), &st), 0);
    const QByteArray value = QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    EXPECT_TRUE(IsJournalStream(mine.handle(), value));
    EXPECT_FALSE(IsJournalStream(other.handle(), value));
    EXPECT_FALSE(IsJournalStream(mine.handle(), QByteArray()));
    EXPECT_FALSE(IsJournalStream(-1, value));
}

struct PrefixCase {
    const char* name;
    Priority priority;
    const char* text;
    const char* prefixed;
};

const PrefixCase kPrefixes[] = {
    {"OneLine", Priority::Info, "a.udl: db1 1/2\n", "<6>a.udl: db1 1/2\n"},
    {"EachLineOfABlock", Priority::Error, "Failed:\n  Cannot open\n", "<3>Failed:\n<3>  Cannot open\n"},
    {"ALastLineWithoutItsEnd", Priority::Warning, "cancelled", "<4>cancelled\n"},
    {"AnEmptyLineToo", Priority::Info, "a\n\nb\n", "<6>a\n<6>\n<6>b\n"},
    {"Nothing", Priority::Error, "", ""},
};

class Prefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, StartsEveryLine)
{
    const PrefixCase& c = GetParam();
    EXPECT_EQ(WithPriority(c.priority, QByteArrayView(c.text)).toStdString(), c.prefixed);
}

INSTANTIATE_TEST_SUITE_P(Texts, Prefix, testing::ValuesIn(kPrefixes),
                         [](const testing::TestParamInfo<PrefixCase>& info) { return info.param.name; });

// ---- the report: --quiet and the journal ----

DatabaseOutcome Db(const char* name, Outcome outcome, QStringList errors = {})
{
    DatabaseOutcome d;
    d.name = QString::fromUtf8(name);
    d.outcome = outcome;
    for (const QString& text : errors)
        d.serverErrors.push_back(DiagRecord{.sqlState = {}, .nativeError = 3201, .severity = 16, .message = text, .error = true});
    if (outcome == Outcome::Done) {
        d.file = QStringLiteral("D:\\B\\%1.bak").arg(d.name);
        d.sizeBytes = 1536;
        d.seconds = 0;
    }
    return d;
}

ServerOutcome Server(const char* name, int status, std::vector<DatabaseOutcome> databases, const char* failure = "")
{
    ServerOutcome s;
    s.server = QString::fromUtf8(name);
    s.status = status;
    s.databases = std::move(databases);
    s.failure = QString::fromUtf8(failure);
    s.logFile = QStringLiteral("/state/%1.log").arg(s.server);
    return s;
}

RunSummary Backup(std::vector<ServerOutcome> servers, bool quiet)
{
    RunSummary summary;
    summary.options.command = Command::Backup;
    summary.options.quiet = quiet;
    for (ServerOutcome& s : servers) {
        summary.status = WorstStatus(summary.status, s.status);
        summary.servers.push_back(std::move(s));
    }
    return summary;
}

QString Written(const RunSummary& summary, bool journal)
{
    QByteArray bytes;
    WriteText(summary, [&](QByteArrayView b) { bytes += b; }, journal);
    return QString::fromUtf8(bytes);
}

TEST(QuietText, IsNothingWhenEveryDatabaseWasDone)
{
    const RunSummary summary =
        Backup({Server("a", 0, {Db("Sales", Outcome::Done), Db("销售库", Outcome::Done)}),
                Server("b", 0, {Db("Orders", Outcome::Done)})},
               true);
    EXPECT_EQ(FormatText(summary), QString());
    EXPECT_EQ(Written(summary, false), QString());
    EXPECT_EQ(Written(summary, true), QString());
}

TEST(QuietText, IsOnlyWhatWasNotDone)
{
    const RunSummary summary = Backup(
        {Server("a", 1,
                {Db("Sales", Outcome::Done), Db("Locked", Outcome::Failed, {"BACKUP DATABASE permission denied."}),
                 Db("Late", Outcome::Unknown), Db("Gone", Outcome::NotFound)}),
         Server("b", 0, {Db("Orders", Outcome::Done)}), Server("c", 3, {}, "Login failed for user 'sa'.")},
        true);
    EXPECT_EQ(FormatText(summary).toStdString(),
              "Server a\n"
              "Run log: /state/a.log\n"
              "Database  Result     File  Size  Time  Log chain\n"
              "Locked    failed\n"
              "Late      unknown\n"
              "Gone      not found\n"
              "  Locked: server: BACKUP DATABASE permission denied.\n"
              "\n"
              "Server c\n"
              "Run log: /state/c.log\n"
              "Failed:\n"
              "  Login failed for user 'sa'.\n"
              "\n"
              "a: 1 done, 1 failed, 1 not found, 1 unknown\n"
              "c: Login failed for user 'sa'.\n");
}

TEST(QuietText, NamesAServerThatNeverStarted)
{
    ServerOutcome late = Server("b", 130, {});
    late.started = false;
    const RunSummary summary = Backup({Server("a", 0, {Db("Sales", Outcome::Done)}), late}, true);
    EXPECT_EQ(FormatText(summary).toStdString(), "b: not started, cancelled\n");
}

TEST(JournalText, GivesEachLineThePriorityOfWhatItSays)
{
    const RunSummary summary =
        Backup({Server("a", 1,
                       {Db("Sales", Outcome::Done), Db("Locked", Outcome::Failed, {"permission denied.\nline two"}),
                        Db("Late", Outcome::Unknown), Db("Stopped", Outcome::Cancelled)})},
               false);
    const QString journal = Written(summary, true);
    EXPECT_EQ(journal.toStdString(),
              "<6>Server a\n"
              "<6>Run log: /state/a.log\n"
              "<6>Database  Result     File            Size    Time  Log chain\n"
              "<6>Sales     done       D:\\B\\Sales.bak  1.5 KB  0 s\n"
              "<3>Locked    failed\n"
              "<4>Late      unknown\n"
              "<4>Stopped   cancelled\n"
              "<3>  Locked: server: permission denied.\n"
              "<3>  line two\n"
              "<6>\n"
              "<3>a: 1 done, 1 failed, 1 cancelled, 1 unknown\n");
    // The same text as without the journal, but for the prefixes.
    QString stripped = journal;
    stripped.remove(QRegularExpression("(?m)^<[346]>"));
    EXPECT_EQ(stripped, FormatText(summary));
}

// ---- the run logs ----

class RunLogsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QStringList Files() const { return QDir(dir_.path()).entryList({"*.log"}, QDir::Files, QDir::Name); }
    static QString Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir_;
};

TEST_F(RunLogsTest, HoldEachServersWordsItsOutcomeAndTheOutputsFailure)
{
    RunLogs logs(Command::Backup, 2, dir_.path());
    struct Shown final : CommandListener {
        QStringList lines;
        void Line(const DiagRecord& r) override { lines << r.message; }
        void Status(const ProgressStatus&) override {}
    };
    auto shown = std::make_unique<Shown>();
    Shown* seen = shown.get();
    auto a = logs.For(0, std::move(shown));
    auto b = logs.For(1, nullptr);
    a->Line(Message(3211, "10 percent processed.", false));
    a->Line(Message(3201, "Cannot open backup device 'D:\\x.bak'.", true));
    b->Line(Message(3014, "BACKUP DATABASE successfully processed 329 pages.", false));
    EXPECT_EQ(seen->lines, QStringList({"10 percent processed.", "Cannot open backup device 'D:\\x.bak'."}))
        << "what the log hears is shown too";
    ASSERT_FALSE(a->LogFile().isEmpty());
    ASSERT_NE(a->LogFile(), b->LogFile());

    ServerOutcome outcome = Server("a.udl", 1, {Db("x", Outcome::Failed, {"Cannot open backup device 'D:\\x.bak'."})});
    outcome.logFile.clear();
    logs.Ended(0, outcome);
    EXPECT_EQ(outcome.logFile, a->LogFile()) << "named even where the command did not name it";
    logs.ToEvery("Cannot write to standard output: No space left on device.");
    const QString pathA = a->LogFile(), pathB = b->LogFile();
    logs.Close();
    EXPECT_EQ(Read(pathA).toStdString(), "10 percent processed.\n"
                                         "错误 3201：Cannot open backup device 'D:\\x.bak'.\n"
                                         "a.udl: 0 done, 1 failed, 0 unknown, 0 cancelled; exit status 1.\n"
                                         "x: server: Cannot open backup device 'D:\\x.bak'.\n"
                                         "Cannot write to standard output: No space left on device.\n");
    EXPECT_EQ(Read(pathB).toStdString(), "BACKUP DATABASE successfully processed 329 pages.\n"
                                         "Cannot write to standard output: No space left on device.\n");
    EXPECT_EQ(Files().size(), 2);
}

TEST_F(RunLogsTest, OfAFleetLargerThanTheKeptLogsAreAllKept)
{
    const int servers = RunLog::kKept + 5;
    RunLogs logs(Command::Backup, servers, dir_.path());
    QStringList paths;
    std::vector<std::unique_ptr<CommandListener>> listeners;
    for (int i = 0; i < servers; ++i) {
        listeners.push_back(logs.For(i, nullptr));
        paths << listeners.back()->LogFile();
    }
    for (const QString& path : paths)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_EQ(Files().size(), servers);
    listeners.clear();
    logs.Close();
    // The next run keeps the window's number again.
    RunLogs next(Command::Backup, 1, dir_.path());
    next.For(0, nullptr);
    EXPECT_EQ(Files().size(), RunLog::kKept);
}

TEST_F(RunLogsTest, AListingWritesNone)
{
    RunLogs logs(Command::List, 1, dir_.path());
    auto listener = logs.For(0, nullptr);
    listener->Line(Message(5701, "Changed database context to 'master'.", false));
    EXPECT_TRUE(listener->LogFile().isEmpty());
    logs.Close();
    EXPECT_TRUE(Files().isEmpty());
}

} // namespace
