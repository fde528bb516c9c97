#include "config/program_info.h"
#include "platform/application.h"
#include "platform/services.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/qt_printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace orvandel;

namespace {

struct TitleCase {
    const char* path;
    const char* title;
};

class ApplicationTitleRule : public testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitleRule, CutsAtTheFirstFullStopAndLowersAllButTheFirst)
{
    EXPECT_EQ(ApplicationTitle(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().title));
}

INSTANTIATE_TEST_SUITE_P(Names, ApplicationTitleRule,
                         testing::Values(TitleCase{"/usr/bin/Orvandel.exe", "Orvandel"},
                                         TitleCase{"/opt/orvandel", "orvandel"},
                                         TitleCase{"C:/Tools/Orvandel.backup.exe", "Orvandel"},
                                         TitleCase{"A.B.C", "A"},
                                         TitleCase{"/x/ORVANDEL", "Orvandel"},
                                         TitleCase{"/x/mY.Tool", "my"}));

// The title comes from the program's own file: a command that is a link to it
// gives the title of the file it leads to.
struct LinkCase {
    const char* name;
    const char* program;            // the file that is run in the end
    std::vector<const char*> links; // each a link to the next, the last to the program
    const char* title;
};

class ApplicationTitleThroughLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(ApplicationTitleThroughLinks, IsMadeFromTheLinkedFile)
{
    QTemporaryDir dir;
    const LinkCase& c = GetParam();
    QFile program(dir.filePath(QString::fromUtf8(c.program)));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    QString target = QString::fromUtf8(c.program);
    QString started = dir.filePath(target);
    for (auto it = c.links.rbegin(); it != c.links.rend(); ++it) {
        started = dir.filePath(QString::fromUtf8(*it));
        ASSERT_TRUE(QFile::link(target, started)) << *it; // relative, as the package installs it
        target = QString::fromUtf8(*it);
    }
    EXPECT_EQ(ApplicationTitle(started), QString::fromUtf8(c.title));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ApplicationTitleThroughLinks,
    testing::Values(LinkCase{"LowerCaseCommand", "Orvandel", {"orvandel"}, "Orvandel"},
                    LinkCase{"ChainOfLinks", "Orvandel", {"ov", "orvandel"}, "Orvandel"},
                    LinkCase{"LinkToAFileWithExtension", "Orvandel.bin", {"orvandel"}, "Orvandel"},
                    LinkCase{"NoLinkAtAll", "orvandel", {}, "orvandel"},
                    LinkCase{"LinkNamedLikeTheProgram", "tool.real", {"Orvandel"}, "tool"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplicationTitleThroughLinks, ABrokenLinkIsNamedAsWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("Orvandel")));
    EXPECT_EQ(ApplicationTitle(dir.filePath("Orvandel")), "Orvandel");
}

struct InfoCase {
    const char* name;
    QStringList arguments; // the program's own name first, as argv has it
    InfoRequest request;
};

