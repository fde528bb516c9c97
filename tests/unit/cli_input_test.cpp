// orvandel-cli's input and output as an operator meets them.

#include "batches/name_list.h"
#include "cli/bounded_file.h"
#include "cli/connection_failure.h"
#include "cli/job_file.h"
#include "cli/options.h"
#include "cli/output_stream.h"
#include "cli/selection.h"
#include "commands/listing.h"
#include "cli/signal_watch.h"
#include "cli/terminal_text.h"
#include "dataaccess/errors.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvandel;
using namespace orvandel::cli;
using namespace std::chrono_literals;

namespace {

QStringList Args(const char* line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

template <typename T>
std::string CaseName(const testing::TestParamInfo<T>& info)
{
    return info.param.name;
}

// ---- globs ----

struct GlobCase {
    const char* name;
    const char* pattern;
    const char* text;
    NameComparison comparison;
    bool matches;
};

constexpr auto CS = NameComparison::CaseSensitive;
constexpr auto CI = NameComparison::CaseInsensitive;

const GlobCase kGlobs[] = {
    {"EmojiIsOneCharacter", "?", "😀", CS, true},
    {"EmojiLiteral", "db😀*", "db😀2024", CS, true},
    {"EmojiNotAnother", "db😀", "db😁", CS, false},
    {"ExtensionBCharacterInASet", "[𠀀𠀁]x", "𠀁x", CS, true},
    {"ExtensionBRange", "[𠀀-𠀂]", "𠀁", CS, true},
    {"ExtensionBOutOfRange", "[𠀀-𠀂]", "𠀃", CS, false},
    {"TwoQuestionMarksAreNotOneEmoji", "??", "😀", CS, false},
    {"DigitClass", "log[[:digit:]][[:digit:]]", "log42", CS, true},
    {"DigitClassRefusesLetters", "log[[:digit:]]", "logx", CS, false},
    {"NegatedDigitClass", "x[![:digit:]]", "x7", CS, false},
    {"AlphaClassTakesChinese", "[[:alpha:]]库", "销库", CS, true},
    {"ClassBesideARange", "[[:digit:]a-c]", "b", CS, true},
    {"SpaceClass", "a[[:space:]]b", "a b", CS, true},
    {"UnknownClassMatchesNothing", "[[:bogus:]]", "a", CS, false},
    {"UpperClassCaseSensitive", "[[:upper:]]x", "ax", CS, false},
    {"UpperClassUnderCaseInsensitive", "[[:upper:]]x", "ax", CI, true},
    {"CaretNegates", "[^ab]", "c", CS, true},
    {"BracketFirstIsLiteral", "[]a]", "]", CS, true},
    {"UnclosedBracketIsItself", "a[b", "a[b", CS, true},
    {"EscapedStar", "a\\*", "ab", CS, false},
    {"StarsBacktrack", "*a*b*c", "xxaxxbxxc", CS, true},
    {"StarsBacktrackAndFail", "*a*b*c", "xxaxxcxxb", CS, false},
    {"CaseSensitiveRefuses", "SCRATCH*", "scratch1", CS, false},
    {"CaseInsensitiveTakes", "SCRATCH*", "scratch1", CI, true},
    {"CaseInsensitiveRange", "[A-C]x", "bx", CI, true},
    {"CaseInsensitiveGreek", "ΣΟΦΊΑ", "σοφία", CI, true},
    {"CaseInsensitiveKeepsAccents", "cafe", "café", CI, false},
};

class Globs : public testing::TestWithParam<GlobCase> {};

TEST_P(Globs, MatchByCodePoint)
{
    const GlobCase& c = GetParam();
    EXPECT_EQ(GlobMatches(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text), c.comparison), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Patterns, Globs, testing::ValuesIn(kGlobs), CaseName<GlobCase>);

// ---- the server's comparison ----

struct CollationCase {
    const char* name;
    const char* collation;
    NameComparison comparison;
};

// caseInsensitive, accentInsensitive, kanaInsensitive, widthInsensitive.
const CollationCase kCollations[] = {
    {"ChineseDefault", "Chinese_PRC_CI_AS", CI},
    {"LatinDefault", "SQL_Latin1_General_CP1_CI_AS", CI},
    {"CaseSensitive", "Latin1_General_CS_AS", {false, false, true, true}},
    {"CaseSensitiveUtf8", "Latin1_General_100_CS_AS_SC_UTF8", {false, false, true, true}},
    {"AccentInsensitive", "Latin1_General_CI_AI", {true, true, true, true}},
    {"KanaAndWidthSensitive", "Japanese_XJIS_140_CI_AS_KS_WS", {true, false, false, false}},
    {"WidthSensitive", "Japanese_CI_AS_WS", {true, false, true, false}},
    {"Binary", "Latin1_General_BIN", CS},
    {"BinaryCodePoint", "Latin1_General_100_BIN2", CS},
    {"BinaryUtf8", "Latin1_General_100_BIN2_UTF8", CS},
    {"UnknownIsTheDefault", "", CI},
};

class Collations : public testing::TestWithParam<CollationCase> {};

TEST_P(Collations, DecideHowNamesCompare)
{
    EXPECT_EQ(ComparisonOfCollation(QString::fromUtf8(GetParam().collation)), GetParam().comparison);
}

INSTANTIATE_TEST_SUITE_P(Names, Collations, testing::ValuesIn(kCollations), CaseName<CollationCase>);

struct ChoiceCase {
    const char* name;
    QStringList databases;
    QStringList excludes;
    bool all;
    NameComparison comparison;
    QStringList checked;
    QStringList notFound;
};

const DatabaseList kListing{{"master", "Sales", "scratch1", "SCRATCH2", "Ünïcode", "😀db"}};

const ChoiceCase kChoices[] = {
    {"NamedInAnotherCase", {"sales"}, {}, false, CI, {"Sales"}, {}},
    {"NamedInAnotherCaseCaseSensitive", {"sales"}, {}, false, CS, {}, {"sales"}},
    {"NamedTwiceInTwoCasesSentOnce", {"sales", "SALES"}, {}, false, CI, {"Sales"}, {}},
    {"NamedUpperCaseNonAscii", {"ÜNÏCODE"}, {}, false, CI, {"Ünïcode"}, {}},
    {"ExcludeInAnotherCase", {}, {"SCRATCH*"}, true, CI, {"master", "Sales", "Ünïcode", "😀db"}, {}},
    {"ExcludeCaseSensitive", {}, {"SCRATCH*"}, true, CS, {"master", "Sales", "scratch1", "Ünïcode", "😀db"}, {}},
    {"ExcludeAnEmoji", {}, {"😀*"}, true, CI, {"master", "Sales", "scratch1", "SCRATCH2", "Ünïcode"}, {}},
    {"ExcludedNamedIsNotMissing", {"Scratch1"}, {"scratch*"}, false, CI, {}, {}},
};

class Choices : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choices, CompareAsTheServerDoes)
{
    const ChoiceCase& c = GetParam();
    Choice choice;
    choice.databases = c.databases;
    choice.excludes = c.excludes;
    choice.all = c.all;
    const ChosenDatabases chosen = ChooseDatabases(kListing, choice, c.comparison);
    EXPECT_EQ(CheckedNames(chosen.databases), c.checked);
    EXPECT_EQ(chosen.notFound, c.notFound);
}

INSTANTIATE_TEST_SUITE_P(Names, Choices, testing::ValuesIn(kChoices), CaseName<ChoiceCase>);

TEST(Choice, OfAWholeInstanceNamedOneByOneTakesEachOnce)
{
    TextList names;
    QStringList arguments{"backup", "--folder", "/b"};
    for (int i = 0; i < 32767; ++i) {
        const QString name = QStringLiteral("db%1").arg(i);
        names.Append(name);
        arguments << "--database" << name;
    }
    arguments << "--database" << "db7" << "--database" << "DB7";
    const ParsedArguments parsed = ParseArguments(arguments);
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options->choice.databases.size(), 32768) << "db7 once, DB7 as given";
    const ChosenDatabases chosen = ChooseDatabases(DatabaseList(std::move(names)), parsed.options->choice);
    EXPECT_EQ(CheckedNames(chosen.databases).size(), 32767);
    EXPECT_TRUE(chosen.notFound.isEmpty());
}

