// What the windowed programs make of their command line before any
// application object exists: Qt's own options pass, anything else unknown
// is refused, and a platform that needs a display server finds one named.

#include "platform/window_arguments.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace orvandel;

namespace {

struct ArgumentsCase {
    const char* name;
    QStringList arguments;
    QStringList operands;
    const char* errorHas; // nullptr: no error
};

const ArgumentsCase kArguments[] = {
    {"Nothing", {}, {}, nullptr},
    {"QtOptionsAndTheirValues", {"-platform", "offscreen", "-style=fusion", "--reverse", "a.udl"}, {"a.udl"}, nullptr},
    {"DoubleDashEndsOptions", {"--", "-x.udl", "--bogus"}, {"-x.udl", "--bogus"}, nullptr},
    {"LoneDashIsAnOperand", {"-"}, {"-"}, nullptr},
    {"UnknownLongOption", {"--bogus"}, {}, "--bogus"},
    {"UnknownShortOption", {"a.udl", "-x"}, {}, "-x"},
    {"QtOptionWithoutItsValue", {"-platform"}, {}, "-platform"},
    {"FlagGivenAValue", {"-reverse=1"}, {}, "-reverse=1"},
};

class WindowArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(WindowArgumentsTest, AreReadAsQtWouldLeaveThem)
{
    const ArgumentsCase& c = GetParam();
    const WindowArguments read = ReadWindowArguments(c.arguments);
    if (c.errorHas) {
        EXPECT_TRUE(read.error.contains(QString::fromUtf8(c.errorHas))) << read.error.toStdString();
        EXPECT_FALSE(read.error.contains(u'\n'));
    } else {
        EXPECT_TRUE(read.error.isEmpty()) << read.error.toStdString();
        EXPECT_EQ(read.operands, c.operands);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, WindowArgumentsTest, testing::ValuesIn(kArguments),
                         [](const auto& info) { return std::string(info.param.name); });

struct DisplayCase {
    const char* name;
    QStringList arguments;
    std::vector<std::pair<QString, QString>> environment;
    bool lacksDisplay;
};

const DisplayCase kDisplays[] = {
    {"NoneAtAll", {}, {}, true},
    {"X11", {}, {{"DISPLAY", ":0"}}, false},
    {"Wayland", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
    {"XcbAskedWithOnlyWayland", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
    {"Offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, false},
    {"OffscreenByOption", {"-platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}}, false},
    {"XcbByOptionOverEnvironment", {"-platform=xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, true},
    {"DisplayOption", {"-display", ":1"}, {{"QT_QPA_PLATFORM", "xcb"}}, false},
    {"WaylandWithSettings", {}, {{"QT_QPA_PLATFORM", "wayland:nohidpi"}, {"WAYLAND_DISPLAY", "w"}}, false},
    {"AfterDoubleDashIsAFile", {"--", "-platform", "offscreen"}, {}, true},
};

class DisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, IsMissingOnlyWhereThePlatformNeedsOne)
{
    QProcessEnvironment env;
    for (const auto& [k, v] : GetParam().environment)
        env.insert(k, v);
    const std::optional<QString> reason = NoDisplayReason(GetParam().arguments, env);
    EXPECT_EQ(reason.has_value(), GetParam().lacksDisplay);
    if (reason)
        EXPECT_FALSE(reason->contains(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(Platforms, DisplayTest, testing::ValuesIn(kDisplays),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
