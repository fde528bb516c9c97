// A normal user's first click on "选择数据库", with the data link file the
// program itself uses: the per-user one below the user's home.

#include "app/MSSQLlogmove.h"
#include "connection/datalink.h"
#include "fake_services.h"
#include "tests/support/as_normal_user.h"
#include "tests/support/qt_printers.h"

#include "orvandel_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvandel;

namespace {

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct HomeCase {
    const char* name;
    mode_t configMode;    // of an existing ~/.config; 0: there is none yet
    const char* error;    // the error box's text after the path, or nullptr for success
};

class FirstClick : public testing::TestWithParam<HomeCase> {
protected:
    void SetUp() override
    {
        savedHome_ = qgetenv("HOME");
        savedXdg_ = qgetenv("XDG_CONFIG_HOME");
        hadXdg_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        if (!config_.isEmpty())
            ::chmod(QFile::encodeName(config_).constData(), 0700); // so that the home can be removed
        qputenv("HOME", savedHome_);
        if (hadXdg_)
            qputenv("XDG_CONFIG_HOME", savedXdg_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QByteArray savedHome_, savedXdg_;
    bool hadXdg_ = false;
    QString config_;
};

TEST_P(FirstClick, OnTheProgramsOwnDataLinkFile)
{
    ORVANDEL_AS_NORMAL_USER();
    if (*ORVANDEL_DATALINK_FILE)
        GTEST_SKIP() << "this build fixes the data link file at " << ORVANDEL_DATALINK_FILE;
    const HomeCase& c = GetParam();
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    config_ = home.filePath(".config");
    if (c.configMode) {
        ASSERT_TRUE(QDir().mkdir(config_));
        ASSERT_EQ(::chmod(QFile::encodeName(config_).constData(), c.configMode), 0);
    }

    FakeServices services;
    TMSSQL window(services, DataLinkFileName());
    window.show();
    QTest::mouseClick(window.btn1, Qt::LeftButton);

    const QString udl = config_ + "/orvandel/MSSQL.udl";
    if (!c.error) {
        EXPECT_TRUE(services.errors.isEmpty()) << services.errors.join(u'\n').toStdString();
        EXPECT_EQ(services.editedFiles, QStringList({udl}));
        EXPECT_EQ(QFileInfo(udl).size(), 0);
        EXPECT_EQ(ModeOf(udl), 0600u);
        EXPECT_EQ(ModeOf(config_ + "/orvandel"), 0700u);
    } else {
        EXPECT_EQ(services.errors, QStringList({"Cannot create file \"" + udl + "\". " + c.error}));
        EXPECT_TRUE(services.editedFiles.isEmpty()) << "no editor without a file";
        EXPECT_FALSE(QFileInfo::exists(udl));
    }
}

INSTANTIATE_TEST_SUITE_P(Homes, FirstClick,
                         testing::Values(HomeCase{"FreshHome", 0, nullptr},
                                         HomeCase{"ConfigFolderThere", 0755, nullptr},
                                         HomeCase{"ConfigFolderReadOnly", 0555, "Permission denied."}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
