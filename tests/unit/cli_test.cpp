// orvandel-cli's units without a server: what a command line asks for, what
// a job file holds, which databases a choice takes, and what is printed.

#include "cli/job_file.h"
#include "cli/options.h"
#include "cli/progress_output.h"
#include "cli/report_format.h"
#include "cli/selection.h"
#include "commands/listing.h"
#include "tests/support/qt_printers.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <functional>
#include <map>

using namespace orvandel;
using namespace orvandel::cli;

namespace {

QStringList Args(const char* line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

// ---- command line ----

struct UsageCase {
    const char* name;
    const char* line;
    const char* reasonHas; // a word of the one-line reason
};

const UsageCase kUsageCases[] = {
    {"UnknownOption", "list --bogus", "bogus"},
    {"MissingValue", "backup --all --folder", "folder"},
    {"NoCommand", "--all", "command"},
    {"UnknownCommand", "restore --all", "restore"},
    {"TwoCommands", "list backup", "backup"},
    {"NothingChosen", "backup --folder /b", "--database"},
    {"ExcludeAloneChoosesNothing", "shrink-log --exclude x*", "--database"},
    {"BackupWithoutFolder", "backup --all", "--folder"},
    {"UnknownKind", "backup --kind incremental --folder /b --all", "incremental"},
    {"KindTwice", "backup --kind full --kind log --folder /b --all", "once"},
    {"KindOnShrink", "shrink-log --kind log --all", "--kind"},
    {"ChoiceOnList", "list --all", "list"},
    {"JobsZero", "list --jobs 0", "--jobs"},
    {"JobsNotANumber", "list --jobs many", "many"},
    {"UnknownFormat", "list --format xml", "xml"},
};

class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, RefuseWithOneLineReason)
{
    const ParsedArguments parsed = ParseArguments(Args(GetParam().line));
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_FALSE(parsed.error.contains(u'\n')) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(GetParam().reasonHas))) << parsed.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lines, UsageErrors, testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Arguments, ReadABackupOfChosenDatabasesOnSeveralServers)
{
    const ParsedArguments parsed = ParseArguments(
        Args("backup --kind diff --folder D:\\B --database b --database a --database b --exclude t* --udl 1.udl "
             "--udl=2.udl --jobs 2 --format json -q"));
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    const Options& o = *parsed.options;
    EXPECT_EQ(o.command, Command::Backup);
    EXPECT_EQ(o.kind, TBackupKind::bkDifferential);
    EXPECT_EQ(o.folder, "D:\\B");
    EXPECT_EQ(o.choice.databases, QStringList({"b", "a"})) << "each name once, in the order given";
    EXPECT_EQ(o.choice.excludes, QStringList({"t*"}));
    EXPECT_EQ(o.udls, QStringList({"1.udl", "2.udl"}));
    EXPECT_EQ(o.jobs, 2);
    EXPECT_EQ(o.format, OutputFormat::Json);
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.printBatch);
}

TEST(Arguments, TakeUserOnlyAsAChoiceAndFullAsTheKind)
{
    const ParsedArguments parsed = ParseArguments(Args("backup --folder /b --user-only"));
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options->kind, TBackupKind::bkFull);
    EXPECT_TRUE(parsed.options->choice.userOnly);
    EXPECT_TRUE(parsed.options->choice.NeedsListing());
}

TEST(Arguments, AnswerHelpAndVersionBeforeAnythingElse)
{
    EXPECT_TRUE(ParseArguments(Args("backup --help")).help) << "before the missing folder and choice";
    EXPECT_TRUE(ParseArguments(Args("--help")).help);
    EXPECT_TRUE(ParseArguments(Args("list --version")).version);
}

// ---- job files ----

TEST(JobFile, HoldsOneArgumentALineWithValuesThatKeepTheirSpaces)
{
    const QString text = QStringLiteral("# nightly\r\n"
                                        "backup\r\n"
                                        "\n"
                                        "  --kind   full\n"
                                        "--folder D:\\Nightly Backups\n"
                                        "--all\n"
                                        "--exclude  test *\n");
    EXPECT_EQ(ParseJobFile(text), QStringList({"backup", "--kind", "full", "--folder", "D:\\Nightly Backups", "--all",
                                               "--exclude", "test *"}));
}

