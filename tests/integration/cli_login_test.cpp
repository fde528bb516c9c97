// orvandel-cli's login as the test server sees it, on both routes (db-lib
// for the SQL Server providers, FreeTDS's ODBC driver for MSDASQL): the
// password from a password file or systemd's credential when the data link
// file holds none, a data link file that others may read refused, the
// application name, and a data link file written by the datalink command.
// The window's data layer beside it sends its own name.

#include "commands/listing.h"
#include "dataaccess/odbc_target.h"
#include "dataaccess/query.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/tds_test_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace orvandel;
using fixtures::Route;
using ::testing::HasSubstr;
using ::testing::Not;
#define S QStringLiteral

const QString kUser = S("sa");
const QString kPassword = S("Cred;ential}42");

struct Finished {
    int status = -1;
    QString out;
};

class CliLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        server_.AddAccount(kUser, kPassword);
        server_.SetDatabases({S("master"), S("Sales")});
        static int sources = 0;
        dsn_ = S("OrvandelLogin%1").arg(++sources);
        QFile ini(dir_.filePath(S("odbc.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(S("[%1]\nDriver=FreeTDS\nServer=127.0.0.1\nPort=%2\nTDS_Version=7.4\n")
                      .arg(dsn_)
                      .arg(server_.Port())
                      .toUtf8());
    }

    // A SQL login as the Windows editor writes it, the password saved or not.
    QString Link(Route route, const QString& password, const QString& extra = {}) const
    {
        const QString where = route == Route::Msdasql ? S("Provider=MSDASQL.1;Data Source=%1").arg(dsn_)
                                                      : S("Provider=SQLOLEDB.1;Data Source=127.0.0.1,%1").arg(server_.Port());
        const QString logOn = password.isEmpty()
            ? S("Persist Security Info=False;User ID=%1").arg(kUser)
            : S("Password=\"%1\";Persist Security Info=True;User ID=%2").arg(password, kUser);
        return where + u';' + logOn + S(";Connect Timeout=5") + extra;
    }

    QString WriteFile(const QString& name, const QByteArray& bytes, mode_t mode)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }

    Finished Cli(const QStringList& args, const QString& credentials = {}, const QByteArray& input = {})
    {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(S("ODBCINI"), dir_.filePath(S("odbc.ini")));
        env.insert(S("XDG_CONFIG_HOME"), dir_.filePath(S("config")));
        env.insert(S("LC_ALL"), S("C.UTF-8"));
        env.remove(S("CREDENTIALS_DIRECTORY"));
        if (!credentials.isEmpty())
            env.insert(S("CREDENTIALS_DIRECTORY"), credentials);
        cli.setProcessEnvironment(env);
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(S(ORVANDEL_CLI_PROGRAM), args);
        EXPECT_TRUE(cli.waitForStarted(10'000));
        cli.write(input);
        cli.closeWriteChannel();
        EXPECT_TRUE(cli.waitForFinished(60'000));
        return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1, QString::fromUtf8(cli.readAll())};
    }

    // A folder as systemd makes $CREDENTIALS_DIRECTORY, holding the password.
    QString Credentials(const QByteArray& password)
    {
        const QString folder = dir_.filePath(S("credentials"));
        EXPECT_TRUE(QDir().mkpath(folder));
        WriteFile(S("credentials/password"), password, 0400);
        return folder;
    }

    QTemporaryDir dir_;
    tds::TdsTestServer server_;
    QString dsn_;
};

// Where the password comes from, and what the server saw.
enum class Source { None, PasswordFile, MissingPasswordFile, Credential, PasswordFileAndCredential };

struct LoginCase {
    const char* name;
    bool linkHoldsPassword; // the link's own password is kPassword
    mode_t linkMode;
    Source source;
    QByteArray given;   // the password file's or the credential's bytes
    mode_t givenMode;   // the password file's mode
    QStringList extra;  // more arguments
    int status;
    const char* says;   // part of the output; nullptr: nothing asked
    bool loggedIn;      // the server accepted a login with kPassword
};

class CliLoginCases : public CliLogin, public ::testing::WithParamInterface<std::tuple<LoginCase, Route>> {};

TEST_P(CliLoginCases, SendThePasswordFromWhereTheOperatorPutIt)
{
    const auto& [c, route] = GetParam();
    const QString udl = WriteFile(S("link.udl"), {}, 0600);
    fixtures::WriteDataLinkFile(udl, Link(route, c.linkHoldsPassword ? kPassword : QString()));
    ASSERT_EQ(::chmod(QFile::encodeName(udl).constData(), c.linkMode), 0);
    QStringList args{S("list"), S("--udl"), udl};
    QString credentials;
    if (c.source == Source::PasswordFile || c.source == Source::PasswordFileAndCredential)
        args << S("--password-file") << WriteFile(S("password"), c.given, c.givenMode);
    if (c.source == Source::MissingPasswordFile)
        args << S("--password-file") << dir_.filePath(S("absent"));
    if (c.source == Source::Credential)
        credentials = Credentials(c.given);
    if (c.source == Source::PasswordFileAndCredential)
        credentials = Credentials("wrong-one");
    args << c.extra;

    const Finished f = Cli(args, credentials);

    EXPECT_EQ(f.status, c.status) << f.out.toStdString();
    if (c.says) {
        EXPECT_THAT(f.out.toStdString(), HasSubstr(c.says));
    }
    EXPECT_THAT(f.out.toStdString(), Not(HasSubstr("Cred;ential"))) << "no password is shown";
    EXPECT_THAT(f.out.toStdString(), Not(HasSubstr("wrong-one")));
    const auto logins = server_.Logins();
    const bool accepted = !logins.empty() && logins.back().accepted && logins.back().password == kPassword;
    EXPECT_EQ(accepted, c.loggedIn);
    if (!logins.empty()) {
        EXPECT_EQ(logins.back().appName, S("orvandel-cli"));
    }
    if (c.loggedIn) {
        EXPECT_EQ(f.out, S("master\nSales\n"));
    }
}

const LoginCase kLogins[] = {
    {"CredentialWhenTheLinkHoldsNone", false, 0600, Source::Credential, kPassword.toUtf8(), 0600, {}, 0, nullptr,
     true},
    {"PasswordFileWhenTheLinkHoldsNone", false, 0600, Source::PasswordFile, kPassword.toUtf8() + "\n", 0600, {}, 0,
     nullptr, true},
    {"PasswordFileBeforeTheCredential", false, 0600, Source::PasswordFileAndCredential, kPassword.toUtf8(), 0400, {},
     0, nullptr, true},
    {"LinksOwnPasswordFirst", true, 0600, Source::Credential, "wrong-one", 0600, {}, 0, nullptr, true},
    {"NoPasswordAnywhere", false, 0644, Source::None, {}, 0600, {}, 3, "Login failed", false},
    {"WrongCredentialShowsNoPassword", false, 0600, Source::Credential, "wrong-one", 0600, {}, 3, "Login failed",
     false},
    {"LinkReadableByOthersRefused", true, 0644, Source::None, {}, 0600, {}, 3,
     "holds a password, and its mode 0644 lets its group and others read it", false},
    {"LinkReadableByTheGroupRefused", true, 0640, Source::None, {}, 0600, {}, 3,
     "its mode 0640 lets its group read it", false},
    {"LinkReadableByOthersAllowed", true, 0644, Source::None, {}, 0600, {S("--allow-readable-secret")}, 0, nullptr,
     true},
    {"LinkWithoutPasswordMayBeReadable", false, 0644, Source::PasswordFile, kPassword.toUtf8(), 0600, {}, 0, nullptr,
     true},
    {"PasswordFileReadableByOthersRefused", false, 0600, Source::PasswordFile, kPassword.toUtf8(), 0644, {}, 3,
     "has the mode 0644", false},
    {"MissingPasswordFile", false, 0600, Source::MissingPasswordFile, {}, 0600, {}, 3, "cannot be read", false},
};

INSTANTIATE_TEST_SUITE_P(Links, CliLoginCases,
                         ::testing::Combine(::testing::ValuesIn(kLogins),
                                            ::testing::Values(Route::SqlServerProvider, Route::Msdasql)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + '_'
                                 + fixtures::RouteName(std::get<1>(info.param));
                         });

// The application name: the data link's when it names one, else the program's.
struct AppNameCase {
    const char* name;
    bool cli; // orvandel-cli as a process; else the window's data layer here
    QString extra;
    QString appName;
};

class ApplicationName : public CliLogin, public ::testing::WithParamInterface<std::tuple<AppNameCase, Route>> {};

TEST_P(ApplicationName, IsTheLinksElseTheProgramsOnEveryRoute)
{
    const auto& [c, route] = GetParam();
    const QString udl = dir_.filePath(S("link.udl"));
    fixtures::WriteDataLinkFile(udl, Link(route, kPassword, c.extra));
    if (c.cli) {
        const Finished f = Cli({S("list"), S("--udl"), udl});
        EXPECT_EQ(f.status, 0) << f.out.toStdString();
    } else {
        const QByteArray kept = qgetenv("ODBCINI");
        qputenv("ODBCINI", QFile::encodeName(dir_.filePath(S("odbc.ini"))));
        AdoQuery query;
        EXPECT_NO_THROW(ReadDatabaseList(query, DataLinkPath(udl)));
        qputenv("ODBCINI", kept);
    }
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].appName, c.appName);
}

