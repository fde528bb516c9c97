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

#include <sys/stat.h>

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

// Each registry names its file by a variable of its own, unset afterwards.
class Registry : public ::testing::Test {
protected:
    void TearDown() override
    {
        qunsetenv(kVariable);
        qunsetenv("TMPDIR");
        if (!savedTmp_.isEmpty())
            qputenv("TMPDIR", savedTmp_);
    }

    static QString Contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static mode_t Mode(const QString& path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    static constexpr const char* kVariable = "ORVANDEL_TEST_FREETDSCONF";
    QByteArray savedTmp_ = qgetenv("TMPDIR");
};

TEST_F(Registry, OwnerOnlyFileWithoutThePasswordNamedByTheVariable)
{
    QString path;
    {
        FreeTdsTlsConfig config(kVariable);
        EXPECT_EQ(config.SectionFor(Encrypted(S("dbhost,1500"))), S("orvandel-tls-1"));
        path = config.FilePath();
        EXPECT_EQ(qgetenv(kVariable), QFile::encodeName(path));
        EXPECT_EQ(Mode(path), mode_t(0600));
        EXPECT_EQ(Mode(QFileInfo(path).path()), mode_t(0700));
        const QString text = Contents(path);
        EXPECT_EQ(text, FreeTdsConfSection(S("orvandel-tls-1"), Encrypted(S("dbhost,1500"))));
        EXPECT_THAT(text.toStdString(), Not(HasSubstr("Pa55")));
        EXPECT_THAT(text.toStdString(), Not(HasSubstr("sa")));
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path())) << "the folder goes with the registry";
}

TEST_F(Registry, PrepareNamesTheFileBeforeAnySectionAndSectionsKeepIt)
{
    FreeTdsTlsConfig config(kVariable);
    config.Prepare();
    const QByteArray named = qgetenv(kVariable);
    ASSERT_FALSE(named.isEmpty());
    EXPECT_EQ(named, QFile::encodeName(config.FilePath()));
    EXPECT_FALSE(QFileInfo::exists(config.FilePath())) << "FreeTDS reads its usual files until a section exists";
    EXPECT_EQ(Mode(QFileInfo(config.FilePath()).path()), mode_t(0700));
    config.Prepare();
    EXPECT_EQ(config.SectionFor(Encrypted(S("dbhost"))), S("orvandel-tls-1"));
    EXPECT_EQ(qgetenv(kVariable), named) << "the section goes into the file already named";
}

TEST_F(Registry, PrepareLeavesAnotherFileAlone)
{
    qputenv(kVariable, "/home/dba/freetds.conf");
    FreeTdsTlsConfig config(kVariable);
    config.Prepare();
    EXPECT_EQ(qgetenv(kVariable), QByteArray("/home/dba/freetds.conf"));
    EXPECT_THROW(config.SectionFor(Encrypted(S("dbhost"))), DataLinkError);
}

TEST_F(Registry, SectionsAccumulateAndRepeatTargetsShareOne)
{
    FreeTdsTlsConfig config(kVariable);
    const OdbcTarget first = Encrypted(S("dbhost,1500"));
    const OdbcTarget second = Encrypted(S("otherhost\\SQLEXPRESS"));
    EXPECT_EQ(config.SectionFor(first), S("orvandel-tls-1"));
    const QByteArray variable = qgetenv(kVariable);
    EXPECT_EQ(config.SectionFor(second), S("orvandel-tls-2"));
    EXPECT_EQ(config.SectionFor(first), S("orvandel-tls-1"));
    EXPECT_EQ(qgetenv(kVariable), variable) << "set once, never moved";
    EXPECT_EQ(Contents(config.FilePath()),
              FreeTdsConfSection(S("orvandel-tls-1"), first) + FreeTdsConfSection(S("orvandel-tls-2"), second));
    EXPECT_EQ(Mode(config.FilePath()), mode_t(0600));
}

TEST_F(Registry, VariableNamingAnotherFileIsLeftAloneAndRefused)
{
    qputenv(kVariable, "/home/dba/freetds.conf");
    FreeTdsTlsConfig config(kVariable);
    try {
        config.SectionFor(Encrypted(S("dbhost")));
        ADD_FAILURE() << "connected through another file";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("/home/dba/freetds.conf"));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("not made without the check"));
    }
    EXPECT_EQ(qgetenv(kVariable), QByteArray("/home/dba/freetds.conf"));
}

TEST_F(Registry, VariableChangedByOthersIsRefused)
{
    FreeTdsTlsConfig config(kVariable);
    config.SectionFor(Encrypted(S("dbhost")));
    qputenv(kVariable, "/tmp/elsewhere.conf");
    EXPECT_THROW(config.SectionFor(Encrypted(S("dbhost"))), DataLinkError);
    EXPECT_THROW(config.SectionFor(Encrypted(S("otherhost"))), DataLinkError);
    EXPECT_EQ(qgetenv(kVariable), QByteArray("/tmp/elsewhere.conf"));
}

TEST_F(Registry, NoPrivateFolderMeansNoConnection)
{
    qputenv("TMPDIR", "/nonexistent/orvandel-test");
    FreeTdsTlsConfig config(kVariable);
    try {
        config.SectionFor(Encrypted(S("dbhost")));
        ADD_FAILURE() << "set up without a folder";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("no private folder"));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("not made without the check"));
    }
    EXPECT_TRUE(qEnvironmentVariableIsEmpty(kVariable));
}

TEST_F(Registry, UnwritableFileMeansNoConnection)
{
    FreeTdsTlsConfig config(kVariable);
    config.SectionFor(Encrypted(S("dbhost")));
    // A folder where the file should be: no rights let it be replaced by a file.
    const QString path = config.FilePath();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    try {
        config.SectionFor(Encrypted(S("otherhost")));
        ADD_FAILURE() << "a section that could not be written was handed out";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("cannot be written"));
    }
    EXPECT_EQ(qgetenv(kVariable), QFile::encodeName(path)) << "the variable stays where it was";
}

} // namespace