TEST(JobFile, IsFoundByNameInTheJobFolderOrByPath)
{
    EXPECT_EQ(JobFilePath("nightly", "/home/u/.config/orvandel/jobs"), "/home/u/.config/orvandel/jobs/nightly.conf");
    EXPECT_EQ(JobFilePath("./my.conf", "/j"), "./my.conf");
}

class ExpandJobsTest : public testing::Test {
protected:
    ExpandedArguments Expand(const char* line)
    {
        return ExpandJobs(Args(line), QStringLiteral("/j"), [this](const QString& path) -> std::optional<QString> {
            read << path;
            const auto it = files.find(path);
            if (it == files.end())
                return std::nullopt;
            return it->second;
        });
    }
    std::map<QString, QString> files{{"/j/hourly.conf", "backup\n--kind log\n--all\n"},
                                     {"/j/loop.conf", "--job hourly\n"}};
    QStringList read;
};

TEST_F(ExpandJobsTest, PutsTheJobsArgumentsWhereItStands)
{
    const ExpandedArguments e = Expand("--udl a.udl --job hourly --folder /b");
    EXPECT_TRUE(e.error.isEmpty()) << e.error.toStdString();
    EXPECT_EQ(e.arguments, QStringList({"--udl", "a.udl", "backup", "--kind", "log", "--all", "--folder", "/b"}));
    EXPECT_EQ(Expand("--job=hourly").arguments.size(), 4);
}

TEST_F(ExpandJobsTest, RefusesAMissingFileAJobInAJobAndAMissingName)
{
    EXPECT_TRUE(Expand("--job nightly").error.contains("/j/nightly.conf"));
    EXPECT_FALSE(Expand("--job loop").error.isEmpty());
    EXPECT_FALSE(Expand("list --job").error.isEmpty());
    EXPECT_FALSE(Expand("--job=").error.isEmpty());
}

TEST_F(ExpandJobsTest, LeavesWhatFollowsADoubleDashAlone)
{
    EXPECT_EQ(Expand("list -- --job hourly").arguments, QStringList({"list", "--", "--job", "hourly"}));
    EXPECT_TRUE(read.isEmpty());
}

// ---- choosing databases ----

struct GlobCase {
    const char* pattern;
    const char* name;
    bool matches;
};

const GlobCase kGlobCases[] = {
    {"test*", "test_2024", true},   {"test*", "Test", false},    {"*", "a/b", true},
    {"?b", "ab", true},             {"?b", "aab", false},        {"[ab]x", "bx", true},
    {"[!ab]x", "bx", false},        {"[!ab]x", "cx", true},      {"a.b", "axb", false},
    {"a\\*", "a*", true},           {"a\\*", "ab", false},       {"[", "[", true},
    {"销售*", "销售库", true},      {"*log", "catalog", true},   {"(x)+", "(x)+", true},
};

class Glob : public testing::TestWithParam<GlobCase> {};

