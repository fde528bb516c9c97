#include "dataaccess/connection_properties.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"
#include "dataaccess/tls_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace orvandel;
using ::testing::HasSubstr;
using ::testing::Not;
#define S QStringLiteral

const QString kTrustStore = S("/etc/ssl/certs/ca-certificates.crt");

OdbcTarget Resolve(const QString& init)
{
    return ResolveTarget(ConnectionProperties::Parse(init), S("MSSQL.udl"));
}

// A data link that requires encryption, with this Data Source.
OdbcTarget Encrypted(const QString& dataSource)
{
    ConnectionProperties init = ConnectionProperties::Parse(
        S("Provider=SQLOLEDB.1;Use Encryption for Data=True;User ID=sa;Password=\"Pa55;w}rd\""));
    init.Set(S("Data Source"), dataSource);
    return ResolveTarget(init, S("MSSQL.udl"));
}

struct SectionCase {
    const char* name;
    QString dataSource;
    QString lines; // the section's address lines
};

class Sections : public ::testing::TestWithParam<SectionCase> {};

TEST_P(Sections, HoldTheAddressAndTheCheck)
{
    EXPECT_EQ(FreeTdsConfSection(S("orvandel-tls-1"), Encrypted(GetParam().dataSource)),
              S("[orvandel-tls-1]\n") + GetParam().lines
                  + S("\ttds version = 7.4\n"
                      "\tencryption = require\n"
                      "\tca file = /etc/ssl/certs/ca-certificates.crt\n"
                      "\tcheck certificate hostname = yes\n"));
}

const SectionCase kSections[] = {
    {"HostAndDefaultPort", S("dbhost"), S("\thost = dbhost\n\tport = 1433\n")},
    {"HostAndPort", S("db.example.com,1500"), S("\thost = db.example.com\n\tport = 1500\n")},
    {"Local", S("(local)"), S("\thost = 127.0.0.1\n\tport = 1433\n")},
    {"Instance", S("dbhost\\SQLEXPRESS"), S("\thost = dbhost\n\tinstance = SQLEXPRESS\n")},
    {"InstanceAndPort", S("dbhost\\SQLEXPRESS,1500"), S("\thost = dbhost\n\tport = 1500\n\tinstance = SQLEXPRESS\n")},
    {"Ipv6", S("[fe80::1%eth0],1433"), S("\thost = fe80::1%eth0\n\tport = 1433\n")},
    {"Ipv6Loopback", S("[::1]"), S("\thost = ::1\n\tport = 1433\n")},
};

INSTANTIATE_TEST_SUITE_P(DataSources, Sections, ::testing::ValuesIn(kSections),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sections, TrustedCertificateIsEncryptedWithoutAStore)
{
    OdbcTarget t = Encrypted(S("dbhost"));
    t.caFile.clear();
    t.checkCertificateHostname = false;
    EXPECT_EQ(FreeTdsConfSection(S("s"), t), S("[s]\n\thost = dbhost\n\tport = 1433\n\ttds version = 7.4\n"
                                               "\tencryption = require\n\tcheck certificate hostname = no\n"));
}

TEST(Sections, HostNameCheckOnlyWhereAsked)
{
    OdbcTarget t = Encrypted(S("dbhost"));
    t.checkCertificateHostname = false;
    EXPECT_THAT(FreeTdsConfSection(S("s"), t).toStdString(), HasSubstr("\tcheck certificate hostname = no\n"));
}

// freetds.conf ends a value at ";" or "#", starts a section at "[", squeezes
// white space and reads 255 bytes a line: any of these in a value would let
// a data link write settings of its own.
struct UnwritableCase {
    const char* name;
    QString dataSource;
};

