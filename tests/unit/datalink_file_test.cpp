#include "connection/datalink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
            // Stands in for a folder without the right to create: root may write anywhere.
            QFile f(Path("plain"));
            f.open(QIODevice::WriteOnly);
            return Path("plain/MSSQL.udl");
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
                                         FailureCase{"BrokenLink", "File exists"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataLinkConnectionStringTest, IsFileNameFollowedByThePathAndNothingElse)
{
    EXPECT_EQ(DataLinkConnectionString("C:\\Program Files (x86)\\Internet Explorer\\MSSQL.udl"),
              "FILE NAME=C:\\Program Files (x86)\\Internet Explorer\\MSSQL.udl");
    EXPECT_TRUE(QDir::isAbsolutePath(DataLinkFileName()));
}

} // namespace