TEST_P(Glob, MatchesAsAShellDoes)
{
    EXPECT_EQ(GlobMatches(QString::fromUtf8(GetParam().pattern), QString::fromUtf8(GetParam().name)),
              GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Patterns, Glob, testing::ValuesIn(kGlobCases));

QStringList Checked(const ChosenDatabases& c)
{
    return CheckedNames(c.databases);
}

const DatabaseList kListing{{"Sales", "master", "model", "msdb", "tempdb", "test_a", "??", "销售库"}, {6}};

TEST(Choice, KeepsTheListingsOrderAndChecksOnlyWhatWasChosen)
{
    Choice c;
    c.databases = {"销售库", "Sales", "nowhere"};
    const ChosenDatabases chosen = ChooseDatabases(kListing, c);
    ASSERT_EQ(chosen.databases.size(), kListing.size());
    EXPECT_EQ(chosen.databases.Names(), kListing.Names());
    EXPECT_EQ(Checked(chosen), QStringList({"Sales", "销售库"}));
    EXPECT_EQ(chosen.notFound, QStringList({"nowhere"}));
}

TEST(Choice, TakesExactNamesOnlyUnderACaseSensitiveCollation)
{
    Choice c;
    c.databases = {"sales", "Sales "};
    EXPECT_TRUE(Checked(ChooseDatabases(kListing, c, NameComparison::CaseSensitive)).isEmpty());
}

TEST(Choice, UserOnlyAndExcludesNarrowEverything)
{
    Choice c;
    c.userOnly = true;
    EXPECT_EQ(Checked(ChooseDatabases(kListing, c)), QStringList({"Sales", "test_a", "销售库"}));
    c.excludes = {"test*"};
    EXPECT_EQ(Checked(ChooseDatabases(kListing, c)), QStringList({"Sales", "销售库"}));
    c = {};
    c.databases = {"master", "Sales"};
    c.userOnly = true;
    EXPECT_EQ(Checked(ChooseDatabases(kListing, c)), QStringList({"Sales"})) << "the names chosen, narrowed";
    c.all = true;
    c.userOnly = false;
    c.excludes = {"m*", "t*"};
    EXPECT_EQ(Checked(ChooseDatabases(kListing, c)), QStringList({"Sales", "销售库"}));
}

TEST(Choice, NeverChecksANameTheLibraryCouldNotReadAndSaysSo)
{
    Choice c;
    c.all = true;
    ChosenDatabases chosen = ChooseDatabases(kListing, c);
    EXPECT_FALSE(Checked(chosen).contains("??"));
    EXPECT_EQ(chosen.unreadable, QStringList({"??"}));
    EXPECT_NO_THROW(BuildQuotedNameList(CheckListItems(chosen.databases)));
    c = {};
    c.databases = {"??"};
    chosen = ChooseDatabases(kListing, c);
    EXPECT_TRUE(Checked(chosen).isEmpty());
    EXPECT_EQ(chosen.notFound, QStringList({"??"})) << "its text stands for no database of the server";
}

// ---- outcome ----

DiagRecord ServerError(qint32 number, const QString& text)
{
    DiagRecord r;
    r.sqlState = QStringLiteral("42000");
    r.nativeError = number;
    r.severity = 16;
    r.state = 1;
    r.line = 1;
    r.message = text;
    r.error = true;
    return r;
}

RunSummary TwoServers()
{
    RunSummary s;
    s.options.command = Command::Backup;
    s.options.folder = "D:\\B";
    s.status = kExitFailed;
    ServerOutcome a;
    a.server = "a.udl";
    DatabaseOutcome done;
    done.name = "销售库";
    done.outcome = Outcome::Done;
    done.file = "D:\\B\\销售库_FULL.bak";
    done.sizeBytes = 3450880;
    done.seconds = 2;
    DatabaseOutcome failed;
    failed.name = "msdb";
    failed.outcome = Outcome::Failed;
    failed.serverErrors = {ServerError(3201, "Cannot open backup device 'D:\\B\\msdb.bak'."),
                           ServerError(3013, "BACKUP DATABASE is terminating abnormally.")};
    a.databases = {done, failed};
    a.failure = "BACKUP DATABASE is terminating abnormally.";
    a.status = kExitFailed;
    ServerOutcome b;
    b.server = "b.udl";
    b.status = kExitNoConnection;
    b.failure = "Login failed for user 'sa'.";
    s.servers = {a, b};
    return s;
}

TEST(Outcome, AsJsonIsOneDocumentWithEachServerAndDatabase)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(FormatJson(TwoServers()), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["command"].toString(), "backup");
    EXPECT_EQ(root["kind"].toString(), "full");
    EXPECT_EQ(root["exitStatus"].toInt(), 1);
    const QJsonArray servers = root["servers"].toArray();
    ASSERT_EQ(servers.size(), 2);
    const QJsonArray dbs = servers[0].toObject()["databases"].toArray();
    ASSERT_EQ(dbs.size(), 2);
    EXPECT_EQ(dbs[0].toObject()["name"].toString(), "销售库");
    EXPECT_EQ(dbs[0].toObject()["result"].toString(), "done");
    EXPECT_EQ(dbs[0].toObject()["sizeBytes"].toInteger(), 3450880);
    EXPECT_EQ(dbs[1].toObject()["result"].toString(), "failed");
    EXPECT_TRUE(dbs[1].toObject()["file"].isNull());
    EXPECT_EQ(dbs[1].toObject()["serverErrors"].toArray().size(), 2);
    EXPECT_EQ(servers[1].toObject()["exitStatus"].toInt(), 3);
    EXPECT_EQ(servers[1].toObject()["error"].toString(), "Login failed for user 'sa'.");
}