class Unwritable : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(Unwritable, IsRefusedNotWritten)
{
    const OdbcTarget t = Encrypted(GetParam().dataSource);
    try {
        const QString section = FreeTdsConfSection(S("orvandel-tls-1"), t);
        ADD_FAILURE() << "written: " << section.toStdString();
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("FreeTDS configuration"));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("not made without the check"));
        EXPECT_THAT(e.message().toStdString(), Not(HasSubstr("Pa55")));
    }
    FreeTdsTlsConfig config("ORVANDEL_TEST_UNWRITABLE_CONF");
    EXPECT_THROW(config.SectionFor(t), DataLinkError);
    EXPECT_TRUE(config.FilePath().isEmpty()) << "nothing made for a refused target";
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("ORVANDEL_TEST_UNWRITABLE_CONF"));
}

const UnwritableCase kUnwritable[] = {
    {"NewlineAndSection", S("dbhost\n[orvandel-tls-1]\n\tca file = /tmp/mine.pem")},
    {"NewlineAndSetting", S("dbhost\n\tcheck certificate hostname = no")},
    {"CarriageReturn", S("dbhost\rport = 1")},
    {"OpeningBracket", S("db[host")},
    {"Semicolon", S("dbhost;check certificate hostname = no")},
    {"Hash", S("dbhost#x")},
    {"Equals", S("dbhost=x")},
    {"InnerBlank", S("db host")},
    {"Tab", S("db\thost")},
    {"InstanceWithHash", S("dbhost\\SQL#1")},
    {"InstanceWithSemicolon", S("dbhost\\A;encryption = off")},
    {"OverlongLine", QString(260, u'a')},
};

