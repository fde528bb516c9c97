// orvandel-cli's time limit and exact names, without a server: the forms
// --timeout takes, a run's cancel against each server's own, and the bytes of
// arguments and job files read as they were written.

#include "cli/arguments.h"
#include "cli/job_file.h"
#include "cli/options.h"
#include "cli/report_format.h"
#include "cli/server_run.h"
#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::cli;

namespace {

// ---- --timeout ----

struct DurationCase {
    const char* name;
    const char* text;
    int seconds;           // 0: refused
    const char* canonical; // DurationText(seconds)
};

const DurationCase kDurations[] = {
    {"BareSeconds", "90", 90, "1m30s"},
    {"Seconds", "45s", 45, "45s"},
    {"Minutes", "15m", 900, "15m"},
    {"Hours", "2h", 7200, "2h"},
    {"HoursAndMinutes", "1h30m", 5400, "1h30m"},
    {"AllThree", "1h0m5s", 3605, "1h5s"},
    {"MinutesPastAnHour", "90m", 5400, "1h30m"},
    {"Zero", "0", 0, ""},
    {"ZeroInUnits", "0h0m0s", 0, ""},
    {"Empty", "", 0, ""},
    {"Negative", "-5", 0, ""},
    {"Fraction", "1.5h", 0, ""},
    {"UnitsOutOfOrder", "30m1h", 0, ""},
    {"UnknownUnit", "2d", 0, ""},
    {"Spaces", "1h 30m", 0, ""},
    {"UnitAlone", "h", 0, ""},
    {"PastAnInt", "2147483648", 0, ""},
    {"HoursPastAnInt", "600000h", 0, ""},
    {"LargestInt", "2147483647", 2147483647, "596523h14m7s"},
    {"FullWidthDigits", "\xEF\xBC\x99\xEF\xBC\x90", 0, ""},
};

class Durations : public testing::TestWithParam<DurationCase> {};

TEST_P(Durations, ReadAsTheManualSaysAndWordedShortest)
{
    const DurationCase& c = GetParam();
    const std::optional<int> seconds = ParseDuration(QString::fromUtf8(c.text));
    if (c.seconds == 0) {
        EXPECT_FALSE(seconds.has_value()) << *seconds;
        const ParsedArguments parsed = ParseArguments({"list", "--timeout", QString::fromUtf8(c.text)});
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_TRUE(parsed.error.contains("--timeout")) << parsed.error.toStdString();
        return;
    }
    ASSERT_TRUE(seconds.has_value());
    EXPECT_EQ(*seconds, c.seconds);
    EXPECT_EQ(DurationText(*seconds), c.canonical);
    EXPECT_EQ(ParseDuration(DurationText(*seconds)), seconds) << "the words read back as the same limit";
    const ParsedArguments parsed = ParseArguments({"list", "--timeout", QString::fromUtf8(c.text)});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options->timeoutSeconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Forms, Durations, testing::ValuesIn(kDurations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Timeout, GivenTwiceTheTighterHoldsHasNoLimitUnlessGivenAndTakesItsValueInAJobFile)
{
    EXPECT_EQ(ParseArguments({"list", "--timeout", "2m", "--timeout", "1m"}).options->timeoutSeconds, 60);
    EXPECT_EQ(ParseArguments({"list", "--timeout", "1m", "--timeout", "2h"}).options->timeoutSeconds, 60);
    EXPECT_FALSE(ParseArguments({"list", "--timeout", "1m", "--timeout", "0"}).options.has_value());
    EXPECT_EQ(ParseArguments({"list"}).options->timeoutSeconds, 0);
    const ExpandedArguments job =
        ExpandJobs({"--job", "nightly"}, "/jobs", [](const QString&) { return QString("list\n--timeout 1h30m\n"); });
    ASSERT_TRUE(job.error.isEmpty()) << job.error.toStdString();
    EXPECT_EQ(ParseArguments(job.arguments).options->timeoutSeconds, 5400);
    const ExpandedArguments bare =
        ExpandJobs({"--job", "nightly"}, "/jobs", [](const QString&) { return QString("list\n--timeout\n"); });
    EXPECT_FALSE(bare.error.isEmpty()) << "the next line is never its value";
}

// ---- a run's cancel and each server's ----

TEST(CancelSwitches, TheRunsCancelReachesEveryServerAServersOwnOnlyIt)
{
    CancelSwitch run;
    CancelSwitch a(run), b(run);
    a.Cancel();
    EXPECT_TRUE(a.Cancelled());
    EXPECT_FALSE(b.Cancelled()) << "one server's time limit is not another's";
    EXPECT_FALSE(run.Cancelled());
    run.Cancel();
    EXPECT_TRUE(b.Cancelled());
    CancelSwitch late(run);
    EXPECT_TRUE(late.Cancelled()) << "a server that starts after the signal starts cancelled";
    EXPECT_FALSE(late.Attach(nullptr));
}

TEST(CancelSwitches, AServerEndedBeforeTheSignalIsNoLongerReached)
{
    CancelSwitch run;
    {
        CancelSwitch ended(run);
    }
    CancelSwitch still(run);
    run.Cancel(); // must not touch the ended one's memory
    EXPECT_TRUE(still.Cancelled());
}

// ---- what a time-out says ----

TEST(TimedOut, IsAFailureInItsOwnWordsAheadOfTheServersAndOneKeyInJson)
{
    ServerOutcome s;
    s.server = "a.udl";
    s.status = kExitCancelled;
    s.failure = "The statement was cancelled.";
    MarkTimedOut(s, 900);
    EXPECT_EQ(s.status, kExitFailed);
    EXPECT_TRUE(s.timedOut);
    EXPECT_EQ(s.failure, "Timed out after 15m; the server's run was cancelled.\nThe statement was cancelled.");

    RunSummary summary;
    summary.options.command = Command::Backup;
    summary.servers = {s};
    const QJsonObject server = QJsonDocument::fromJson(FormatJson(summary)).object()["servers"][0].toObject();
    EXPECT_TRUE(server["timedOut"].toBool());
    EXPECT_TRUE(server["error"].toString().startsWith("Timed out after 15m"));
    EXPECT_EQ(QString::fromUtf8(FormatSummaryText(summary)), "a.udl: Timed out after 15m; the server's run was cancelled.\n");
}

TEST(TimedOut, AServerGivenUpSaysItsRecordsAreUnknown)
{
    const ServerOutcome s = GivenUp("a.udl", 90, false);
    EXPECT_TRUE(s.timedOut);
    EXPECT_EQ(s.status, kExitFailed);
    EXPECT_TRUE(s.failure.startsWith("Timed out after 1m30s")) << s.failure.toStdString();
    EXPECT_TRUE(s.recordsUnreadable.contains("unknown")) << s.recordsUnreadable.toStdString();
    // A signal's cancel that the server did not answer either is still the operator's cancel.
    const ServerOutcome signalled = GivenUp("a.udl", 90, true);
    EXPECT_FALSE(signalled.timedOut);
    EXPECT_EQ(signalled.status, kExitCancelled);
    EXPECT_FALSE(signalled.failure.contains("Timed out")) << signalled.failure.toStdString();
    EXPECT_TRUE(signalled.recordsUnreadable.contains("unknown"));
}

// ---- each server's block as FormatText has it ----

TEST(ServerBlocks, TogetherAreTheWholeTextOfABackup)
{
    RunSummary summary;
    summary.options.command = Command::Backup;
    for (const char* name : {"a.udl", "b.udl"}) {
        ServerOutcome s;
        s.server = name;
        DatabaseOutcome d;
        d.name = "Sales";
        d.outcome = Outcome::Done;
        s.databases.push_back(d);
        summary.servers.push_back(s);
    }
    QByteArray streamed;
    for (const ServerOutcome& s : summary.servers)
        streamed += FormatServerText(summary.options, s, 2, false, 0);
    streamed += FormatSummaryText(summary);
    EXPECT_EQ(QString::fromUtf8(streamed), FormatText(summary));
}

TEST(ServerBlocks, OfAListingOfSeveralServersHaveOneHeaderAndTheColumnOfAllNames)
{
    Options options;
    options.command = Command::List;
    ServerOutcome a, failed;
    a.server = "a.udl";
    a.listing = DatabaseList(TextList{"master", "Sales"});
    failed.server = "longer.udl";
    failed.failure = "Login failed for user 'sa'.";
    const int width = ServerColumnWidth({a.server, failed.server});
    EXPECT_EQ(width, 10);
    const QByteArray header = FormatServerText(options, ServerOutcome{}, 2, true, width);
    EXPECT_EQ(header, "Server      Database\n");
    EXPECT_EQ(FormatServerText(options, a, 2, false, width), "a.udl       master\na.udl       Sales\n");
    EXPECT_EQ(FormatServerText(options, failed, 2, false, width),
              "longer.udl: Failed:\n  Login failed for user 'sa'.\n");
    RunSummary summary;
    summary.options = options;
    summary.servers = {a, failed};
    EXPECT_TRUE(FormatSummaryText(summary).isEmpty()) << "a listing has no summary lines";
}

// ---- names exact ----

struct ArgumentCase {
    const char* name;
    QByteArray bytes;
    QString read; // empty: refused
};

const ArgumentCase kArguments[] = {
    {"Ascii", "Sales", "Sales"},
    {"LeadingBomKept", "\xEF\xBB\xBF" "bom", QString(QChar(0xFEFF)) + "bom"},
    {"TwoBoms", "\xEF\xBB\xBF\xEF\xBB\xBF" "x", QString(QChar(0xFEFF)) + QChar(0xFEFF) + "x"},
    {"Chinese", "\xE9\x94\x80\xE5\x94\xAE\xE5\xBA\x93", QString::fromUtf8("销售库")},
    {"OutsideTheBmp", "\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x80")},
    {"InvalidByte", "b\xFFx", {}},
    {"Truncated", "\xE9\x94", {}},
    {"Overlong", "\xC0\xAF", {}},
    {"Surrogate", "\xED\xA0\x80", {}},
};

class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, AreReadExactOrRefusedByName)
{
    const ArgumentCase& c = GetParam();
    const DecodedArguments d = DecodeArguments({"--database", c.bytes});
    if (c.read.isEmpty()) {
        EXPECT_TRUE(d.arguments.isEmpty());
        EXPECT_TRUE(d.error.contains("Argument 2")) << d.error.toStdString();
        EXPECT_TRUE(d.error.contains(EscapedBytes(c.bytes))) << d.error.toStdString();
        EXPECT_TRUE(d.error.contains("'--database'")) << d.error.toStdString();
        return;
    }
    EXPECT_TRUE(d.error.isEmpty()) << d.error.toStdString();
    ASSERT_EQ(d.arguments.size(), 2);
    EXPECT_EQ(d.arguments[1], c.read);
    // Into a job file's line too: the same name, however it begins.
    QString error;
    const std::optional<QString> job = DecodeJobText("--database " + c.bytes + "\n", &error);
    ASSERT_TRUE(job.has_value()) << error.toStdString();
    EXPECT_EQ(ParseJobFile(*job), (QStringList{"--database", c.read}));
}

