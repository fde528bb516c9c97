// A data link may come from anyone (the editor opens any .udl the desktop
// hands it): what it names is loaded only as the ODBC configuration
// registers it, and nothing in it has the driver write a file. Each case runs
// through orvandel-cli as a process and through the editor's test connection,
// with a library whose constructor leaves a mark when it is loaded.

#include "datalink/database_probe.h"
#include "dataaccess/datalink_file.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/tds_test_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace orvandel;
using ::testing::HasSubstr;
#define S QStringLiteral

enum class Front { Cli, Editor };

// Where the marker library lies, and how.
enum class Library {
    Private,         // a copy in the test's own folder, 0755
    WritableByAll,   // the same, 0777
    InOpenFolder,    // 0755, in a folder anyone may write (no sticky bit)
    OfAnotherUser,   // 0755, owned by "nobody"
    Fifo,            // a FIFO where the library would be
};

struct DriverCase {
    const char* name;
    // The data link's ODBC string. %1: the server's port, %2: the data
    // source's name, %3: the library's path, %4: the case's folder.
    QString odbc;
    // Its data source's odbc.ini section, same placeholders; empty: none.
    QString dataSource;
    Library library;
    const char* says; // part of the failure; nullptr: the listing succeeds
    bool loaded;      // the library's constructor ran
    bool dumped;      // the driver wrote %4/dump.log
};

const QString kServer = S("SERVER=127.0.0.1;PORT=%1;UID=sa;PWD=pw;TDS_Version=7.4");
const QString kSection = S("Server=127.0.0.1\nPort=%1\nTDS_Version=7.4\n");

const DriverCase kCases[] = {
    {"DriverByAbsolutePath", S("DRIVER={%3};") + kServer, {}, Library::Private,
     "names the driver by its library", false, false},
    {"DriverByRelativePath", S("DRIVER={./libmarker.so};") + kServer, {}, Library::Private,
     "names the driver by its library \"./libmarker.so\"", false, false},
    {"DataSourceWithRelativeDriver", S("DSN=%2;UID=sa;PWD=pw"), S("Driver=./libmarker.so\n") + kSection,
     Library::Private, "names its driver by the relative path \"./libmarker.so\"", false, false},
    {"DataSourceDriverWritableByAll", S("DSN=%2;UID=sa;PWD=pw"), S("Driver=%3\n") + kSection, Library::WritableByAll,
     "may be written by anyone", false, false},
    {"DataSourceDriverInAnOpenFolder", S("DSN=%2;UID=sa;PWD=pw"), S("Driver=%3\n") + kSection, Library::InOpenFolder,
     "lies in the folder", false, false},
    {"DataSourceDriverOfAnotherUser", S("DSN=%2;UID=sa;PWD=pw"), S("Driver=%3\n") + kSection, Library::OfAnotherUser,
     "neither root nor the user running this program", false, false},
    {"DataSourceDriverIsAFifo", S("DSN=%2;UID=sa;PWD=pw"), S("Driver=%3\n") + kSection, Library::Fifo,
     "is a FIFO, not a regular file", false, false},
    // The mark does show: a data source's absolute Driver= that only its
    // owner may change is loaded, and refused only for what it lacks.
    {"DataSourceDriverPrivate", S("DSN=%2;UID=sa;PWD=pw"), S("Driver=%3\n") + kSection, Library::Private,
     "has no SQLAllocHandle", true, false},
    {"DumpFile", S("DRIVER={FreeTDS};") + kServer + S(";DumpFile=%4/dump.log"), {}, Library::Private,
     "has \"DumpFile=\"", false, false},
    {"DumpFileAppend", S("DRIVER={FreeTDS};") + kServer + S(";DumpFileAppend=1;DumpFile={%4/dump.log}"), {},
     Library::Private, "has \"DumpFileAppend=\"", false, false},
    {"DebugFlags", S("DRIVER={FreeTDS};") + kServer + S(";DebugFlags=0xffff"), {}, Library::Private,
     "has \"DebugFlags=\"", false, false},
    // The dump does show: the administrator's data source may trace.
    {"DumpFileOfTheDataSource", S("DSN=%2;UID=sa;PWD=pw"),
     S("Driver=FreeTDS\n") + kSection + S("DumpFile=%4/dump.log\n"), Library::Private, nullptr, false, true},
};

struct Outcome {
    bool listed = false;
    QString said; // the failure as shown
};