// ---- the command line and job files ----

struct UsageCase {
    const char* name;
    const char* line;
    const char* said; // in the one-line reason
};

const UsageCase kUsage[] = {
    {"EmptyUdl", "list --udl=", "--udl"},
    {"EmptyUdlBesideAnother", "list --udl a.udl --udl=", "--udl"},
};

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsRefusedWithAReason)
{
    const ParsedArguments parsed = ParseArguments(Args(GetParam().line));
    EXPECT_FALSE(parsed.options);
    EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(GetParam().said))) << parsed.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lines, Usage, testing::ValuesIn(kUsage), CaseName<UsageCase>);

TEST(PrintBatch, TakesTheChoicesThatNeedAListing)
{
    for (const char* line : {"backup --folder /b --all --print-batch", "shrink-log --user-only --print-batch",
                             "shrink-log --database a --exclude b --print-batch"}) {
        const ParsedArguments parsed = ParseArguments(Args(line));
        ASSERT_TRUE(parsed.options) << line << ": " << parsed.error.toStdString();
        EXPECT_TRUE(parsed.options->printBatch);
        EXPECT_TRUE(parsed.options->choice.NeedsListing());
    }
}

struct JobCase {
    const char* name;
    const char* text;
    bool refused;
    QStringList arguments;
};