TEST(Outcome, AsTextAlignsTheColumnsByTheirWidthOnATerminal)
{
    const QStringList lines = FormatText(TwoServers()).split(u'\n');
    const qsizetype header = lines.indexOf(QRegularExpression("Database +Result.*"));
    ASSERT_GE(header, 0) << FormatText(TwoServers()).toStdString();
    // "销售库" is six columns wide, "msdb" four: the results start in one column.
    const int column = DisplayWidth(lines[header].left(lines[header].indexOf("Result")));
    EXPECT_EQ(DisplayWidth(lines[header + 1].left(lines[header + 1].indexOf("done"))), column);
    EXPECT_EQ(DisplayWidth(lines[header + 2].left(lines[header + 2].indexOf("failed"))), column);
    EXPECT_TRUE(lines.contains("a.udl: 1 done, 1 failed, BACKUP DATABASE is terminating abnormally."))
        << FormatText(TwoServers()).toStdString();
    EXPECT_TRUE(lines.contains("b.udl: Login failed for user 'sa'.")) << FormatText(TwoServers()).toStdString();
    EXPECT_TRUE(FormatText(TwoServers()).contains("Cannot open backup device 'D:\\B\\msdb.bak'."));
}

TEST(Outcome, ListOfOneServerIsItsNamesOneALine)
{
    RunSummary s;
    s.options.command = Command::List;
    ServerOutcome a;
    a.server = "a.udl";
    a.listing = DatabaseList({"b", "a", "销售库"});
    s.servers = {a};
    EXPECT_EQ(FormatText(s), "b\na\n销售库\n");
}

// Names as a client library may hand them over: wide, outside the BMP, and
// with a lone surrogate, which the text has always encoded as '?'.
ServerOutcome Listed(const QString& server, const QStringList& names)
{
    ServerOutcome out;
    out.server = server;
    out.listing = DatabaseList(TextList(names));
    return out;
}

const QStringList kOddNames = {QStringLiteral("销售库"), QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"),
                               QString::fromUtf8("😀 emoji"), QStringLiteral("ends high") + QChar(0xD83D),
                               QStringLiteral("trailing  ")};

struct WrittenCase {
    const char* name;
    std::function<RunSummary()> summary;
    bool manyBuffers = false; // long enough to be written in more than one
};