class InfoRequests : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoRequests, AreFoundBeforeTheEndOfOptions)
{
    EXPECT_EQ(FindInfoRequest(GetParam().arguments), GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, InfoRequests,
    testing::Values(InfoCase{"Nothing", {"orvandel"}, InfoRequest::None},
                    InfoCase{"Version", {"orvandel", "--version"}, InfoRequest::Version},
                    InfoCase{"Help", {"orvandel", "--help"}, InfoRequest::Help},
                    InfoCase{"FirstOneWins", {"orvandel", "--help", "--version"}, InfoRequest::Help},
                    InfoCase{"AfterQtsOptions", {"orvandel", "-platform", "offscreen", "--version"},
                             InfoRequest::Version},
                    InfoCase{"AfterAFile", {"orvandel-datalink", "a.udl", "--help"}, InfoRequest::Help},
                    InfoCase{"AFileNamedLikeAnOption", {"orvandel-datalink", "--", "--help"}, InfoRequest::None},
                    InfoCase{"OnlyTheWholeWord", {"orvandel", "--versions", "-help", "--Help"}, InfoRequest::None},
                    InfoCase{"TheProgramsOwnNameIsNotAnArgument", {"--help"}, InfoRequest::None},
                    InfoCase{"NoArgumentsAtAll", {}, InfoRequest::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionText, IsTheNameAndTheBuildsVersionOnOneLine)
{
    EXPECT_EQ(VersionText("Orvandel"), "Orvandel " + ProgramVersion() + "\n");
    EXPECT_FALSE(ProgramVersion().isEmpty());
    EXPECT_TRUE(ProgramVersion().front().isDigit());
}

struct DotCase {
    const char* name;
    QString message;
    QString shown;
};

class ErrorBoxRule : public testing::TestWithParam<DotCase> {};

TEST_P(ErrorBoxRule, AppendsAFullStopAfterCharactersAboveIt)
{
    EXPECT_EQ(ErrorBoxText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Endings, ErrorBoxRule,
                         testing::Values(DotCase{"Letter", "Login failed", "Login failed."},
                                         DotCase{"Digit", "error 3013", "error 3013."},
                                         DotCase{"Chinese", "无法连接", "无法连接."},
                                         DotCase{"FullStop", "Done.", "Done."},
                                         DotCase{"Space", "trailing ", "trailing "},
                                         DotCase{"Parenthesis", "(x)", "(x)"},
                                         DotCase{"Exclamation", "stop!", "stop!"},
                                         DotCase{"LineBreak", "two\nlines\n", "two\nlines\n"},
                                         DotCase{"Slash", "a/", "a/."},
                                         DotCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class RecordingServices final : public PlatformServices {
public:
    void ShowMessage(const QString& text) override { messages << text; }
    void ShowErrorBox(const QString& text) override { errors << text; }
    void ShowApplicationError(const QString& text) override { errors << text; }
    std::optional<QString> SelectDirectory(const QString&) override { return std::nullopt; }
    std::optional<QString> SelectListedDirectory(const FolderSource&) override { return std::nullopt; }
    void OpenAddress(const QString&) override {}
    void OpenDataLinkEditor(const QString&) override {}
    QStringList messages, errors;
};

TEST(RunHandlerTest, ShowsWhatEscapesAHandlerInTheErrorBoxAndNothingOtherwise)
{
    RecordingServices services;
    bool ran = false;
    RunHandler(services, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(services.errors.isEmpty());

    RunHandler(services, [] { throw std::runtime_error("Cannot open backup device 'D:\\x'"); });
    RunHandler(services, [] { throw std::runtime_error("无法连接"); });
    RunHandler(services, [] { throw 42; });
    EXPECT_EQ(services.errors,
              QStringList({"Cannot open backup device 'D:\\x'", "无法连接.", "Unknown exception."}));
    EXPECT_TRUE(services.messages.isEmpty());
}

TEST(StartupFailureTextTest, NamesTheClassTheModuleAndTheMessageWithOneFullStop)
{
    const auto error = std::make_exception_ptr(std::runtime_error(
        "Error creating object.  Please verify that the Microsoft Data Access Components 2.1 (or later) have been properly installed"));
    const QString text = StartupFailureText(error, "Orvandel", reinterpret_cast<const void*>(0x4a2f10));
    EXPECT_EQ(text, "Exception std::runtime_error in module Orvandel at 004A2F10.\n"
                    "Error creating object.  Please verify that the Microsoft Data Access Components 2.1 (or later) "
                    "have been properly installed.");
    const auto dotted = std::make_exception_ptr(std::logic_error("ends."));
    EXPECT_TRUE(StartupFailureText(dotted, "M", nullptr).endsWith("\nends."));
}

// Every include in a folder's sources (recursively) that reaches into another
// folder, as "path:line: text" relative to the root. "../" in front counts.
QStringList IncludesInto(const QString& root, const QString& folder, const QString& into)
{
    const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*[<"](?:\.\./)*%1/)")
                                         .arg(QRegularExpression::escape(into)));
    QStringList found;
    QDirIterator it(QDir(root).filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            found << QDir(root).relativeFilePath(path) + QStringLiteral(": cannot be read");
            continue;
        }
        int number = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            ++number;
            if (include.match(line).hasMatch())
                found << QStringLiteral("%1:%2: %3").arg(QDir(root).relativeFilePath(path)).arg(number).arg(line);
        }
    }
    return found;
}

int SourceCount(const QString& root, const QString& folder)
{
    int count = 0;
    for (QDirIterator it(QDir(root).filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++count;
    return count;
}

// Which folder may not reach into which: the editor stands beside the main
// window, platform/ shows work and knows no server, and the core and the
// command-line program know nothing of the windows.
struct ArrowCase {
    const char* name;
    const char* folder;
    const char* into;
};
void PrintTo(const ArrowCase& c, std::ostream* os) { *os << c.folder << " -> " << c.into; }

const ArrowCase kForbiddenArrows[] = {
    {"EditorIntoTheMainWindow", "datalink", "app"},
    {"PlatformIntoTheDataLayer", "platform", "dataaccess"},
    {"PlatformIntoTheMainWindow", "platform", "app"},
    {"PlatformIntoTheEditor", "platform", "datalink"},
    {"DataLayerIntoPlatform", "dataaccess", "platform"},
    {"DataLayerIntoTheMainWindow", "dataaccess", "app"},
    {"CommandsIntoPlatform", "commands", "platform"},
    {"CommandsIntoTheMainWindow", "commands", "app"},
    {"BatchesIntoPlatform", "batches", "platform"},
    {"ConnectionIntoPlatform", "connection", "platform"},
    {"CommandLineIntoPlatform", "cli", "platform"},
    {"CommandLineIntoTheMainWindow", "cli", "app"},
};

class ForbiddenIncludes : public testing::TestWithParam<ArrowCase> {};

TEST_P(ForbiddenIncludes, AreNowhereInTheFoldersSources)
{
    const QString root = QStringLiteral(ORVANDEL_SOURCE_DIR);
    const ArrowCase& c = GetParam();
    // An empty or misplaced folder would pass for clean.
    ASSERT_GT(SourceCount(root, QString::fromUtf8(c.folder)), 0) << c.folder << " under " << root.toStdString();
    EXPECT_THAT(IncludesInto(root, QString::fromUtf8(c.folder), QString::fromUtf8(c.into)), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Layers, ForbiddenIncludes, testing::ValuesIn(kForbiddenArrows),
                         [](const auto& info) { return std::string(info.param.name); });

// The scanner itself, on a tree made to hold each way of writing the arrow.
struct ScanCase {
    const char* name;
    const char* line;
    bool found;
};
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.line; }

class IncludeScanner : public testing::TestWithParam<ScanCase> {};

TEST_P(IncludeScanner, FindsTheArrowHoweverItIsWritten)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("datalink/sub")));
    QFile file(root.filePath(QStringLiteral("datalink/sub/editor.cpp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("// an editor\n#include <QString>\n");
    file.write(GetParam().line);
    file.write("\nint x;\n");
    file.close();
    const QStringList found = IncludesInto(root.path(), QStringLiteral("datalink"), QStringLiteral("app"));
    if (GetParam().found)
        EXPECT_THAT(found, testing::ElementsAre(QStringLiteral("datalink/sub/editor.cpp:3: ") +
                                                QString::fromUtf8(GetParam().line).trimmed()));
    else
        EXPECT_THAT(found, testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IncludeScanner,
    testing::Values(ScanCase{"Quoted", "#include \"app/startup.h\"", true},
                    ScanCase{"Angled", "#include <app/startup.h>", true},
                    ScanCase{"SpacedOut", "  #  include   \"app/MSSQLlogmove.h\"", true},
                    ScanCase{"Relative", "#include \"../../app/startup.h\"", true},
                    ScanCase{"AnotherFolder", "#include \"platform/application.h\"", false},
                    ScanCase{"AFolderThatOnlyBeginsAlike", "#include \"application/x.h\"", false},
                    ScanCase{"InAComment", "// see app/startup.h", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