class DriverRefusal : public ::testing::TestWithParam<std::tuple<DriverCase, Front>> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        server_.AddAccount(S("sa"), S("pw"));
        server_.SetDatabases({S("master"), S("Sales")});
        // unixODBC keeps what it read of a section for a while by its name:
        // each test's data source has its own.
        static int sources = 0;
        dsn_ = S("OrvandelRefusal%1").arg(++sources);
    }

    const DriverCase& Case() const { return std::get<0>(GetParam()); }
    QString Folder() const { return dir_.path(); }
    QString Marker() const { return dir_.filePath(S("marker")); }

    // The library where the case puts it; empty when it cannot be made here.
    QString PlaceLibrary(QString* why)
    {
        QString folder = dir_.filePath(S("lib"));
        if (Case().library == Library::InOpenFolder)
            folder = dir_.filePath(S("open"));
        if (!QDir().mkpath(folder))
            return {};
        const QString library = QDir(folder).filePath(S("libmarker.so"));
        if (Case().library == Library::Fifo) {
            EXPECT_EQ(::mkfifo(QFile::encodeName(library).constData(), 0644), 0);
            return library;
        }
        EXPECT_TRUE(QFile::copy(S(ORVANDEL_MARKER_LIBRARY), library));
        mode_t mode = 0755;
        if (Case().library == Library::WritableByAll)
            mode = 0777;
        EXPECT_EQ(::chmod(QFile::encodeName(library).constData(), mode), 0);
        if (Case().library == Library::InOpenFolder)
            EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        if (Case().library == Library::OfAnotherUser) {
            const passwd* nobody = ::getpwnam("nobody");
            if (::geteuid() != 0 || !nobody) {
                *why = S("only root can give a file to another user");
                return {};
            }
            EXPECT_EQ(::chown(QFile::encodeName(library).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        return library;
    }

    QString Filled(const QString& text, const QString& library) const
    {
        return QString(text)
            .replace(S("%1"), QString::number(server_.Port()))
            .replace(S("%2"), dsn_)
            .replace(S("%3"), library)
            .replace(S("%4"), Folder());
    }

    Outcome Run(Front front, const QString& initString, const QString& libraryFolder)
    {
        const QString odbcIni = dir_.filePath(S("odbc.ini"));
        if (front == Front::Cli) {
            const QString udl = dir_.filePath(S("link.udl"));
            fixtures::WriteDataLinkFile(udl, initString);
            QProcess cli;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(S("ODBCINI"), odbcIni);
            env.insert(S("ORVANDEL_TEST_MARKER"), Marker());
            env.insert(S("XDG_CONFIG_HOME"), dir_.filePath(S("config")));
            env.insert(S("LC_ALL"), S("C.UTF-8"));
            cli.setProcessEnvironment(env);
            cli.setWorkingDirectory(libraryFolder);
            cli.setProcessChannelMode(QProcess::MergedChannels);
            cli.start(S(ORVANDEL_CLI_PROGRAM), {S("list"), S("--udl"), udl});
            EXPECT_TRUE(cli.waitForFinished(60'000)) << "a refusal comes at once, not after a wait";
            return {cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0,
                    QString::fromUtf8(cli.readAll())};
        }
        // The editor's test connection, in this process: environment and
        // folder as the CLI gets them, put back afterwards.
        struct Restore {
            QByteArray name;
            std::optional<QByteArray> value;
            ~Restore() { value ? qputenv(name.constData(), *value) : qunsetenv(name.constData()); }
        };
        const auto kept = [](const char* name) {
            return Restore{name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt};
        };
        const Restore odbc = kept("ODBCINI"), marker = kept("ORVANDEL_TEST_MARKER");
        qputenv("ODBCINI", QFile::encodeName(odbcIni));
        qputenv("ORVANDEL_TEST_MARKER", QFile::encodeName(Marker()));
        const QString before = QDir::currentPath();
        QDir::setCurrent(libraryFolder);
        struct Back {
            QString path;
            ~Back() { QDir::setCurrent(path); }
        } back{before};
        datalink::ProbeStop stop;
        try {
            datalink::MakeQueryProbe()->ListDatabases(initString, stop);
            return {true, {}};
        } catch (const std::exception& e) {
            // As the editor shows it: the listing's failure, whatever its type.
            return {false, QString::fromUtf8(e.what())};
        }
    }

    QTemporaryDir dir_;
    tds::TdsTestServer server_;
    QString dsn_;
};

TEST_P(DriverRefusal, LoadsOnlyWhatTheConfigurationRegisters)
{
    const Front front = std::get<1>(GetParam());
    QString why;
    const QString library = PlaceLibrary(&why);
    if (library.isEmpty() && !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_FALSE(library.isEmpty());
    if (!Case().dataSource.isEmpty()) {
        QFile ini(dir_.filePath(S("odbc.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write((u'[' + dsn_ + S("]\n") + Filled(Case().dataSource, library)).toUtf8());
    }
    const QString init = S("Provider=MSDASQL.1;Extended Properties=\"%1\";Connect Timeout=5")
                             .arg(Filled(Case().odbc, library));

    const Outcome outcome = Run(front, init, QFileInfo(library).path());

    if (Case().says) {
        EXPECT_FALSE(outcome.listed);
        EXPECT_THAT(outcome.said.toStdString(), HasSubstr(Case().says));
        EXPECT_EQ(server_.ConnectionCount(), 0) << "nothing reaches the server";
    } else {
        EXPECT_TRUE(outcome.listed) << outcome.said.toStdString();
    }
    EXPECT_FALSE(outcome.said.contains(S("pw;"))) << outcome.said.toStdString();
    EXPECT_EQ(QFile::exists(Marker()), Case().loaded) << "the library's constructor ran";
    EXPECT_EQ(QFile::exists(dir_.filePath(S("dump.log"))), Case().dumped) << "the driver wrote its trace";
}

INSTANTIATE_TEST_SUITE_P(Links, DriverRefusal,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(Front::Cli, Front::Editor)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) == Front::Cli ? "_Cli" : "_Editor");
                         });

#undef S

} // namespace
