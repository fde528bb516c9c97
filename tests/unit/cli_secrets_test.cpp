// orvandel-cli's secrets and data link files without a server: where the
// password of an unattended run comes from, and the datalink command.

#include "cli/datalink_command.h"
#include "cli/options.h"
#include "cli/secrets.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvandel;
using namespace orvandel::cli;
using ::testing::HasSubstr;

namespace {

#define S QStringLiteral

const char kSecret[] = "Secret42";

// ---- password files ----

struct PasswordFileCase {
    const char* name;
    QByteArray bytes;
    mode_t mode;
    bool refuseReadable;
    QString password;  // when read
    const char* error; // nullptr: read
};

class PasswordFile : public ::testing::TestWithParam<PasswordFileCase> {};

TEST_P(PasswordFile, IsReadWholeOrRefusedWithoutItsContent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(S("password"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(GetParam().bytes);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), GetParam().mode), 0);
    const Secret s = ReadPasswordFile(path, GetParam().refuseReadable);
    if (!GetParam().error) {
        EXPECT_EQ(s.error, QString());
        EXPECT_EQ(s.password, GetParam().password);
        return;
    }
    EXPECT_TRUE(s.password.isEmpty());
    EXPECT_THAT(s.error.toStdString(), HasSubstr(GetParam().error));
    EXPECT_THAT(s.error.toStdString(), HasSubstr(path.toStdString()));
    EXPECT_FALSE(s.error.contains(S("Secret"))) << s.error.toStdString();
}

const PasswordFileCase kPasswordFiles[] = {
    {"Bare", "Secret42", 0600, true, S("Secret42"), nullptr},
    {"LineFeed", "Secret42\n", 0400, true, S("Secret42"), nullptr},
    {"CrLf", "Secret42\r\n", 0600, true, S("Secret42"), nullptr},
    {"OnlyOneLineEndDropped", "Secret42\n\n", 0600, true, S("Secret42\n"), nullptr},
    {"BlanksAndPunctuationKept", " a;b}c=\"d ", 0600, true, S(" a;b}c=\"d "), nullptr},
    {"Chinese", "密码42\n", 0600, true, S("密码42"), nullptr},
    {"ReadableAllowed", "Secret42\n", 0644, false, S("Secret42"), nullptr},
    {"Empty", "", 0600, true, {}, "is empty"},
    {"LineEndOnly", "\n", 0600, true, {}, "is empty"},
    {"NotUtf8", "Secret42\xff\n", 0600, true, {}, "holds no UTF-8 text"},
    {"NulInside", QByteArray("Secret42\0x", 10), 0600, true, {}, "holds no UTF-8 text"},
    {"ReadableByAll", "Secret42\n", 0644, true, {}, "has the mode 0644, which lets others read it"},
    {"ReadableByTheGroup", "Secret42\n", 0640, true, {}, "has the mode 0640"},
    {"TooLarge", QByteArray(kMaxPasswordFileBytes + 1, 'S'), 0600, true, {}, "is larger than 65536 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Files, PasswordFile, ::testing::ValuesIn(kPasswordFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// What is no regular file is refused at once: a FIFO is never read, so no
// writer is waited for.
TEST(PasswordFileKinds, OnlyRegularFilesAreRead)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(S("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THAT(ReadPasswordFile(fifo, true).error.toStdString(), HasSubstr("is not a regular file"));
    EXPECT_THAT(ReadPasswordFile(dir.path(), true).error.toStdString(), HasSubstr("is not a regular file"));
    EXPECT_THAT(ReadPasswordFile(dir.filePath(S("absent")), true).error.toStdString(), HasSubstr("cannot be read"));
}

// --password-file first, then systemd's credential; neither is no error.
struct SourceCase {
    const char* name;
    bool passwordFile;
    bool credential; // $CREDENTIALS_DIRECTORY/password exists
    bool credentialsDirectory;
    QString password;
};

class PasswordSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(PasswordSource, IsTheFileElseTheCredential)
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner));
        f.write(text);
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir(S("credentials")));
    write(S("file"), "from-file\n");
    if (GetParam().credential)
        write(S("credentials/password"), "from-credential");
    const Secret s = LoginPassword(GetParam().passwordFile ? dir.filePath(S("file")) : QString(), false,
                                   GetParam().credentialsDirectory ? dir.filePath(S("credentials")) : QString());
    EXPECT_EQ(s.error, QString());
    EXPECT_EQ(s.password, GetParam().password);
}

const SourceCase kSources[] = {
    {"FileAlone", true, false, false, S("from-file")},
    {"FileBeforeCredential", true, true, true, S("from-file")},
    {"Credential", false, true, true, S("from-credential")},
    {"DirectoryWithoutPassword", false, false, true, QString()},
    {"Neither", false, false, false, QString()},
};