INSTANTIATE_TEST_SUITE_P(Bytes, Arguments, testing::ValuesIn(kArguments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EscapedBytes, ShowsWhatCouldNotBeRead)
{
    EXPECT_EQ(EscapedBytes("b\xFFx\n"), "b\\xFFx\\x0A");
}

struct JobTextCase {
    const char* name;
    QByteArray bytes;
    QStringList arguments; // empty: refused
    const char* says;      // the refusal's words
};

const JobTextCase kJobTexts[] = {
    {"BomAtTheStartDropped", "\xEF\xBB\xBF" "list\n", {"list"}, ""},
    {"BomOfANameKept", "list\n--database \xEF\xBB\xBF" "bom\n", {"list", "--database", QString(QChar(0xFEFF)) + "bom"},
     ""},
    {"OnlyTheFilesOwnBomDropped", "\xEF\xBB\xBF\xEF\xBB\xBF" "list\n", {QString(QChar(0xFEFF)) + "list"}, ""},
    {"BomAtALinesStartKept", "list\n\xEF\xBB\xBF--all\n", {"list", QString(QChar(0xFEFF)) + "--all"}, ""},
    {"InvalidOnTheSecondLine", "list\n--database b\xFFx\n", {}, "Line 2 is not UTF-8 text."},
    {"InvalidOnTheFirstLine", "\xFF" "list\n", {}, "Line 1 is not UTF-8 text."},
};

class JobTexts : public testing::TestWithParam<JobTextCase> {};

TEST_P(JobTexts, DropOnlyTheFilesOwnBomAndRefuseWhatIsNotText)
{
    const JobTextCase& c = GetParam();
    QString error;
    const std::optional<QString> text = DecodeJobText(c.bytes, &error);
    if (c.arguments.isEmpty()) {
        EXPECT_FALSE(text.has_value());
        EXPECT_EQ(error, c.says);
        return;
    }
    ASSERT_TRUE(text.has_value()) << error.toStdString();
    EXPECT_EQ(ParseJobFile(*text), c.arguments);
}

INSTANTIATE_TEST_SUITE_P(Files, JobTexts, testing::ValuesIn(kJobTexts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