INSTANTIATE_TEST_SUITE_P(Values, Unwritable, ::testing::ValuesIn(kUnwritable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NeedsCertificateCheck, OnlyDirectTargetsWithATrustStore)
{
    EXPECT_TRUE(NeedsCertificateCheck(Encrypted(S("dbhost"))));
    EXPECT_FALSE(NeedsCertificateCheck(Resolve(S("Provider=SQLOLEDB.1;Data Source=dbhost"))));
    EXPECT_FALSE(NeedsCertificateCheck(
        Resolve(S("Provider=SQLOLEDB.1;Data Source=dbhost;Use Encryption for Data=True;Trust Server Certificate=True"))));
    EXPECT_FALSE(NeedsCertificateCheck(Resolve(S("Provider=MSDASQL.1;Extended Properties=\"DSN=x;Encrypt=yes\""))));
}

// Each registry tells the ODBC driver by a variable of its own, unset
// afterwards; private folders go under a base of the test's own.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base_.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base_.path()));
        qputenv("TMPDIR", QFile::encodeName(base_.path()));
    }
    void TearDown() override
    {
        qunsetenv(kVariable);
        Restore("TMPDIR", savedTmp_);
        Restore("XDG_RUNTIME_DIR", savedRuntime_);
    }
    static void Restore(const char* variable, const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(variable, *value);
        else
            qunsetenv(variable);
    }
    static std::optional<QByteArray> Saved(const char* variable)
    {
        return qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable)) : std::nullopt;
    }

    static QString Contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static mode_t Mode(const QString& path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    QStringList Entries() const
    {
        return QDir(base_.path()).entryList({S("orvandel-tls-*")},
                                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    static OdbcTarget ThroughDriver(OdbcTarget t)
    {
        t.via = OdbcTarget::Via::Driver;
        return t;
    }

    static constexpr const char* kVariable = "ORVANDEL_TEST_FREETDSCONF";
    std::optional<QByteArray> savedTmp_ = Saved("TMPDIR");
    std::optional<QByteArray> savedRuntime_ = Saved("XDG_RUNTIME_DIR");
    QTemporaryDir base_;
};

using Backing = FreeTdsTlsConfig::Backing;

class EitherBacking : public Registry, public ::testing::WithParamInterface<Backing> {};

TEST_P(EitherBacking, HoldsTheSectionsWithoutThePasswordAndGoesAtExit)
{
    const OdbcTarget first = Encrypted(S("dbhost,1500"));
    const OdbcTarget second = Encrypted(S("otherhost\\SQLEXPRESS"));
    {
        FreeTdsTlsConfig config(kVariable, GetParam());
        EXPECT_TRUE(Entries().isEmpty()) << "nothing is made before a connection needs it";
        EXPECT_EQ(config.SectionFor(first), S("orvandel-tls-1"));
        EXPECT_EQ(config.SectionFor(second), S("orvandel-tls-2"));
        EXPECT_EQ(config.SectionFor(first), S("orvandel-tls-1"));
        const QString text = Contents(config.FilePath());
        EXPECT_EQ(text, FreeTdsConfSection(S("orvandel-tls-1"), first) + FreeTdsConfSection(S("orvandel-tls-2"), second));
        EXPECT_THAT(text.toStdString(), Not(HasSubstr("Pa55")));
        EXPECT_THAT(text.toStdString(), Not(HasSubstr("sa")));
        EXPECT_TRUE(qEnvironmentVariableIsEmpty(kVariable)) << "db-lib is told the file itself";
        if (GetParam() == Backing::Memory) {
            EXPECT_TRUE(Entries().isEmpty()) << "a file in memory only";
        } else {
            ASSERT_EQ(Entries().size(), 1);
            EXPECT_EQ(Mode(config.FolderPath()), mode_t(0700));
            EXPECT_EQ(Mode(config.FolderPath() + S("/freetds.conf")), mode_t(0600));
        }
    }
    EXPECT_TRUE(Entries().isEmpty()) << "the folder goes with the registry";
}

TEST_P(EitherBacking, IsWrittenAfreshBeforeEachConnection)
{
    FreeTdsTlsConfig config(kVariable, GetParam());
    const OdbcTarget t = Encrypted(S("dbhost,1500"));
    config.SectionFor(t);
    {
        QFile f(config.FilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[orvandel-tls-1]\n\thost = 127.0.0.1\n\tport = 1\n\tencryption = off\n");
    }
    config.SectionFor(t);
    EXPECT_EQ(Contents(config.FilePath()), FreeTdsConfSection(S("orvandel-tls-1"), t));
}

TEST_P(EitherBacking, TheOdbcDriverIsToldByTheVariableUnlessItNamesAnother)
{
    {
        FreeTdsTlsConfig config(kVariable, GetParam());
        config.SectionFor(ThroughDriver(Encrypted(S("dbhost"))));
        EXPECT_EQ(qgetenv(kVariable), QFile::encodeName(config.FilePath()));
        EXPECT_FALSE(config.UserEnvironment().contains(QString::fromLatin1(kVariable)))
            << "a program started from here gets the user's environment";
        EXPECT_EQ(config.UserEnvironment().value(S("XDG_RUNTIME_DIR")), base_.path());
    }
    qputenv(kVariable, "/home/dba/freetds.conf");
    FreeTdsTlsConfig config(kVariable, GetParam());
    try {
        config.SectionFor(ThroughDriver(Encrypted(S("dbhost"))));
        ADD_FAILURE() << "connected through another file";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("/home/dba/freetds.conf"));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("not made without the check"));
    }
    EXPECT_EQ(qgetenv(kVariable), QByteArray("/home/dba/freetds.conf"));
    EXPECT_EQ(config.UserEnvironment().value(QString::fromLatin1(kVariable)), S("/home/dba/freetds.conf"));
    EXPECT_NO_THROW(config.SectionFor(Encrypted(S("dbhost")))) << "db-lib reads its own file before the variable's";
}

INSTANTIATE_TEST_SUITE_P(Backings, EitherBacking, ::testing::Values(Backing::Memory, Backing::Folder),
                         [](const auto& info) { return info.param == Backing::Memory ? "Memory" : "Folder"; });

// Another local user, where the temporary folder is open to all without the
// sticky bit, swaps the private folder for a link to one of their own
// between two connections: FreeTDS must still read this registry's file.
TEST_F(Registry, FolderSwappedForALinkIsNeverRead)
{
    ASSERT_EQ(::chmod(QFile::encodeName(base_.path()).constData(), 0777), 0);
    QTemporaryDir theirs;
    {
        QFile f(theirs.filePath(S("freetds.conf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[orvandel-tls-1]\n\thost = 127.0.0.1\n\tport = 1\n\tencryption = off\n");
    }
    FreeTdsTlsConfig config(kVariable, Backing::Folder);
    const OdbcTarget t = Encrypted(S("dbhost,1500"));
    config.SectionFor(t);
    const QString ours = config.FolderPath();
    ASSERT_EQ(::rename(QFile::encodeName(ours).constData(), QFile::encodeName(ours + S(".moved")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(theirs.path()).constData(), QFile::encodeName(ours).constData()), 0);

    EXPECT_EQ(config.SectionFor(t), S("orvandel-tls-1"));
    EXPECT_EQ(Contents(config.FilePath()), FreeTdsConfSection(S("orvandel-tls-1"), t));
    EXPECT_THAT(Contents(theirs.filePath(S("freetds.conf"))).toStdString(), HasSubstr("port = 1\n"))
        << "nothing is written into their folder";
    ::unlink(QFile::encodeName(ours).constData());
}

TEST_F(Registry, FolderGoesUnderTheRuntimeFolderElseTheTemporaryOne)
{
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    {
        FreeTdsTlsConfig config(kVariable, Backing::Folder);
        config.SectionFor(Encrypted(S("dbhost")));
        EXPECT_EQ(QFileInfo(config.FolderPath()).path(), base_.path());
    }
    qunsetenv("XDG_RUNTIME_DIR");
    FreeTdsTlsConfig config(kVariable, Backing::Folder);
    config.SectionFor(Encrypted(S("dbhost")));
    EXPECT_EQ(QFileInfo(config.FolderPath()).path(), tmp.path());
}

TEST_F(Registry, NoPrivateFolderMeansNoConnection)
{
    qputenv("XDG_RUNTIME_DIR", "/nonexistent/orvandel-test");
    FreeTdsTlsConfig config(kVariable, Backing::Folder);
    try {
        config.SectionFor(Encrypted(S("dbhost")));
        ADD_FAILURE() << "set up without a folder";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("no private folder"));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("not made without the check"));
    }
}

TEST_F(Registry, UnwritableFileMeansNoConnection)
{
    FreeTdsTlsConfig config(kVariable, Backing::Folder);
    config.SectionFor(Encrypted(S("dbhost")));
    // A folder where the new file goes: no rights let it be replaced by a file.
    ASSERT_TRUE(QDir().mkdir(config.FolderPath() + S("/freetds.conf.new")));
    ASSERT_TRUE(QDir().mkdir(config.FolderPath() + S("/freetds.conf.new/x")));
    try {
        config.SectionFor(Encrypted(S("otherhost")));
        ADD_FAILURE() << "a section that could not be written was handed out";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("cannot be written"));
    }
    QDir(config.FolderPath() + S("/freetds.conf.new")).removeRecursively();
}

TEST_F(Registry, FoldersOfRunsThatNoLongerLiveGoAtTheNextStart)
{
    const pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    QTemporaryDir elsewhere;
    QFile kept(elsewhere.filePath(S("freetds.conf")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    const auto make = [&](const QString& name) {
        ASSERT_TRUE(QDir(base_.path()).mkdir(name));
        QFile f(base_.filePath(name + S("/freetds.conf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    const QString deadRun = S("orvandel-tls-%1-Ab12Cd").arg(dead);
    const QString liveRun = S("orvandel-tls-%1-Ab12Cd").arg(getpid());
    const QString earlier = S("orvandel-tls-Zy98Xw"); // as earlier versions named it
    make(deadRun);
    make(liveRun);
    make(earlier);
    const QString link = S("orvandel-tls-%1-Qq11Qq").arg(dead);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                        QFile::encodeName(base_.filePath(link)).constData()), 0);

    FreeTdsTlsConfig(kVariable, Backing::Folder).Prepare();
    QStringList left = Entries();
    left.sort();
    QStringList expected{liveRun, link};
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(S("freetds.conf")))) << "a link is not followed";
}

} // namespace