const JobCase kJobs[] = {
    {"FolderWithoutValue", "backup\n--folder\n--all\n", true, {}},
    {"UdlWithoutValue", "list\n--udl\n", true, {}},
    {"FlagAlone", "backup\n--folder /b\n--all\n", false, {"backup", "--folder", "/b", "--all"}},
    {"ValueAfterEquals", "backup\n--folder=/b c\n--all\n", false, {"backup", "--folder=/b c", "--all"}},
};

class JobFiles : public testing::TestWithParam<JobCase> {};

TEST_P(JobFiles, NeverTakeTheNextLineAsAValue)
{
    const JobCase& c = GetParam();
    const ExpandedArguments e = ExpandJobs({"--job", "j"}, "/j", [&](const QString&) -> std::optional<QString> {
        return QString::fromUtf8(c.text);
    });
    EXPECT_EQ(!e.error.isEmpty(), c.refused) << e.error.toStdString();
    if (!c.refused) {
        EXPECT_EQ(e.arguments, c.arguments);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JobFiles, testing::ValuesIn(kJobs), CaseName<JobCase>);

// ---- bounded reading ----

class BoundedFile : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Write(const char* name, const QByteArray& bytes)
    {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    QString Fifo(const char* name)
    {
        const QString path = dir_.filePath(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(BoundedFile, ReadsASmallFileWhole)
{
    const BoundedRead r = ReadBoundedFile(Write("a", "backup\n--all\n"), 64, [] { return false; });
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(*r.bytes, "backup\n--all\n");
}

TEST_F(BoundedFile, RefusesWhatIsLargerThanItsBound)
{
    EXPECT_EQ(ReadBoundedFile(Write("a", QByteArray(65, 'x')), 64, [] { return false; }).failure,
              BoundedRead::Failure::TooLarge);
    EXPECT_EQ(ReadBoundedFile("/dev/zero", 4096, [] { return false; }).failure, BoundedRead::Failure::TooLarge)
        << "a device that never ends";
    EXPECT_EQ(CheckSmallRegularFile(Write("b", QByteArray(65, 'x')), 64, nullptr), BoundedRead::Failure::TooLarge);
}

TEST_F(BoundedFile, GivesUpAFifoNoOneWritesToWhenStopped)
{
    const QString fifo = Fifo("f");
    std::atomic<int> asked{0};
    // Stopped on the third question: it was asked, and waited, more than once.
    const BoundedRead r = ReadBoundedFile(fifo, 64, [&] { return ++asked >= 3; });
    EXPECT_EQ(r.failure, BoundedRead::Failure::Cancelled);
    EXPECT_FALSE(r.bytes);
    EXPECT_GE(asked.load(), 3);
}

TEST_F(BoundedFile, ReadsAFifoOnceItsWriterIsDone)
{
    const QString fifo = Fifo("f");
    std::thread writer([&] {
        QFile f(fifo);
        if (f.open(QIODevice::WriteOnly))
            f.write("list\n");
    });
    const BoundedRead r = ReadBoundedFile(fifo, 64, [] { return false; });
    writer.join();
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(*r.bytes, "list\n");
}

TEST_F(BoundedFile, TellsAFifoAndAFolderFromAFile)
{
    EXPECT_EQ(CheckSmallRegularFile(Fifo("f"), 64, nullptr), BoundedRead::Failure::NotRegular);
    EXPECT_EQ(CheckSmallRegularFile(dir_.path(), 64, nullptr), BoundedRead::Failure::NotRegular);
    EXPECT_EQ(CheckSmallRegularFile(Write("a", "x"), 64, nullptr), BoundedRead::Failure::None);
    QString reason;
    EXPECT_EQ(CheckSmallRegularFile(dir_.filePath("missing"), 64, &reason), BoundedRead::Failure::Unreadable);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(ReadBoundedFile(dir_.path(), 64, [] { return false; }).failure, BoundedRead::Failure::Unreadable);
}

// ---- signals ----

struct SignalCase {
    const char* name;
    std::vector<std::pair<int, int>> received; // signal, milliseconds after the first
    std::vector<SignalRule::Action> actions;
};

using A = SignalRule::Action;

const SignalCase kSignals[] = {
    {"Interrupt", {{SIGINT, 0}}, {A::Cancel}},
    {"Terminate", {{SIGTERM, 0}}, {A::Cancel}},
    {"HangUp", {{SIGHUP, 0}}, {A::Cancel}},
    {"TwoInterruptsInOneInstant", {{SIGINT, 0}, {SIGINT, 0}}, {A::Cancel, A::None}},
    {"TwoInterruptsJustApart", {{SIGINT, 0}, {SIGINT, 999}}, {A::Cancel, A::None}},
    {"SecondInterruptASecondLater", {{SIGINT, 0}, {SIGINT, 1000}}, {A::Cancel, A::Abort}},
    {"InterruptAfterATerminate", {{SIGTERM, 0}, {SIGINT, 1500}}, {A::Cancel, A::Abort}},
    {"TerminateAgainNeverAborts", {{SIGTERM, 0}, {SIGTERM, 5000}}, {A::Cancel, A::None}},
    {"HangUpAfterAnInterrupt", {{SIGINT, 0}, {SIGHUP, 5000}}, {A::Cancel, A::None}},
    {"InstantThenLater", {{SIGINT, 0}, {SIGINT, 1}, {SIGINT, 2000}}, {A::Cancel, A::None, A::Abort}},
    {"OtherSignal", {{SIGUSR1, 0}, {SIGINT, 10}}, {A::None, A::Cancel}},
};

class Signals : public testing::TestWithParam<SignalCase> {};

TEST_P(Signals, CancelOnceAndAbortOnlyOnALaterInterrupt)
{
    const SignalCase& c = GetParam();
    SignalRule rule;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    std::vector<SignalRule::Action> actions;
    for (auto [signal, ms] : c.received)
        actions.push_back(rule.Take(signal, start + std::chrono::milliseconds(ms)));
    EXPECT_EQ(actions, c.actions);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Signals, testing::ValuesIn(kSignals), CaseName<SignalCase>);

// ---- escaped text ----

struct EscapeCase {
    const char* name;
    QString text;
    QString shown;
};

const EscapeCase kEscapes[] = {
    {"Plain", "销售库", "销售库"},
    {"Newline", "a\nb", "a\\nb"},
    {"CarriageReturn", "done\rfailed", "done\\rfailed"},
    {"Tab", "a\tb", "a\\tb"},
    {"Escape", "\x1b[2J", "\\e[2J"},
    {"Osc52", "\x1b]52;c;ZXZpbA==\a", "\\e]52;c;ZXZpbA==\\x07"},
    {"Delete", "a\x7f", "a\\x7F"},
    {"C1Csi", QString(QChar(0x9b)) + "31m", "\\u{009B}31m"},
    {"RightToLeftOverride", QString(QChar(0x202e)) + "gpj", "\\u{202E}gpj"},
    {"LineSeparator", QString("a") + QChar(0x2028) + "b", "a\\u{2028}b"},
    {"WindowsPathStays", "D:\\Wexa\\销售库.bak", "D:\\Wexa\\销售库.bak"},
    {"PathWithoutControlsStays", "D:\\new\\x.bak", "D:\\new\\x.bak"},
    {"BackslashBeforeAnEscapeLetterDoubledBesideAControl", "D:\\new\n", "D:\\\\new\\n"},
    {"DoubledBackslashDoubledAgainBesideAControl", "a\\\\b\t", "a\\\\\\b\\t"},
    {"OutsideTheBmpStays", "😀\n", "😀\\n"},
};

class Escapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, ShowControlsAsEscapes)
{
    EXPECT_EQ(EscapeControls(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, Escapes, testing::ValuesIn(kEscapes), CaseName<EscapeCase>);

// ---- output errors ----

TEST(Output, AFullDeviceIsAFailureWithItsReason)
{
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    OutputStream out(full, "standard output");
    out.Write("x", OutputStream::Flush::Later);
    EXPECT_FALSE(out.Finish());
    EXPECT_TRUE(out.Failed());
    EXPECT_TRUE(out.Reason().contains("standard output")) << out.Reason().toStdString();
    EXPECT_FALSE(out.Write("more")) << "nothing after the first failure";
    std::fclose(full);
}

TEST(Output, AClosedPipeIsAFailureNotTheEnd)
{
    // SIGPIPE ignored as the program ignores it, for this test only.
    struct IgnorePipe {
        void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~IgnorePipe() { std::signal(SIGPIPE, before); }
    } ignore;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::FILE* w = ::fdopen(fds[1], "w");
    OutputStream out(w, "standard error");
    EXPECT_FALSE(out.Write("line\n"));
    EXPECT_TRUE(out.Failed());
    std::fclose(w);
}

TEST(Output, AWritableFileSucceeds)
{
    std::FILE* null = std::fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    OutputStream out(null, "standard output");
    EXPECT_TRUE(out.Write("x"));
    EXPECT_TRUE(out.Finish());
    EXPECT_TRUE(out.Reason().isEmpty());
    std::fclose(null);
}

// ---- which failures never reached a server ----

struct ReachCase {
    const char* name;
    const char* sqlState;
    bool login;
    bool beforeSending;
    bool never;
};

const ReachCase kReach[] = {
    {"RefusedLogin", "28000", true, true, true},
    {"UndefinedDataSource", "IM002", false, true, true},
    {"UndefinedDataSourceAsTheDataLayerSaysIt", "IM002", false, false, true},
    {"DriverNotLoaded", "IM003", false, true, true},
    {"NoConnection", "08001", false, true, true},
    {"LinkLostMidStatement", "08S01", false, false, false},
    {"SyntaxError", "42000", false, false, false},
    {"ServerErrorBeforeAnyRow", "42000", false, true, false},
};

class Reach : public testing::TestWithParam<ReachCase> {};

TEST_P(Reach, DecidesStatusThree)
{
    const ReachCase& c = GetParam();
    FailureKind kind;
    kind.login = c.login;
    kind.beforeSending = c.beforeSending;
    DiagRecord record;
    record.sqlState = QString::fromLatin1(c.sqlState);
    record.message = QStringLiteral("x");
    const DataAccessError e("x", {record}, kind);
    EXPECT_EQ(NeverReachedServer(e), c.never);
}

INSTANTIATE_TEST_SUITE_P(Failures, Reach, testing::ValuesIn(kReach), CaseName<ReachCase>);

} // namespace
