#include "connection/datalink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include "tests/support/as_normal_user.h"
#include "tests/support/qt_printers.h"

#include "orvandel_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvandel;

namespace {

class EnsureDataLinkFileTest : public testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    static std::string ErrorOf(const QString& path)
    {
        try {
            EnsureDataLinkFile(path);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return {};
    }
    QTemporaryDir dir_;
};

TEST_F(EnsureDataLinkFileTest, CreatesOneEmptyOwnerOnlyFileAndLeavesItAloneAfterwards)
{
    ORVANDEL_AS_NORMAL_USER();
    const QString path = Path("MSSQL.udl");
    EnsureDataLinkFile(path);
    ASSERT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).size(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EnsureDataLinkFile(path); // a second click makes no second file and no error
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(EnsureDataLinkFileTest, NeverTouchesAnExistingFile)
{
    ORVANDEL_AS_NORMAL_USER();
    const QString path = Path("MSSQL.udl");
    const QByteArray content("\xff\xfe[\0o\0l\0e\0d\0b\0]\0", 16);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner)); // not even writable
    const QDateTime before = QFileInfo(path).lastModified();
    EnsureDataLinkFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content);
    EXPECT_EQ(QFileInfo(path).lastModified(), before);
}

TEST_F(EnsureDataLinkFileTest, ALinkToAFileCountsAsTheFile)
{
    const QString target = Path("real.udl");
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("x");
    t.close();
    const QString link = Path("MSSQL.udl");
    ASSERT_TRUE(QFile::link(target, link));
    EnsureDataLinkFile(link);
    EXPECT_EQ(QFileInfo(target).size(), 1);
}

struct FailureCase {
    const char* name;
    const char* systemMessage; // strerror's text for the case
};

// Each case sets up a path where no file is and none can be made.
class CannotCreate : public EnsureDataLinkFileTest, public testing::WithParamInterface<FailureCase> {
protected:
    QString Prepare()
    {
        const std::string name = GetParam().name;
        if (name == "MissingFolder")
            return Path("no such folder/MSSQL.udl");
        if (name == "FolderOfThatName") {
            QDir(dir_.path()).mkdir("MSSQL.udl");
            return Path("MSSQL.udl");
        }
        if (name == "BelowARegularFile") {
            QFile f(Path("plain"));
            f.open(QIODevice::WriteOnly);
            return Path("plain/MSSQL.udl");
        }
        if (name == "NoRightToCreate") {
            QDir(dir_.path()).mkdir("locked");
            QFile::setPermissions(Path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            return Path("locked/MSSQL.udl");
        }
        if (name == "BrokenLink") {
            QFile::link(Path("gone.udl"), Path("MSSQL.udl"));
            return Path("MSSQL.udl");
        }
        return {};
    }
};

TEST_P(CannotCreate, ReportsThePathAndTheSystemsMessage)
{
    ORVANDEL_AS_NORMAL_USER();
    const QString path = Prepare();
    const std::string error = ErrorOf(path);
    EXPECT_EQ(error, "Cannot create file \"" + path.toStdString() + "\". " + GetParam().systemMessage);
    EXPECT_FALSE(QFileInfo(path).isFile());
    EXPECT_FALSE(QFileInfo::exists(Path("gone.udl"))) << "a broken link is not followed into a new file";
}

INSTANTIATE_TEST_SUITE_P(Paths, CannotCreate,
                         testing::Values(FailureCase{"MissingFolder", "No such file or directory"},
                                         FailureCase{"FolderOfThatName", "File exists"},
                                         FailureCase{"BelowARegularFile", "Not a directory"},
                                         FailureCase{"NoRightToCreate", "Permission denied"},
                                         FailureCase{"BrokenLink", "File exists"}),
                         [](const auto& info) { return std::string(info.param.name); });

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

uid_t OwnerOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// The per-user file in a home of the user's own, made on the first click.
struct PerUserCase {
    const char* name;
    bool xdgConfigHome;     // XDG_CONFIG_HOME=<home>/cfg, else unset (so ~/.config)
    bool configFolderExists; // the configuration folder is there already, 0755
    mode_t umask;
};

class PerUserDataLinkFile : public testing::TestWithParam<PerUserCase> {
protected:
    void SetUp() override
    {
        savedHome_ = qgetenv("HOME");
        savedXdg_ = qgetenv("XDG_CONFIG_HOME");
        hadXdg_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        savedUmask_ = ::umask(GetParam().umask);
    }
    void TearDown() override
    {
        ::umask(savedUmask_);
        qputenv("HOME", savedHome_);
        if (hadXdg_)
            qputenv("XDG_CONFIG_HOME", savedXdg_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QTemporaryDir home_;
    QByteArray savedHome_, savedXdg_;
    bool hadXdg_ = false;
    mode_t savedUmask_ = 022;
};

TEST_P(PerUserDataLinkFile, FirstClickMakesAnOwnerOnlyFolderAndFile)
{
    ORVANDEL_AS_NORMAL_USER();
    if (*ORVANDEL_DATALINK_FILE)
        GTEST_SKIP() << "this build fixes the data link file at " << ORVANDEL_DATALINK_FILE;
    const PerUserCase& c = GetParam();
    qputenv("HOME", QFile::encodeName(home_.path()));
    const QString config = home_.filePath(c.xdgConfigHome ? "cfg" : ".config");
    if (c.xdgConfigHome)
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (c.configFolderExists) {
        ASSERT_TRUE(QDir().mkdir(config));
        ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0755), 0);
    }

    const QString path = DataLinkFileName();
    EXPECT_EQ(path, config + "/orvandel/MSSQL.udl");
    ASSERT_FALSE(QFileInfo::exists(path));
    EnsureDataLinkFile(path);

    ASSERT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(config + "/orvandel"), 0700u);
    EXPECT_EQ(ModeOf(config), c.configFolderExists ? 0755u : 0700u) << "an existing folder keeps its mode";
    EXPECT_EQ(OwnerOf(path), ::geteuid());
    EXPECT_NE(::geteuid(), 0u) << "runs as a normal user";

    EnsureDataLinkFile(path); // the second click finds the file
    EXPECT_EQ(QDir(config + "/orvandel").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Homes, PerUserDataLinkFile,
                         testing::Values(PerUserCase{"XdgConfigHomeMissing", true, false, 022},
                                         PerUserCase{"DotConfigMissing", false, false, 022},
                                         PerUserCase{"DotConfigThere", false, true, 022},
                                         PerUserCase{"OpenUmask", true, false, 0},
                                         PerUserCase{"ClosedUmask", false, false, 077}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FixedDataLinkFolder, IsNotCreatedForAPathOutsideTheUsersConfiguration)
{
    ORVANDEL_AS_NORMAL_USER();
    QTemporaryDir dir;
    const QString path = dir.filePath("site/MSSQL.udl");
    EXPECT_THROW(EnsureDataLinkFile(path), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("site")));
}

TEST(DataLinkConnectionStringTest, IsFileNameFollowedByThePathAndNothingElse)
{
    EXPECT_EQ(DataLinkConnectionString("C:\\Program Files (x86)\\Internet Explorer\\MSSQL.udl"),
              "FILE NAME=C:\\Program Files (x86)\\Internet Explorer\\MSSQL.udl");
    EXPECT_TRUE(QDir::isAbsolutePath(DataLinkFileName()));
}

} // namespace