INSTANTIATE_TEST_SUITE_P(Sources, PasswordSource, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoginOptions, AreReadForEveryCommand)
{
    const ParsedArguments parsed = ParseArguments(
        QString("backup --folder /b --all --password-file /run/pw --allow-readable-secret").split(u' '));
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options->passwordFile, S("/run/pw"));
    EXPECT_TRUE(parsed.options->allowReadableSecret);
    const ParsedArguments plain = ParseArguments(QString("list").split(u' '));
    ASSERT_TRUE(plain.options);
    EXPECT_EQ(plain.options->passwordFile, QString());
    EXPECT_FALSE(plain.options->allowReadableSecret);
    const ParsedArguments twice = ParseArguments(QString("list --password-file a --password-file b").split(u' '));
    EXPECT_FALSE(twice.options);
    EXPECT_THAT(twice.error.toStdString(), HasSubstr("--password-file may be given only once"));
}

// ---- the datalink command ----

struct DataLinkUsageCase {
    const char* name;
    const char* line;
    const char* reasonHas;
};

class DataLinkUsageErrors : public ::testing::TestWithParam<DataLinkUsageCase> {};

TEST_P(DataLinkUsageErrors, RefuseWithOneLineReason)
{
    const ParsedDataLinkArguments parsed =
        ParseDataLinkArguments(QString::fromUtf8(GetParam().line).split(u' ', Qt::SkipEmptyParts));
    EXPECT_FALSE(parsed.request.has_value());
    EXPECT_FALSE(parsed.error.contains(u'\n')) << parsed.error.toStdString();
    EXPECT_THAT(parsed.error.toStdString(), HasSubstr(GetParam().reasonHas));
}

const DataLinkUsageCase kDataLinkUsage[] = {
    {"NoFile", "--provider SQLOLEDB.1 --server h", "needs --file"},
    {"NoServer", "--file a.udl --provider SQLOLEDB.1", "needs --provider and --server"},
    {"NoProvider", "--file a.udl --server h", "needs --provider and --server"},
    {"UnknownProvider", "--file a.udl --provider Microsoft.Jet.OLEDB.4.0 --server h", "Unknown provider"},
    {"ServerNotOverTcp", "--file a.udl --provider SQLOLEDB.1 --server np:\\\\h\\pipe", "cannot be reached over TCP"},
    {"IntegratedWithUser", "--file a.udl --provider SQLOLEDB.1 --server h --integrated --user sa", "takes no --user"},
    {"IntegratedWithPassword", "--file a.udl --provider SQLNCLI11 --server h --integrated --password-from-stdin",
     "takes no --user"},
    {"IntegratedThroughOdbc", "--file a.udl --provider MSDASQL.1 --server prod --integrated",
     "needs a SQL Server provider"},
    {"ShowWithSettings", "--file a.udl --show --server h", "--show takes --file alone"},
    {"FileTwice", "--file a.udl --file b.udl --show", "--file may be given only once"},
    {"UnknownOption", "--file a.udl --show --password x", "password"},
    {"Positional", "--file a.udl --show extra", "extra"},
};

INSTANTIATE_TEST_SUITE_P(Lines, DataLinkUsageErrors, ::testing::ValuesIn(kDataLinkUsage),
                         [](const auto& info) { return std::string(info.param.name); });

// What the command writes is what the Windows editor writes for the same
// settings, key for key and in its order.
struct WrittenCase {
    const char* name;
    const char* line;
    std::optional<QString> password;
    QString init;
};

class DataLinkWritten : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(DataLinkWritten, IsTheWindowsEditorsInitString)
{
    const ParsedDataLinkArguments parsed =
        ParseDataLinkArguments(QString::fromUtf8(GetParam().line).split(u' ', Qt::SkipEmptyParts));
    ASSERT_TRUE(parsed.request) << parsed.error.toStdString();
    EXPECT_EQ(DataLinkInitString(*parsed.request, GetParam().password), GetParam().init);
}

const WrittenCase kWritten[] = {
    {"SqlLoginWithPassword", "--file a --provider SQLOLEDB.1 --server dbhost --user sa --catalog master",
     S("pw;1"),
     S("Provider=SQLOLEDB.1;Password=\"pw;1\";Persist Security Info=True;User ID=sa;Initial Catalog=master;"
       "Data Source=dbhost")},
    {"SqlLoginWithoutPassword", "--file a --provider SQLNCLI11 --server dbhost,1500 --user sa", std::nullopt,
     S("Provider=SQLNCLI11;Persist Security Info=False;User ID=sa;Data Source=dbhost,1500")},
    {"BlankPassword", "--file a --provider SQLOLEDB.1 --server h --user sa", S(""),
     S("Provider=SQLOLEDB.1;Password=\"\";Persist Security Info=True;User ID=sa;Data Source=h")},
    {"Integrated", "--file a --provider MSOLEDBSQL --server dbhost\\SQLEXPRESS --integrated --catalog master",
     std::nullopt,
     S("Provider=MSOLEDBSQL;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=master;"
       "Data Source=dbhost\\SQLEXPRESS")},
    {"OdbcDataSource", "--file a --provider MSDASQL.1 --server prod --user u", S("p"),
     S("Provider=MSDASQL.1;Password=p;Persist Security Info=True;User ID=u;Data Source=prod")},
};

