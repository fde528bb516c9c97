#include "platform/application.h"
#include "platform/services.h"

#include <QStringList>

#include "tests/support/qt_printers.h"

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

} // namespace