const WrittenCase kWrittenCases[] = {
    {"BackupOfTwoServers", TwoServers},
    {"ListOfOneServer",
     [] {
         RunSummary s;
         s.options.command = Command::List;
         s.servers = {Listed("a.udl", kOddNames)};
         return s;
     }},
    {"ListOfTwoServers",
     [] {
         RunSummary s;
         s.options.command = Command::List;
         s.servers = {Listed("a.udl", kOddNames), Listed("b.udl", {"master"})};
         s.servers[1].failure = "Login failed for user 'sa'.";
         return s;
     }},
    // Pieces longer than any buffer: a name of 30,000 characters, a failure's
    // text of 40,000.
    {"PieceLongerThanABuffer",
     [] {
         RunSummary s;
         s.options.command = Command::List;
         s.servers = {Listed("a.udl", {"master", QString(30000, u'y') + QChar(0xDC00), "msdb"})};
         s.servers[0].failure = QString(20000, QChar(0x6570)) + QChar(0xD800) + QString(20000, u'x');
         return s;
     },
     true},
    // Megabytes, written in many buffers, a wide name now and then.
    {"ListOfAWholeInstance",
     [] {
         QStringList names;
         for (int i = 0; i < 32767; ++i)
             names << QStringLiteral("db%1_%2").arg(i).arg(QString(i % 100, i % 7 ? QChar(u'x') : QChar(0x6570)));
         RunSummary s;
         s.options.command = Command::List;
         s.servers = {Listed("a.udl", names)};
         return s;
     },
     true},
    {"BackupOfAWholeInstance",
     [] {
         ServerOutcome a = Listed("a.udl", {});
         for (int i = 0; i < 5000; ++i) {
             DatabaseOutcome d;
             d.name = QStringLiteral("库%1").arg(i) + (i % 500 ? QString() : QString(QChar(0xDC00)));
             d.outcome = i % 3 ? Outcome::Done : Outcome::Failed;
             if (d.outcome == Outcome::Done) {
                 d.file = QStringLiteral("D:\\B\\%1.bak").arg(d.name);
                 d.sizeBytes = 1024LL * i;
                 d.seconds = i % 60;
             } else {
                 d.serverErrors = {ServerError(3201, QStringLiteral("Cannot open backup device '%1'.").arg(d.name))};
             }
             d.chainBroken = i % 11 == 0;
             a.databases.push_back(d);
         }
         RunSummary s;
         s.options.command = Command::Backup;
         s.servers = {a};
         return s;
     },
     true},
};

class WrittenText : public testing::TestWithParam<WrittenCase> {};