const AppNameCase kAppNames[] = {
    {"Cli", true, {}, S("orvandel-cli")},
    {"CliLinkNamesOne", true, S(";Application Name=Nightly 备份"), S("Nightly 备份")},
    {"Window", false, {}, S("Orvandel")},
    {"WindowLinkNamesOne", false, S(";Application Name=Nightly 备份"), S("Nightly 备份")},
};

INSTANTIATE_TEST_SUITE_P(Programs, ApplicationName,
                         ::testing::Combine(::testing::ValuesIn(kAppNames),
                                            ::testing::Values(Route::SqlServerProvider, Route::Msdasql)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + '_'
                                 + fixtures::RouteName(std::get<1>(info.param));
                         });

// Written without a display, the file logs in as it says.
class WrittenDataLink : public CliLogin, public ::testing::WithParamInterface<Route> {};

TEST_P(WrittenDataLink, LogsInWithThePasswordGivenOnStandardInput)
{
    const QString udl = dir_.filePath(S("written.udl"));
    const QStringList where = GetParam() == Route::Msdasql
        ? QStringList{S("--provider"), S("MSDASQL.1"), S("--server"), dsn_}
        : QStringList{S("--provider"), S("SQLOLEDB.1"), S("--server"), S("127.0.0.1,%1").arg(server_.Port())};
    const Finished written =
        Cli(QStringList{S("datalink"), S("--file"), udl} + where
                + QStringList{S("--user"), kUser, S("--catalog"), S("Sales"), S("--password-from-stdin")},
            {}, kPassword.toUtf8() + "\n");
    ASSERT_EQ(written.status, 0) << written.out.toStdString();
    EXPECT_TRUE(written.out.isEmpty()) << written.out.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(udl).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const Finished shown = Cli({S("datalink"), S("--file"), udl, S("--show")});
    EXPECT_EQ(shown.status, 0);
    EXPECT_THAT(shown.out.toStdString(), HasSubstr("Password: ***\n"));
    EXPECT_THAT(shown.out.toStdString(), HasSubstr("Initial Catalog: Sales\n"));
    EXPECT_THAT(shown.out.toStdString(), Not(HasSubstr("Cred;ential")));

    const Finished listed = Cli({S("list"), S("--udl"), udl});
    EXPECT_EQ(listed.status, 0) << listed.out.toStdString();
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].password, kPassword);
    EXPECT_EQ(server_.Logins()[0].database, S("Sales"));
}

INSTANTIATE_TEST_SUITE_P(Routes, WrittenDataLink, ::testing::Values(Route::SqlServerProvider, Route::Msdasql),
                         [](const auto& info) { return std::string(fixtures::RouteName(info.param)); });

#undef S

} // namespace
