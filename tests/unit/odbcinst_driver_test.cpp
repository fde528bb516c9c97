#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"
#include "orvandel_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace orvandel;

namespace {

// The system's files for the whole executable: unixODBC reads ODBCSYSINI once
// per process and keeps it, so it is set once, before the first look-up.
const QTemporaryDir& SystemDir()
{
    static QTemporaryDir dir;
    static const bool written = [] {
        const auto write = [](const char* name, const QByteArray& text) {
            QFile f(QDir(dir.path()).filePath(QString::fromLatin1(name)));
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        const bool ok = dir.isValid()
            && write("odbcinst.ini",
                     "[FreeTDS]\nDescription = test\nDriver = /opt/test/libtdsodbc-named.so\n"
                     "[Both Entries]\nDriver = /opt/test/lib32.so\nDriver64 = /opt/test/lib64.so\n"
                     "[Only Driver]\nDriver = /opt/test/only.so\n"
                     "[Bare Name]\nDriver = "
                         + QFileInfo(QStringLiteral(ORVANDEL_FREETDS_FALLBACK)).fileName().toUtf8() + "\n")
            && write("odbc.ini", "[SystemSource]\nDriver = Both Entries\n"
                                 "[SharedSource]\nDriver = /opt/test/system.so\n");
        qputenv("ODBCSYSINI", QFile::encodeName(dir.path()));
        return ok;
    }();
    EXPECT_TRUE(written);
    return dir;
}

// The driver odbcinst.ini names is read through the installer library,
// which the program loads only when a connection first needs the driver.
TEST(FreeTdsDriverLibrary, TakesTheDriverThatOdbcinstIniNames)
{
    ASSERT_TRUE(SystemDir().isValid());
    EXPECT_EQ(FreeTdsDriverLibrary(), QStringLiteral("/opt/test/libtdsodbc-named.so"));
}

// Provider MSDASQL: the library a data source or a driver name stands for,
// read as unixODBC reads it. unixODBC keeps what it read by section name for
// 20 seconds, whatever the file: every section here has a name of its own.
// The user's odbc.ini ($ODBCINI) is looked for anew at every look-up.
class OdbcDriverLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SystemDir().isValid());
        ASSERT_TRUE(dir_.isValid());
        kept_ = qEnvironmentVariableIsSet("ODBCINI") ? std::optional(qgetenv("ODBCINI")) : std::nullopt;
        qputenv("ODBCINI", QFile::encodeName(QDir(dir_.path()).filePath(QStringLiteral("user.ini"))));
        QFile f(QDir(dir_.path()).filePath(QStringLiteral("user.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[UserSource]\nDriver = Only Driver\nServer = h\n"
                "[PathSource]\nDriver = /opt/test/direct.so\n"
                "[UninstalledSource]\nDriver = Not Installed\n"
                "[BareSource]\nDriver = Bare Name\n"
                "[SharedSource]\nDriver = Only Driver\n"
                "[RelativeSource]\nDriver = ./libx.so\n");
    }
    void TearDown() override
    {
        if (kept_)
            qputenv("ODBCINI", *kept_);
        else
            qunsetenv("ODBCINI");
    }

    static QString ForSource(const QString& dsn)
    {
        OdbcTarget t;
        t.dataSourceName = dsn;
        return OdbcDriverLibrary(t);
    }
    static QString ForDriver(const QString& driver)
    {
        OdbcTarget t;
        t.driverName = driver;
        return OdbcDriverLibrary(t);
    }

    QTemporaryDir dir_;
    std::optional<QByteArray> kept_;
};

TEST_F(OdbcDriverLibraryTest, DataSourcesAreFoundAsUnixOdbcFindsThem)
{
    EXPECT_EQ(ForSource(QStringLiteral("UserSource")), QStringLiteral("/opt/test/only.so"));
    EXPECT_EQ(ForSource(QStringLiteral("PathSource")), QStringLiteral("/opt/test/direct.so"));
    // The system's odbc.ini, and in odbcinst.ini the 64-bit entry first.
    EXPECT_EQ(ForSource(QStringLiteral("SystemSource")), QStringLiteral("/opt/test/lib64.so"));
    // The user's data source hides the system's of the same name.
    EXPECT_EQ(ForSource(QStringLiteral("SharedSource")), QStringLiteral("/opt/test/only.so"));
}

TEST_F(OdbcDriverLibraryTest, DriverNamesAreLookedUpInOdbcinstIni)
{
    EXPECT_EQ(ForDriver(QStringLiteral("Only Driver")), QStringLiteral("/opt/test/only.so"));
    EXPECT_EQ(ForDriver(QStringLiteral("Both Entries")), QStringLiteral("/opt/test/lib64.so"));
}

// Only what the configuration registers is loaded: a library a connection
// string names itself never is, nor a data source's relative Driver=.
TEST_F(OdbcDriverLibraryTest, LibrariesNamedByTheStringOrRelativelyAreRefused)
{
    const auto refusal = [](const std::function<QString()>& lookUp) -> std::string {
        try {
            ADD_FAILURE() << "found " << lookUp().toStdString();
        } catch (const DataAccessError& e) {
            EXPECT_EQ(e.records().size(), 1u);
            EXPECT_EQ(e.records().at(0).sqlState, QStringLiteral("IM003"));
            return e.message().toStdString();
        }
        return {};
    };
    EXPECT_EQ(refusal([] { return ForDriver(QStringLiteral("/opt/test/named.so")); }),
              "The ODBC connection string names the driver by its library \"/opt/test/named.so\", which is not "
              "loaded: name a driver that odbcinst.ini registers.");
    EXPECT_EQ(refusal([] { return ForDriver(QStringLiteral("libnosuchodbc.so")); }),
              "The ODBC connection string names the driver by its library \"libnosuchodbc.so\", which is not "
              "loaded: name a driver that odbcinst.ini registers.");
    EXPECT_EQ(refusal([] { return ForSource(QStringLiteral("RelativeSource")); }),
              "The ODBC data source \"RelativeSource\" names its driver by the relative path \"./libx.so\", which "
              "is not loaded: give Driver= an absolute path, or the name of a driver that odbcinst.ini registers.");
}

TEST_F(OdbcDriverLibraryTest, BareLibraryNamesAreLookedForInTheDriverFolder)
{
    const QString fallback = QStringLiteral(ORVANDEL_FREETDS_FALLBACK);
    if (!QFileInfo::exists(fallback))
        GTEST_SKIP() << "no FreeTDS driver at " << fallback.toStdString();
    EXPECT_EQ(ForSource(QStringLiteral("BareSource")), fallback);
    EXPECT_EQ(ForDriver(QStringLiteral("Bare Name")), fallback);
}

TEST_F(OdbcDriverLibraryTest, WhatIsMissingIsNamed)
{
    const auto message = [](const std::function<QString()>& lookUp) -> std::string {
        try {
            lookUp();
        } catch (const DataAccessError& e) {
            EXPECT_EQ(e.records().size(), 1u);
            EXPECT_EQ(e.records().at(0).sqlState, QStringLiteral("IM002"));
            return e.message().toStdString();
        }
        ADD_FAILURE() << "found";
        return {};
    };
    EXPECT_EQ(message([] { return ForSource(QStringLiteral("NoSuchSource")); }),
              "The ODBC data source \"NoSuchSource\" is not defined: neither the user's odbc.ini nor the system's "
              "has a [NoSuchSource] section with a Driver= entry.");
    EXPECT_EQ(message([] { return ForSource(QStringLiteral("UninstalledSource")); }),
              "The ODBC data source \"UninstalledSource\" names the driver \"Not Installed\", which is not "
              "installed: odbcinst.ini has no [Not Installed] section with a Driver= entry.");
    EXPECT_EQ(message([] { return ForDriver(QStringLiteral("No Such Driver")); }),
              "The ODBC driver \"No Such Driver\" is not installed: odbcinst.ini has no [No Such Driver] section "
              "with a Driver= entry.");
}

} // namespace