TEST_P(WrittenText, IsTheTextAsUtf8WhicheverBuffersItTakes)
{
    const RunSummary summary = GetParam().summary();
    QByteArray written;
    int writes = 0;
    WriteText(summary, [&](QByteArrayView b) {
        written += b;
        ++writes;
    });
    EXPECT_EQ(written, FormatText(summary).toUtf8());
    if (GetParam().manyBuffers) {
        EXPECT_GT(writes, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Summaries, WrittenText, testing::ValuesIn(kWrittenCases),
                         [](const testing::TestParamInfo<WrittenCase>& info) { return info.param.name; });

// A listing is written from the names as read, with no outcome per name. The
// bytes are those the report had when it was made of one outcome per name
// (listed, or unreadable where unconvertible): the literal text where it is
// short, the SHA-256 of the rest.
struct ListedServer {
    QString server;
    QStringList names;
    std::vector<qsizetype> unconvertible;
    QString failure;
    bool started = true;
    int status = kExitSuccess;
};

struct ListingCase {
    const char* name;
    std::function<std::vector<ListedServer>()> servers;
    const char* text; // nullptr: too long to show
    qsizetype textSize;
    const char* textSha256;
    qsizetype jsonSize;
    const char* jsonSha256;
};

QStringList WholeInstance()
{
    QStringList names;
    for (int i = 0; i < 32767; ++i)
        names << QStringLiteral("db%1_%2").arg(i).arg(QString(i % 100, i % 7 ? QChar(u'x') : QChar(0x6570)));
    return names;
}

ListedServer Names(const QString& server, const QStringList& names, std::vector<qsizetype> unconvertible = {})
{
    ListedServer l;
    l.server = server;
    l.names = names;
    l.unconvertible = std::move(unconvertible);
    return l;
}

ListedServer Failed(const QString& server, const QStringList& names, const QString& failure)
{
    ListedServer l = Names(server, names);
    l.failure = failure;
    l.status = kExitNoConnection;
    return l;
}

ListedServer NotStarted(const QString& server)
{
    ListedServer l = Names(server, {});
    l.started = false;
    l.status = kExitCancelled;
    return l;
}

std::vector<qsizetype> Every(qsizetype step)
{
    std::vector<qsizetype> v;
    for (qsizetype i = 0; i < 32767; i += step)
        v.push_back(i);
    return v;
}

const QStringList kOddListing = kOddNames + QStringList{QStringLiteral("caf?")};

const ListingCase kListingCases[] = {
    {"OneServer", [] { return std::vector<ListedServer>{Names("a.udl", {"master", "model", "msdb", "tempdb"})}; },
     "master\nmodel\nmsdb\ntempdb\n", 25, "4958bc619232c3241986a45b64ea62fb3b7448f2a1bcf4d3ec985f3c257ea9a4", 912,
     "837c70949e1f5cddea9999a76200a7443d1f2b0ee59e71ceff3af6ebb81569ef"},
    {"OneServerUnreadableNames", [] { return std::vector<ListedServer>{Names("a.udl", kOddListing, {1, 5})}; },
     "销售库\na?b\n😀 emoji\nends high?\ntrailing  \ncaf?\n", 52,
     "4509a4ae5a10393d17dfa4971cfedd019e5fcc4aea52b4ba9503e98a19898dcf", 1181,
     "9dc6d90b4beffba7dafbd09476de4c91906e9259e6c081c293d226d9f95427bf"},
    {"OneServerEmpty", [] { return std::vector<ListedServer>{Names("a.udl", {})}; }, "", 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 460,
     "199a50e18372a7231912a8741e297d42619213d9e69a3942af200c84e754db36"},
    {"OneServerFailed",
     [] {
         return std::vector<ListedServer>{Failed("a.udl", {}, "Login failed for user 'sa'.\nThe server said more.")};
     },
     "Failed:\n  Login failed for user 'sa'.\n  The server said more.\n", 62,
     "b4406caa840644c40c03e7796602735130319379dda31d7e47abf68be2f45356", 508,
     "d3ff56ac46bbd9f7983c2f30ad4beaa18d538f68e85dfc251fd9a6fad8f8f13e"},
    {"TwoServersOneFailed",
     [] {
         return std::vector<ListedServer>{Names("a.udl", kOddListing, {5}),
                                          Failed("b.udl", {"master"}, "Login failed for user 'sa'.")};
     },
     "Server  Database\na.udl   销售库\na.udl   a?b\na.udl   😀 emoji\na.udl   ends high?\na.udl   trailing\n"
     "a.udl   caf?\nb.udl   master\nb.udl: Failed:\n  Login failed for user 'sa'.\n",
     175, "98aa7634d24f89d40c2e2ebb1ce29b77bf8a1e4397697ca2d993111045948941", 1676,
     "f73cafbdea3326f74a316a7a26302ece7589d0d0195fd7fe7e678095c1250163"},
    {"ThreeServersOneNotStarted",
     [] {
         return std::vector<ListedServer>{Names("a.udl", {"x"}), NotStarted("b.udl"),
                                          Names("c.udl", {"销售库", "y"}, {0})};
     },
     "Server  Database\na.udl   x\nc.udl   销售库\nc.udl   y\n", 55,
     "794305de77cee29f58d6abcdcac9bac860a60d97035e58c1514c8ba72a1d8d08", 1539,
     "b631798bc859f5ca3bf179e565023f5e8de09914abd9876f98c384f23f965f8c"},
    {"WholeInstance", [] { return std::vector<ListedServer>{Names("a.udl", WholeInstance(), Every(1000))}; }, nullptr,
     2367814, "7f5946059b93004ed6dbd6661621c1a9a13443b5a29e87b546191451a2aec701", 5874639,
     "d0ea8040df56f0f6fbd4741af80de6b9253e9e29e220367fc1db4f092db5eeb9"},
    {"WholeInstanceOnTwoServers",
     [] {
         return std::vector<ListedServer>{Names("a.udl", WholeInstance()), Names("b.udl", WholeInstance(), Every(999))};
     },
     nullptr, 5259917, "7eae459cded52a178355c0f604541a706ba4ec3de675fe240fc8f04bc031e5f8", 11748887,
     "9e6b8ea145ad97b01e168f165819962fc7a38ea55eb6b38a4e4c0bfb410c1cab"},
};

RunSummary ListingSummary(const std::vector<ListedServer>& servers, bool quiet)
{
    RunSummary s;
    s.options.command = Command::List;
    s.options.quiet = quiet;
    for (const ListedServer& l : servers) {
        ServerOutcome out;
        out.server = l.server;
        out.listing = DatabaseList(TextList(l.names), l.unconvertible);
        out.failure = l.failure;
        out.started = l.started;
        out.status = l.status;
        s.status = WorstStatus(s.status, l.status);
        s.servers.push_back(std::move(out));
    }
    return s;
}

std::string Sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

void PrintTo(const ListingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListingOutput : public testing::TestWithParam<ListingCase> {};

TEST_P(ListingOutput, IsTheBytesItHasAlwaysBeen)
{
    const ListingCase& c = GetParam();
    const std::vector<ListedServer> servers = c.servers();
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "with progress");
        const RunSummary summary = ListingSummary(servers, quiet);
        QByteArray written;
        WriteText(summary, [&](QByteArrayView b) { written += b; });
        const QByteArray text = FormatText(summary).toUtf8();
        EXPECT_EQ(written, text);
        if (c.text) {
            EXPECT_EQ(text, QByteArray(c.text));
        }
        EXPECT_EQ(text.size(), c.textSize);
        EXPECT_EQ(Sha256(text), c.textSha256);
        const QByteArray json = FormatJson(summary);
        EXPECT_EQ(json.size(), c.jsonSize);
        EXPECT_EQ(Sha256(json), c.jsonSha256);
    }
}

INSTANTIATE_TEST_SUITE_P(Listings, ListingOutput, testing::ValuesIn(kListingCases),
                         [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

// ---- progress ----

DiagRecord Info(const char* text)
{
    DiagRecord r;
    r.sqlState = QStringLiteral("01000");
    r.nativeError = 3211;
    r.message = QString::fromUtf8(text);
    return r;
}

DiagRecord Error(qint32 number, const char* text)
{
    DiagRecord r;
    r.sqlState = QStringLiteral("42000");
    r.nativeError = number;
    r.severity = 16;
    r.message = QString::fromUtf8(text);
    r.error = true;
    return r;
}

class ProgressTest : public testing::Test {
protected:
    std::unique_ptr<ProgressOutput> Output(bool terminal)
    {
        return std::make_unique<ProgressOutput>([this](const QByteArray& b) { written += QString::fromUtf8(b); },
                                                terminal, [this] { return now; });
    }
    QString written;
    qint64 now = 1000;
};

TEST_F(ProgressTest, ToALogIsPlainLinesOfTheTurnAndTheServersErrors)
{
    auto out = Output(false);
    auto listener = out->ForServer("a.udl");
    now += 65'000;
    listener->Status({"model", 40, 1, 3});
    listener->Line(Info("40 percent processed."));
    listener->Line(Error(3201, "Cannot open backup device 'D:\\x.bak'."));
    out.reset();
    EXPECT_EQ(written, "a.udl: model 2/3 40% (1:05)\n"
                       "a.udl: 错误 3201：Cannot open backup device 'D:\\x.bak'. (1:05)\n");
}

TEST_F(ProgressTest, OnATerminalIsOneLineRewrittenAndClearedAtTheEnd)
{
    auto out = Output(true);
    auto listener = out->ForServer("a.udl");
    listener->Status({"model", 10, 0, 2});
    listener->Line(Info("10 percent processed."));
    listener->Status({"msdb", 0, 1, 2});
    out.reset();
    EXPECT_FALSE(written.contains(u'\n')) << written.toStdString();
    EXPECT_EQ(written, "\r\033[Ka.udl: model 1/2 10% (0:00)\r\033[Ka.udl: msdb 2/2 0% (0:00)\r\033[K");
}

TEST_F(ProgressTest, OnATerminalTheServersErrorsAreWrittenAboveTheLine)
{
    auto out = Output(true);
    auto listener = out->ForServer("a.udl");
    listener->Status({"model", 10, 0, 2});
    listener->Line(Error(3201, "Cannot open backup device 'D:\\x.bak'."));
    out.reset();
    EXPECT_EQ(written, "\r\033[Ka.udl: model 1/2 10% (0:00)\r\033[Ka.udl: 错误 3201：Cannot open backup device "
                       "'D:\\x.bak'. (0:00)\n");
}

} // namespace