INSTANTIATE_TEST_SUITE_P(Settings, DataLinkWritten, ::testing::ValuesIn(kWritten),
                         [](const auto& info) { return std::string(info.param.name); });

struct Captured {
    QByteArray out, err;
};

int RunCommand(const QStringList& args, Captured& c, std::optional<QString> password = std::nullopt)
{
    return RunDataLinkCommand(args, {[password] { return password; }, [&](const QByteArray& b) { c.out += b; },
                                     [&](const QByteArray& b) { c.err += b; }});
}

// Written as the one model writes it, owner-only from the first byte even
// over a file that others could read; shown back with the password masked.
TEST(DataLinkCommand, WritesAPrivateUtf16FileAndShowsItMasked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(S("nightly.udl"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    Captured written;
    EXPECT_EQ(RunCommand({S("--file"), path, S("--provider"), S("SQLOLEDB.1"), S("--server"), S("dbhost"), S("--user"),
                   S("sa"), S("--password-from-stdin")},
                  written, QString::fromLatin1(kSecret)),
              0)
        << written.err.toStdString();
    EXPECT_TRUE(written.out.isEmpty());
    EXPECT_FALSE(written.err.contains(kSecret));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString init = S("Provider=SQLOLEDB.1;Password=Secret42;Persist Security Info=True;User ID=sa;"
                           "Data Source=dbhost");
    EXPECT_EQ(bytes, EncodeDataLinkFile(init));

    Captured shown;
    EXPECT_EQ(RunCommand({S("--file"), path, S("--show")}, shown), 0) << shown.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(shown.out), S("Provider: SQLOLEDB.1\nPassword: ***\nPersist Security Info: True\n"
                                              "User ID: sa\nData Source: dbhost\n"));
}

TEST(DataLinkCommand, FailuresSayWhyAndExitAsDocumented)
{
    QTemporaryDir dir;
    Captured usage;
    EXPECT_EQ(RunCommand({S("--show")}, usage), 2);
    EXPECT_THAT(usage.err.toStdString(), HasSubstr("needs --file"));
    EXPECT_THAT(usage.err.toStdString(), HasSubstr("Usage: orvandel-cli datalink"));
    Captured missing;
    EXPECT_EQ(RunCommand({S("--file"), dir.filePath(S("absent.udl")), S("--show")}, missing), 1);
    EXPECT_THAT(missing.err.toStdString(), HasSubstr("does not exist"));
    Captured noFolder;
    EXPECT_EQ(RunCommand({S("--file"), dir.filePath(S("no/such/folder/a.udl")), S("--provider"), S("SQLOLEDB.1"),
                   S("--server"), S("h")},
                  noFolder),
              1);
    EXPECT_THAT(noFolder.err.toStdString(), HasSubstr("cannot be written"));
    Captured noPassword;
    const QString path = dir.filePath(S("a.udl"));
    EXPECT_EQ(RunCommand({S("--file"), path, S("--provider"), S("SQLOLEDB.1"), S("--server"), S("h"),
                   S("--password-from-stdin")},
                  noPassword, std::nullopt),
              1);
    EXPECT_FALSE(QFile::exists(path)) << "nothing is written without the password asked for";
}

// --show quotes no password wherever it is, and spells out control characters.
struct ShownCase {
    const char* name;
    QString init;
    QString shown;
};

class DataLinkShown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(DataLinkShown, MasksEveryPassword)
{
    const QString text = DataLinkSettingsText(GetParam().init);
    EXPECT_EQ(text, GetParam().shown);
    EXPECT_FALSE(text.contains(QString::fromLatin1(kSecret))) << text.toStdString();
}

const ShownCase kShown[] = {
    {"OdbcStringPassword", S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;UID=u;PWD={Secret42}\""),
     S("Provider: MSDASQL.1\nExtended Properties: DSN=prod;UID=u;PWD=***;\n")},
    {"UnreadableOdbcString", S("Provider=MSDASQL.1;Extended Properties=\"DSN=p;PWD={a}};Secret42}\""),
     S("Provider: MSDASQL.1\nExtended Properties: (not shown: it cannot be read, and may hold a password)\n")},
    {"BlankPassword", S("Provider=SQLOLEDB.1;Password=\"\";User ID=sa"),
     S("Provider: SQLOLEDB.1\nPassword: (empty)\nUser ID: sa\n")},
    {"PasswordInAnyCase", S("provider=SQLOLEDB.1;PASSWORD=Secret42"), S("provider: SQLOLEDB.1\nPASSWORD: ***\n")},
    {"ControlCharacters", S("Provider=SQLOLEDB.1;Data Source=\"h\x1b]52;c;x\x07\""),
     S("Provider: SQLOLEDB.1\nData Source: h\\x1b]52;c;x\\x07\n")},
};

INSTANTIATE_TEST_SUITE_P(Links, DataLinkShown, ::testing::ValuesIn(kShown),
                         [](const auto& info) { return std::string(info.param.name); });

#undef S

} // namespace
