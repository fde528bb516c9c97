#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"
#include "dataaccess/tls_config.h"
#include "orvandel_config.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace orvandel;
using ::testing::HasSubstr;
using ::testing::Not;
#define S QStringLiteral

// How FreeTDS 1.3.17 (src/odbc/connectparams.c) reads a connection string:
// a value in braces runs to the first "}" that is followed by ";"; other
// values run to ";". Keywords are case-insensitive; the last one wins.
std::map<QString, QString> AsFreeTdsReadsIt(const QString& cs)
{
    std::map<QString, QString> out;
    qsizetype p = 0;
    const qsizetype n = cs.size();
    while (p < n) {
        while (p < n && cs[p] == u';')
            ++p;
        const qsizetype eq = cs.indexOf(u'=', p);
        if (eq < 0)
            break;
        const QString option = cs.mid(p, eq - p).trimmed().toUpper();
        p = eq + 1;
        qsizetype end;
        QString value;
        if (p < n && cs[p] == u'{') {
            ++p;
            end = p;
            while ((end = cs.indexOf(u'}', end)) >= 0 && !(end + 1 < n && cs[end + 1] == u';'))
                ++end;
            if (end < 0)
                end = n;
            value = cs.mid(p, end - p);
            p = end + 2;
        } else {
            end = cs.indexOf(u';', p);
            if (end < 0)
                end = n;
            value = cs.mid(p, end - p);
            p = end + 1;
        }
        out[option] = value;
    }
    return out;
}

OdbcTarget Resolve(const QString& init)
{
    return ResolveTarget(ConnectionProperties::Parse(init), S("/etc/orvandel/MSSQL.udl"));
}

void ExpectRefused(const QString& init, const char* message)
{
    try {
        Resolve(init);
        ADD_FAILURE() << "accepted: " << init.toStdString();
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("\"/etc/orvandel/MSSQL.udl\""));
        EXPECT_THAT(e.message().toStdString(), HasSubstr(message));
    }
}

TEST(ResolveTarget, SqlLoginAsTheWindowsEditorWritesIt)
{
    const OdbcTarget t = Resolve(S("Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;"
                                   "Initial Catalog=master;Data Source=dbhost"));
    EXPECT_EQ(t.via, OdbcTarget::Via::DbLib);
    EXPECT_EQ(t.user, S("sa"));
    EXPECT_EQ(t.password, S("secret"));
    EXPECT_EQ(t.database, S("master"));
    EXPECT_FALSE(t.integratedSecurity);
    EXPECT_EQ(t.host, S("dbhost"));
    EXPECT_EQ(t.port, 1433);
    EXPECT_EQ(t.connectionString, S("SERVER={dbhost};PORT=1433;TDS_Version=7.4;ClientCharset=UTF-8;DATABASE={master};"
                                    "UID={sa};PWD={secret};APP={Orvandel};Encryption=request;"));
    EXPECT_EQ(t.connectionStringForDisplay, S("SERVER={dbhost};PORT=1433;TDS_Version=7.4;ClientCharset=UTF-8;"
                                              "DATABASE={master};UID={sa};PWD=***;APP={Orvandel};Encryption=request;"));
    EXPECT_EQ(t.loginTimeoutSeconds, 15);
    EXPECT_FALSE(t.encryptionRequired);
    EXPECT_TRUE(t.caFile.isEmpty());
}

TEST(ResolveTarget, IntegratedSecurityUsesTheTicketAndNoPassword)
{
    const auto kv = AsFreeTdsReadsIt(Resolve(S("Provider=SQLNCLI11.1;Integrated Security=SSPI;User ID=sa;Password=x;"
                                               "Persist Security Info=False;Data Source=dbhost"))
                                         .connectionString);
    EXPECT_EQ(kv.at(S("TRUSTED_CONNECTION")), S("Yes"));
    const OdbcTarget t = Resolve(S("Provider=SQLNCLI11.1;Integrated Security=SSPI;User ID=sa;Password=x;"
                                   "Application Name=Orvandel;Data Source=dbhost"));
    EXPECT_TRUE(t.integratedSecurity);
    EXPECT_TRUE(t.user.isEmpty());
    EXPECT_TRUE(t.password.isEmpty());
    EXPECT_EQ(t.applicationName, S("Orvandel"));
    EXPECT_EQ(kv.count(S("UID")), 0u);
    EXPECT_EQ(kv.count(S("PWD")), 0u);
}

TEST(ResolveTarget, ApplicationNameWorkstationAndTimeout)
{
    const OdbcTarget t = Resolve(S("Provider=SQLOLEDB.1;Data Source=dbhost;Application Name=Orvandel;"
                                   "Workstation ID=PC-07;Connect Timeout=42"));
    const auto kv = AsFreeTdsReadsIt(t.connectionString);
    EXPECT_EQ(kv.at(S("APP")), S("Orvandel"));
    EXPECT_EQ(kv.at(S("WSID")), S("PC-07"));
    EXPECT_EQ(t.loginTimeoutSeconds, 42);
}

struct DataSourceCase {
    const char* name;
    QString dataSource;
    QString server;
    QString port; // empty: no PORT, FreeTDS asks the browser service for the instance
};

class DataSources : public ::testing::TestWithParam<DataSourceCase> {};

TEST_P(DataSources, BecomeServerAndPort)
{
    const auto kv =
        AsFreeTdsReadsIt(Resolve(S("Provider=SQLOLEDB.1;User ID=sa;Data Source=") + GetParam().dataSource).connectionString);
    EXPECT_EQ(kv.at(S("SERVER")), GetParam().server);
    if (GetParam().port.isEmpty())
        EXPECT_EQ(kv.count(S("PORT")), 0u);
    else
        EXPECT_EQ(kv.at(S("PORT")), GetParam().port);
}

const DataSourceCase kDataSources[] = {
    {"Dot", S("."), S("127.0.0.1"), S("1433")},
    {"Local", S("(local)"), S("127.0.0.1"), S("1433")},
    {"LocalUpperCase", S("(LOCAL)"), S("127.0.0.1"), S("1433")},
    {"Localhost", S("localhost"), S("127.0.0.1"), S("1433")},
    {"HostName", S("dbhost"), S("dbhost"), S("1433")},
    {"Blanks", S(" dbhost "), S("dbhost"), S("1433")},
    {"Address", S("10.0.0.5"), S("10.0.0.5"), S("1433")},
    {"HostAndPort", S("dbhost,1500"), S("dbhost"), S("1500")},
    {"BlanksAroundPort", S("dbhost , 1500"), S("dbhost"), S("1500")},
    {"TcpPrefix", S("tcp:dbhost,1500"), S("dbhost"), S("1500")},
    {"TcpPrefixNoPort", S("TCP:dbhost"), S("dbhost"), S("1433")},
    {"Instance", S("dbhost\\SQLEXPRESS"), S("dbhost\\SQLEXPRESS"), S("")},
    {"InstanceAndPort", S("dbhost\\SQLEXPRESS,1500"), S("dbhost\\SQLEXPRESS"), S("1500")},
    {"LocalInstance", S(".\\SQLEXPRESS"), S("127.0.0.1\\SQLEXPRESS"), S("")},
    {"SharedMemoryPrefix", S("lpc:(local)"), S("127.0.0.1"), S("1433")},
    {"BracketedIpv6", S("[::1],1433"), S("::1"), S("1433")},
};

INSTANTIATE_TEST_SUITE_P(Forms, DataSources, ::testing::ValuesIn(kDataSources),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    QString init;
    const char* message;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, SaysWhatToFix)
{
    ExpectRefused(GetParam().init, GetParam().message);
}

const RefusedCase kRefused[] = {
    {"EmptyInitString", S(""), "holds no connection settings"},
    {"NoDataSource", S("Provider=SQLOLEDB.1;User ID=sa"), "names no server: add \"Data Source=<server>\""},
    {"BlankDataSource", S("Provider=SQLOLEDB.1;Data Source= "), "names no server"},
    {"UnknownProvider", S("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\a.mdb"), "names the provider \"Microsoft.Jet.OLEDB.4.0\""},
    {"ProviderWithOtherVersion", S("Provider=SQLOLEDB.2;Data Source=a"), "names the provider"},
    {"NamedPipe", S("Provider=SQLOLEDB.1;Data Source=np:\\\\dbhost\\pipe\\sql\\query"), "only TCP connections"},
    {"PortNotANumber", S("Provider=SQLOLEDB.1;Data Source=dbhost,abc"), "has the port \"abc\""},
    {"PortZero", S("Provider=SQLOLEDB.1;Data Source=dbhost,0"), "a port is a number from 1 to 65535"},
    {"PortTooLarge", S("Provider=SQLOLEDB.1;Data Source=dbhost,70000"), "a port is a number"},
    {"EmptyInstance", S("Provider=SQLOLEDB.1;Data Source=dbhost\\"), "empty instance name"},
    {"PortOnly", S("Provider=SQLOLEDB.1;Data Source=,1433"), "has no server name"},
    {"LocalDb", S("Provider=MSOLEDBSQL;Data Source=(localdb)\\MSSQLLocalDB"), "names LocalDB"},
    {"OdbcProviderWithoutSource", S("Provider=MSDASQL.1;User ID=u"), "names no ODBC data source"},
    // Values the model cannot read, and the lengths of the login, are in its own table.
#ifndef _WIN32
    {"OdbcStringWithoutDsnOrDriver", S("Provider=MSDASQL.1;Extended Properties=\"SERVER=h;UID=u\""),
     "names neither a data source (DSN=<name>) nor a driver"},
    {"OdbcStringWithFileDsnFirst", S("Provider=MSDASQL.1;Extended Properties=\"FILEDSN=/x.dsn;DSN=prod\""),
     "names a file data source (FILEDSN=)"},
    {"OdbcStringWithEmptyDsn", S("Provider=MSDASQL.1;Extended Properties=\"DSN=;DRIVER={FreeTDS}\""),
     "has an empty DSN="},
#endif
};

INSTANTIATE_TEST_SUITE_P(InitStrings, Refused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

struct ProviderCase {
    const char* name;
    QString provider;
    OdbcTarget::Via via;
};

class Providers : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(Providers, ChooseTheRoute)
{
    const OdbcTarget t = Resolve(S("Provider=") + GetParam().provider + S(";Data Source=dbhost"));
    EXPECT_EQ(t.via, GetParam().via);
}

const ProviderCase kProviders[] = {
    {"Sqloledb", S("SQLOLEDB"), OdbcTarget::Via::DbLib},
    {"SqloledbVersioned", S("SQLOLEDB.1"), OdbcTarget::Via::DbLib},
    {"LowerCase", S("sqloledb.1"), OdbcTarget::Via::DbLib},
    {"Sqlncli", S("SQLNCLI"), OdbcTarget::Via::DbLib},
    {"Sqlncli10", S("SQLNCLI10.1"), OdbcTarget::Via::DbLib},
    {"Sqlncli11", S("SQLNCLI11"), OdbcTarget::Via::DbLib},
    {"Msoledbsql", S("MSOLEDBSQL.1"), OdbcTarget::Via::DbLib},
    {"Msoledbsql19", S("MSOLEDBSQL19"), OdbcTarget::Via::DbLib},
#ifdef _WIN32
    {"Msdasql", S("MSDASQL.1"), OdbcTarget::Via::DriverManager},
#else
    {"Msdasql", S("MSDASQL.1"), OdbcTarget::Via::Driver},
#endif
};

INSTANTIATE_TEST_SUITE_P(Names, Providers, ::testing::ValuesIn(kProviders),
                         [](const auto& info) { return std::string(info.param.name); });

struct EncryptionCase {
    const char* name;
    QString keywords;
    QString encryption;   // FreeTDS's Encryption=
    bool verified;        // certificate checked against the system trust store
};

class Encryption : public ::testing::TestWithParam<EncryptionCase> {};

TEST_P(Encryption, MapsToFreeTdsAndNeverTrustsBlindly)
{
    const OdbcTarget t = Resolve(S("Data Source=dbhost;") + GetParam().keywords);
    EXPECT_EQ(AsFreeTdsReadsIt(t.connectionString).at(S("ENCRYPTION")), GetParam().encryption);
    EXPECT_EQ(t.encryptionRequired, GetParam().encryption == S("require"));
    EXPECT_EQ(t.caFile, GetParam().verified ? S("/etc/ssl/certs/ca-certificates.crt") : QString());
    EXPECT_EQ(t.checkCertificateHostname, GetParam().verified);
    EXPECT_EQ(NeedsCertificateCheck(t), GetParam().verified);
    // db-lib learns of any required encryption only through a section.
    EXPECT_EQ(NeedsSection(t), t.encryptionRequired);
    EXPECT_EQ(t.strictEncryption, GetParam().keywords.contains(S("strict"), Qt::CaseInsensitive));
}

const EncryptionCase kEncryption[] = {
    {"NoneSaid", S("Provider=SQLOLEDB.1"), S("request"), false},
    {"UseEncryptionFalse", S("Provider=SQLOLEDB.1;Use Encryption for Data=False"), S("request"), false},
    {"UseEncryptionTrue", S("Provider=SQLOLEDB.1;Use Encryption for Data=True"), S("require"), true},
    {"UseEncryptionTrustedCert", S("Provider=SQLNCLI11;Use Encryption for Data=True;Trust Server Certificate=True"),
     S("require"), false},
    {"TrustWithoutEncryption", S("Provider=SQLNCLI11;Trust Server Certificate=True"), S("request"), false},
    {"EncryptYes", S("Provider=MSOLEDBSQL;Encrypt=yes"), S("require"), true},
    {"EncryptMandatoryUntrusted", S("Provider=MSOLEDBSQL;Encrypt=Mandatory;Trust Server Certificate=False"),
     S("require"), true},
    // FreeTDS 1.3 has no TDS 8.0: strict is required TLS whose certificate is always checked.
    {"EncryptStrictTrustIgnored", S("Provider=MSOLEDBSQL19;Encrypt=Strict;Trust Server Certificate=True"),
     S("require"), true},
    {"EncryptStrict", S("Provider=MSOLEDBSQL19;Encrypt=strict"), S("require"), true},
    {"UseEncryptionStrictTrustIgnored",
     S("Provider=SQLOLEDB.1;Use Encryption for Data=Strict;Trust Server Certificate=True"), S("require"), true},
    {"EncryptNo", S("Provider=MSOLEDBSQL;Encrypt=no"), S("request"), false},
    {"Msoledbsql19EncryptsByDefault", S("Provider=MSOLEDBSQL19"), S("require"), true},
    {"Msoledbsql19Optional", S("Provider=MSOLEDBSQL19;Encrypt=Optional"), S("request"), false},
};

INSTANTIATE_TEST_SUITE_P(Keywords, Encryption, ::testing::ValuesIn(kEncryption),
                         [](const auto& info) { return std::string(info.param.name); });

// Through a freetds.conf section the string names the section and leaves the
// address to it: FreeTDS refuses SERVER= beside Servername=, and its PORT=
// would win over the section's port.
struct SectionStringCase {
    const char* name;
    QString dataSource;
};

class ThroughSection : public ::testing::TestWithParam<SectionStringCase> {};

TEST_P(ThroughSection, NamesTheSectionAndKeepsTheRest)
{
    const OdbcTarget t = Resolve(S("Provider=MSOLEDBSQL19;User ID=sa;Password=\"p;w}\";Initial Catalog=master;"
                                   "Application Name=Orvandel;Data Source=") + GetParam().dataSource);
    auto direct = AsFreeTdsReadsIt(t.connectionString);
    const auto viaSection = AsFreeTdsReadsIt(ConnectionStringThroughSection(t, S("orvandel-tls-1")));
    EXPECT_EQ(viaSection.at(S("SERVERNAME")), S("orvandel-tls-1"));
    EXPECT_EQ(viaSection.count(S("SERVER")), 0u);
    EXPECT_EQ(viaSection.count(S("PORT")), 0u);
    EXPECT_EQ(viaSection.at(S("ENCRYPTION")), S("require"));
    direct.erase(S("SERVER"));
    direct.erase(S("PORT"));
    auto rest = viaSection;
    rest.erase(S("SERVERNAME"));
    EXPECT_EQ(rest, direct) << "the log-on, database, version and encryption are the link's";
    EXPECT_EQ(rest.at(S("PWD")), S("p;w}"));
}

const SectionStringCase kSectionStrings[] = {
    {"HostAndPort", S("dbhost,1500")},
    {"Instance", S("dbhost\\SQLEXPRESS")},
    {"Ipv6", S("[::1],1433")},
};

INSTANTIATE_TEST_SUITE_P(DataSources, ThroughSection, ::testing::ValuesIn(kSectionStrings),
                         [](const auto& info) { return std::string(info.param.name); });

// A value must reach the driver whole, never as keywords of its own.
struct InjectionCase {
    const char* name;
    const char* keyword;   // in the data link
    const char* odbcKey;   // where FreeTDS must find it
    QString value;
};

class Injection : public ::testing::TestWithParam<InjectionCase> {};

TEST_P(Injection, ValueArrivesWholeAndAddsNoKeyword)
{
    ConnectionProperties init = ConnectionProperties::Parse(S("Provider=SQLOLEDB.1;Data Source=dbhost;User ID=sa;Password=p"));
    init.Set(QString::fromLatin1(GetParam().keyword), GetParam().value);
    const OdbcTarget t = ResolveTarget(init, S("x.udl"));
    const auto kv = AsFreeTdsReadsIt(t.connectionString);
    EXPECT_EQ(kv.at(QString::fromLatin1(GetParam().odbcKey)), GetParam().value);
    EXPECT_EQ(kv.count(S("TRUSTED_CONNECTION")), 0u);
    EXPECT_EQ(kv.at(S("ENCRYPTION")), S("request"));
    const std::set<QString> expected{S("SERVER"), S("PORT"), S("TDS_VERSION"), S("CLIENTCHARSET"), S("DATABASE"),
                                     S("UID"), S("PWD"), S("APP"), S("ENCRYPTION")};
    EXPECT_EQ(kv.at(S("APP")), S("Orvandel"));
    for (const auto& [key, value] : kv)
        EXPECT_TRUE(expected.count(key)) << "extra keyword " << key.toStdString() << " in " << t.connectionString.toStdString();
}

const InjectionCase kInjection[] = {
    {"PasswordWithSemicolon", "Password", "PWD", S("a;UID=sa;Trusted_Connection=Yes")},
    {"PasswordWithBrace", "Password", "PWD", S("a}b")},
    {"PasswordEndingInBrace", "Password", "PWD", S("secret}")},
    {"PasswordWithBraces", "Password", "PWD", S("{x}}y")},
    {"PasswordWithEquals", "Password", "PWD", S("a=b;Encryption=off")},
    {"UserWithSemicolon", "User ID", "UID", S("sa;PWD=x")},
    {"CatalogWithSemicolon", "Initial Catalog", "DATABASE", S("db;Encryption=off")},
    {"ServerWithSemicolon", "Data Source", "SERVER", S("dbhost;Trusted_Connection=Yes")},
};

INSTANTIATE_TEST_SUITE_P(Values, Injection, ::testing::ValuesIn(kInjection),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveTarget, ValueThatWouldCloseItsBracesIsRefused)
{
    ExpectRefused(S("Provider=SQLOLEDB.1;Data Source=dbhost;User ID=sa;Password=\"x};Trusted_Connection={Yes\""),
                  "password containing \"};\"");
    ExpectRefused(S("Provider=SQLOLEDB.1;Data Source=\"dbhost};PORT={1\";User ID=sa"), "server name containing \"};\"");
}

TEST(ResolveTarget, OdbcProviderPassesTheOdbcStringsPairs)
{
    const OdbcTarget t = Resolve(S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;UID=u;PWD=p;APP=x\""));
#ifdef _WIN32
    EXPECT_EQ(t.via, OdbcTarget::Via::DriverManager);
    EXPECT_EQ(t.library, S("odbc32.dll"));
#else
    // The driver the data source names, looked up when connecting.
    EXPECT_EQ(t.via, OdbcTarget::Via::Driver);
    EXPECT_EQ(t.library, QString());
    EXPECT_EQ(t.dataSourceName, S("prod"));
    EXPECT_EQ(t.driverName, QString());
    EXPECT_FALSE(NeedsCertificateCheck(t));
#endif
    EXPECT_EQ(t.connectionString, S("DSN=prod;UID=u;PWD=p;APP=x;"));
    EXPECT_EQ(t.connectionStringForDisplay, S("DSN=prod;UID=u;PWD=***;APP=x;"));
    EXPECT_EQ(t.password, S("p"));
}

#ifndef _WIN32
// The first of DSN= and DRIVER= names the driver, as unixODBC reads the
// string; the string itself goes to the driver whole.
struct OdbcNamingCase {
    const char* name;
    QString odbc;
    QString dataSource;
    QString driver;
};

class OdbcNaming : public ::testing::TestWithParam<OdbcNamingCase> {};

TEST_P(OdbcNaming, TakesTheFirstOfDsnAndDriver)
{
    const OdbcTarget t = Resolve(S("Provider=MSDASQL.1;Extended Properties=\"") + GetParam().odbc + S("\""));
    EXPECT_EQ(t.via, OdbcTarget::Via::Driver);
    EXPECT_EQ(t.dataSourceName, GetParam().dataSource);
    EXPECT_EQ(t.driverName, GetParam().driver);
    EXPECT_TRUE(t.NamesOdbcDriver());
}

const OdbcNamingCase kOdbcNamings[] = {
    {"BracedDriver", S("DRIVER={FreeTDS};SERVER=h;UID=u"), S(""), S("FreeTDS")},
    {"DriverWithSpaces", S("Driver={ODBC Driver 18 for SQL Server};Server=h"), S(""), S("ODBC Driver 18 for SQL Server")},
    {"LowerCaseDsn", S("dsn=prod;uid=u"), S("prod"), S("")},
    {"DsnBeforeDriver", S("DSN=prod;DRIVER={FreeTDS}"), S("prod"), S("")},
    {"DriverBeforeDsn", S("DRIVER={FreeTDS};DSN=prod"), S(""), S("FreeTDS")},
    {"BracedDsnWithSemicolon", S("DSN={a;b};UID=u"), S("a;b"), S("")},
};

INSTANTIATE_TEST_SUITE_P(Strings, OdbcNaming, ::testing::ValuesIn(kOdbcNamings),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// As MSDASQL passes the initial catalog to the driver, unless the ODBC string names its own.
TEST(ResolveTarget, OdbcProviderPassesTheInitialCatalog)
{
    EXPECT_EQ(AsFreeTdsReadsIt(Resolve(S("Provider=MSDASQL.1;Data Source=prod;Initial Catalog=Sales")).connectionString)
                  .at(S("DATABASE")),
              S("Sales"));
    EXPECT_EQ(AsFreeTdsReadsIt(Resolve(S("Provider=MSDASQL.1;Initial Catalog=Sales;"
                                         "Extended Properties=\"DSN=prod;DATABASE=Own\""))
                                   .connectionString)
                  .at(S("DATABASE")),
              S("Own"));
}

TEST(ResolveTarget, OdbcProviderWithDataSourceAsDsnAddsTheLogOn)
{
    const OdbcTarget t = Resolve(S("Provider=MSDASQL.1;Data Source=prod;User ID=u;Password=\"p;w\";Connect Timeout=5"));
    EXPECT_EQ(t.connectionString, S("DSN=prod;UID={u};PWD={p;w};APP={Orvandel};"));
    EXPECT_EQ(t.connectionStringForDisplay, S("DSN=prod;UID={u};PWD=***;APP={Orvandel};"));
    EXPECT_EQ(AsFreeTdsReadsIt(t.connectionString).at(S("PWD")), S("p;w"));
    EXPECT_EQ(t.loginTimeoutSeconds, 5);
}

// What people see is the string sent with each password replaced by "***":
// nothing else differs, and the password is nowhere in it.
struct MaskCase {
    const char* name;
    QString init;
    QString password;
};

class Masking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masking, DisplayIsTheStringWithOnlyThePasswordHidden)
{
    const OdbcTarget t = Resolve(GetParam().init);
    EXPECT_FALSE(t.connectionStringForDisplay.contains(GetParam().password)) << t.connectionStringForDisplay.toStdString();
    const auto sent = AsFreeTdsReadsIt(t.connectionString);
    auto shown = AsFreeTdsReadsIt(t.connectionStringForDisplay);
    EXPECT_EQ(sent.at(S("PWD")), GetParam().password);
    EXPECT_EQ(shown.at(S("PWD")), S("***"));
    shown[S("PWD")] = sent.at(S("PWD"));
    EXPECT_EQ(shown, sent);
}

const MaskCase kMasking[] = {
    {"UserEndingInBrace", S("Provider=SQLOLEDB.1;Data Source=dbhost;User ID=sa};Password=Secret42"), S("Secret42")},
    {"UserWithDoubledBraces", S("Provider=SQLOLEDB.1;Data Source=dbhost;User ID={sa}};Password=Secret42"), S("Secret42")},
    {"DataSourceWithHash", S("Provider=SQLOLEDB.1;Data Source=h#1;User ID=sa;Password=Secret42"), S("Secret42")},
    {"PasswordWithBraces", S("Provider=SQLOLEDB.1;Data Source=dbhost;User ID=sa;Password={Se}}cr}et"), S("{Se}}cr}et")},
    {"PasswordWithPwdInside", S("Provider=SQLOLEDB.1;Data Source=dbhost;User ID=sa;Password=\"x;PWD=y\""), S("x;PWD=y")},
    {"PasswordOfStars", S("Provider=SQLOLEDB.1;Data Source=dbhost;User ID=sa;Password=****"), S("****")},
    {"MsdasqlDsnAndUserEndingInBrace", S("Provider=MSDASQL.1;Data Source=prod;User ID=sa};Password=Secret42"), S("Secret42")},
    {"MsdasqlBracedPasswordInOdbcString",
     S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;UID={sa;x};PWD={Sec;ret42}\""), S("Sec;ret42")},
    {"MsdasqlPasswordKeyword", S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;UID=u\";Password=Secret42"), S("Secret42")},
};

INSTANTIATE_TEST_SUITE_P(Links, Masking, ::testing::ValuesIn(kMasking),
                         [](const auto& info) { return std::string(info.param.name); });

// The certificate check's refusal names the connection by its display text.
TEST(ResolveTarget, CertificateCheckRefusalShowsNoPassword)
{
    const OdbcTarget t = Resolve(S("Provider=MSOLEDBSQL19;Data Source=h#1;User ID=sa};Password=Secret42"));
    ASSERT_TRUE(NeedsCertificateCheck(t));
    try {
        FreeTdsConfSection(S("s"), t);
        FAIL() << "a host with \"#\" written to freetds.conf";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("requires a checked server certificate"));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("PWD=***"));
        EXPECT_FALSE(e.message().contains(S("Secret42"))) << e.message().toStdString();
    }
}

// An ODBC string that two readers would split differently is refused, and
// the refusal quotes none of its values.
struct OdbcStringCase {
    const char* name;
    QString odbc;
    QString secret;
    const char* message;
};

class RefusedOdbcStrings : public ::testing::TestWithParam<OdbcStringCase> {};

TEST_P(RefusedOdbcStrings, SayWhereAndQuoteNoValue)
{
    try {
        Resolve(S("Provider=MSDASQL;Extended Properties=\"") + GetParam().odbc + S("\""));
        FAIL() << "accepted";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr(GetParam().message));
        EXPECT_FALSE(e.message().contains(GetParam().secret)) << e.message().toStdString();
    }
}

const OdbcStringCase kRefusedOdbcStrings[] = {
    {"DoubledBraceInPassword", S("DSN=x;PWD={a}};bSecret};UID=u"), S("bSecret"),
     "at character 7, the value of PWD holds \"}\" inside its braces"},
    {"UnclosedBrace", S("DSN=x;PWD={Secret"), S("Secret"), "the value of PWD has no closing"},
    {"PieceWithoutEquals", S("DSN=x;PWD=a;Secret"), S("Secret"), "text without \"=\" follows the value of PWD"},
    {"NoKeyword", S("DSN=x;=Secret"), S("Secret"), "a value without a keyword"},
};

INSTANTIATE_TEST_SUITE_P(Strings, RefusedOdbcStrings, ::testing::ValuesIn(kRefusedOdbcStrings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveTarget, RefusalsQuoteNoPasswordAndCutLongValues)
{
    try {
        Resolve(S("Provider=SQLOLEDB.1;Data Source=dbhost;User ID=sa;Password=\"Sec};ret\""));
        FAIL() << "accepted";
    } catch (const DataLinkError& e) {
        EXPECT_FALSE(e.message().contains(S("Sec"))) << e.message().toStdString();
    }
    for (const QString& init : {S("Provider=") + QString(100'000, u'P') + S(";Data Source=a"),
                                S("Provider=SQLOLEDB.1;Data Source=h,") + QString(100'000, u'9'),
                                S("Provider=SQLOLEDB.1;Data Source=a;Connect Timeout=") + QString(100'000, u't')}) {
        try {
            Resolve(init);
            ADD_FAILURE() << "accepted";
        } catch (const DataLinkError& e) {
            EXPECT_LT(e.message().size(), 400) << e.message().left(400).toStdString();
        }
    }
}

TEST(ResolveTarget, DisplayCutsLongValuesAndTheDriverGetsThemWhole)
{
    const QString database(128, u'd'); // as long as the login carries
    const OdbcTarget t = Resolve(S("Provider=SQLOLEDB.1;Data Source=dbhost;Initial Catalog=") + database);
    EXPECT_EQ(AsFreeTdsReadsIt(t.connectionString).at(S("DATABASE")), database);
    EXPECT_LT(t.connectionStringForDisplay.size(), 300);
    EXPECT_THAT(t.connectionStringForDisplay.toStdString(), HasSubstr("DATABASE={dddd"));
}

TEST(WriteOdbcConnectionString, WritesEachPairInItsFormAndMasksSecrets)
{
    const std::vector<OdbcPair> pairs{
        {S("PORT"), S("1433"), OdbcPair::Form::Plain, false, {}},
        {S("DSN"), S("a;b"), OdbcPair::Form::Plain, false, {}},
        {S("DSN"), S(" x"), OdbcPair::Form::Plain, false, {}},
        {S("UID"), S("sa"), OdbcPair::Form::Braced, false, {}},
        {S("PWD"), S("p}"), OdbcPair::Form::Braced, true, {}},
    };
    const OdbcConnectionText text = WriteOdbcConnectionString(pairs, S("x.udl"));
    EXPECT_EQ(text.connectionString, S("PORT=1433;DSN={a;b};DSN={ x};UID={sa};PWD={p}};"));
    EXPECT_EQ(text.display, S("PORT=1433;DSN={a;b};DSN={ x};UID={sa};PWD=***;"));
}

struct PathCase {
    const char* name;
    QString connectionString;
    QString path;
};

class PathOf : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathOf, IsEverythingAfterTheEquals)
{
    EXPECT_EQ(DataLinkPathOf(GetParam().connectionString), GetParam().path);
}

const PathCase kPaths[] = {
    {"Program", S("FILE NAME=/etc/orvandel/MSSQL.udl"), S("/etc/orvandel/MSSQL.udl")},
    {"Windows", S("FILE NAME=C:\\Program Files (x86)\\Internet Explorer\\MSSQL.udl"),
     S("C:\\Program Files (x86)\\Internet Explorer\\MSSQL.udl")},
    {"LowerCaseAndBlanks", S("  file name = /tmp/a.udl "), S("/tmp/a.udl")},
    {"SemicolonInPath", S("FILE NAME=/tmp/a;b.udl"), S("/tmp/a;b.udl")},
    {"Quoted", S("File Name=\"/tmp/a b.udl\""), S("/tmp/a b.udl")},
    {"TabsAndSeveralBlanks", S("\tFile \t Name\t=/tmp/b.udl"), S("/tmp/b.udl")},
};

INSTANTIATE_TEST_SUITE_P(Strings, PathOf, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataLinkPathOf, RefusesStringsWithoutAFile)
{
    EXPECT_THROW(DataLinkPathOf(S("Provider=SQLOLEDB.1;Data Source=a")), DataAccessError);
    EXPECT_THROW(DataLinkPathOf(S("FILE NAME=")), DataAccessError);
    EXPECT_THROW(DataLinkPathOf(S("")), DataAccessError);
    for (const QString& notOne : {S("FILENAME=/tmp/a.udl"), S("File Name /tmp/a.udl"), S("x File Name=/tmp/a.udl"),
                                  S("File Names=/tmp/a.udl"), S("F\u0130LE NAME=/tmp/a.udl"),
                                  S("File\u00a0Name=/tmp/a.udl"), S("File")})
        EXPECT_THROW(DataLinkPathOf(notOne), DataAccessError) << notOne.toStdString();
}

class ResolveConnectionStringTest : public ::testing::Test {
protected:
    QString Write(const QByteArray& bytes)
    {
        const QString path = dir_.filePath(S("MSSQL.udl"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(ResolveConnectionStringTest, ReadsTheFileAtEveryCall)
{
    const QString path = Write(EncodeDataLinkFile(S("Provider=SQLOLEDB.1;User ID=sa;Data Source=first")));
    EXPECT_THAT(ResolveConnectionString(S("FILE NAME=") + path).connectionString.toStdString(), HasSubstr("{first}"));
    Write(EncodeDataLinkFile(S("Provider=SQLOLEDB.1;User ID=sa;Data Source=second")));
    EXPECT_THAT(ResolveConnectionString(S("FILE NAME=") + path).connectionString.toStdString(), HasSubstr("{second}"));
}

TEST_F(ResolveConnectionStringTest, FileErrorsNameTheFile)
{
    const QString path = Write(QByteArray());
    try {
        ResolveConnectionString(S("FILE NAME=") + path);
        FAIL() << "accepted an empty file";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr(path.toStdString()));
    }
    Write(EncodeDataLinkFile(S("Provider=SQLOLEDB.1;Password=\"open")));
    try {
        ResolveConnectionString(S("FILE NAME=") + path);
        FAIL() << "accepted an unterminated quote";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr(path.toStdString()));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("no closing"));
    }
    Write(EncodeDataLinkFile(QString()));
    EXPECT_THROW(ResolveConnectionString(S("FILE NAME=") + path), DataLinkError);
    EXPECT_THROW(ResolveConnectionString(S("FILE NAME=") + dir_.filePath(S("absent.udl"))), DataLinkError);
}

TEST_F(ResolveConnectionStringTest, OtherStringsAreInitStrings)
{
    const OdbcTarget t = ResolveConnectionString(S("Provider=SQLOLEDB.1;Data Source=127.0.0.1,41433;User ID=u;Password=p"));
    const auto kv = AsFreeTdsReadsIt(t.connectionString);
    EXPECT_EQ(kv.at(S("SERVER")), S("127.0.0.1"));
    EXPECT_EQ(kv.at(S("PORT")), S("41433"));
    EXPECT_THROW(ResolveConnectionString(S("Provider=SQLOLEDB.1")), DataLinkError);
}

// A data link may come from anyone: nothing in it picks a library to load
// or has the driver write a file. Each is refused before any look-up,
// naming what it found and quoting no password.
struct RunsOrWritesCase {
    const char* name;
    QString odbc;       // Extended Properties
    const char* message;
};

class RunsOrWrites : public ::testing::TestWithParam<RunsOrWritesCase> {};

TEST_P(RunsOrWrites, IsRefusedNamingIt)
{
    try {
        Resolve(S("Provider=MSDASQL.1;Extended Properties=\"") + GetParam().odbc + S(";UID=u;PWD=Secret42\""));
        FAIL() << "accepted";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("\"/etc/orvandel/MSSQL.udl\""));
        EXPECT_THAT(e.message().toStdString(), HasSubstr(GetParam().message));
        EXPECT_FALSE(e.message().contains(S("Secret42"))) << e.message().toStdString();
    }
}

const RunsOrWritesCase kRunsOrWrites[] = {
    {"AbsoluteLibrary", S("DRIVER={/tmp/x/lib.so};SERVER=h"), "names the driver by its library \"/tmp/x/lib.so\""},
    {"RelativeLibrary", S("DRIVER={./lib.so};SERVER=h"), "names the driver by its library \"./lib.so\""},
    {"PlainPath", S("DRIVER=/opt/lib/libtdsodbc.so;SERVER=h"), "by its library \"/opt/lib/libtdsodbc.so\""},
    {"BareFileName", S("DRIVER={libtdsodbc.so};SERVER=h"), "by its library \"libtdsodbc.so\""},
    {"VersionedFileName", S("DRIVER={libx.so.2};SERVER=h"), "by its library \"libx.so.2\""},
    {"WindowsPath", S("DRIVER={C:\\odbc\\x.dll};SERVER=h"), "by its library \"C:\\odbc\\x.dll\""},
    {"LibraryAfterADataSource", S("DSN=prod;DRIVER={/tmp/x/lib.so}"), "by its library \"/tmp/x/lib.so\""},
    {"DumpFile", S("DRIVER={FreeTDS};SERVER=h;DumpFile=/home/u/.bashrc"), "has \"DumpFile=\""},
    {"DumpFileOfADataSource", S("DSN=prod;DumpFile=/tmp/d.log"), "has \"DumpFile=\""},
    {"DumpFileAppend", S("DSN=prod;DumpFileAppend=1"), "has \"DumpFileAppend=\""},
    {"DebugFlags", S("DSN=prod;DebugFlags=0xffff"), "has \"DebugFlags=\""},
    {"SaveFile", S("DSN=prod;SAVEFILE=/tmp/x.dsn"), "has \"SAVEFILE=\""},
    {"LowerCaseWithBlanks", S("DSN=prod; dumpfile =/tmp/d.log"), "has \"dumpfile=\""},
    {"Braced", S("DSN=prod;DumpFile={/tmp/a;b.log}"), "which makes the driver write a file"},
};

INSTANTIATE_TEST_SUITE_P(Strings, RunsOrWrites, ::testing::ValuesIn(kRunsOrWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// Within reach of the rule and left alone: a name odbcinst.ini may know and
// keys that only look alike.
TEST(ResolveTarget, DriverNamesAndLookAlikeKeysPass)
{
    for (const QString& odbc : {S("DRIVER={FreeTDS};SERVER=h"), S("DRIVER={ODBC Driver 18 for SQL Server};Server=h"),
                                S("DSN=prod;DumpFiles=1"), S("DSN=prod;APP=dumpfile.so"), S("DSN=prod;Debug=1")})
        EXPECT_NO_THROW(Resolve(S("Provider=MSDASQL.1;Extended Properties=\"") + odbc + S("\"")))
            << odbc.toStdString();
}

// The program's own defaults, restored whatever the test did.
struct ScopedLoginDefaults {
    explicit ScopedLoginDefaults(LoginDefaults d) { SetLoginDefaults(std::move(d)); }
    ~ScopedLoginDefaults() { SetLoginDefaults(saved); }
    LoginDefaults saved = CurrentLoginDefaults();
};

// The login's application name: the data link's when it names one, else the program's.
struct AppNameCase {
    const char* name;
    QString init;
    QString program; // LoginDefaults::applicationName
    QString sent;
};

class ApplicationName : public ::testing::TestWithParam<AppNameCase> {};

TEST_P(ApplicationName, IsTheLinksElseTheProgramsOnEveryRoute)
{
    LoginDefaults d;
    d.applicationName = GetParam().program;
    const ScopedLoginDefaults scope(d);
    const OdbcTarget t = Resolve(GetParam().init);
    EXPECT_EQ(t.applicationName, GetParam().sent);
    EXPECT_EQ(AsFreeTdsReadsIt(t.connectionString).at(S("APP")), GetParam().sent);
}

const AppNameCase kAppNames[] = {
    {"WindowDefault", S("Provider=SQLOLEDB.1;Data Source=h"), S("Orvandel"), S("Orvandel")},
    {"CliDefault", S("Provider=SQLOLEDB.1;Data Source=h"), S("orvandel-cli"), S("orvandel-cli")},
    {"LinksOwn", S("Provider=SQLOLEDB.1;Data Source=h;Application Name=Nightly 备份"), S("orvandel-cli"),
     S("Nightly 备份")},
    {"MsdasqlDefault", S("Provider=MSDASQL.1;Data Source=prod"), S("orvandel-cli"), S("orvandel-cli")},
    {"MsdasqlLinksOwn", S("Provider=MSDASQL.1;Data Source=prod;Application Name=Nightly"), S("orvandel-cli"),
     S("Nightly")},
    {"MsdasqlOdbcStringsOwn",
     S("Provider=MSDASQL.1;Application Name=Other;Extended Properties=\"DRIVER={FreeTDS};SERVER=h;APP=Job 7\""),
     S("orvandel-cli"), S("Job 7")},
};

INSTANTIATE_TEST_SUITE_P(Links, ApplicationName, ::testing::ValuesIn(kAppNames),
                         [](const auto& info) { return std::string(info.param.name); });

// A password the program was given (a credential, a password file) serves a
// link that holds none and logs on with a password; it is masked as any.
struct GivenPasswordCase {
    const char* name;
    QString init;
    QString sent; // the login's password; empty: none
};

class GivenPassword : public ::testing::TestWithParam<GivenPasswordCase> {};

TEST_P(GivenPassword, ServesOnlyALinkWithoutOne)
{
    LoginDefaults d;
    d.password = S("Given;pw}42");
    const ScopedLoginDefaults scope(d);
    const OdbcTarget t = Resolve(GetParam().init);
    EXPECT_EQ(t.password, GetParam().sent);
    const auto sent = AsFreeTdsReadsIt(t.connectionString);
    if (GetParam().sent.isEmpty()) {
        EXPECT_EQ(sent.count(S("PWD")), 0u);
        return;
    }
    EXPECT_EQ(sent.at(S("PWD")), GetParam().sent);
    EXPECT_EQ(AsFreeTdsReadsIt(t.connectionStringForDisplay).at(S("PWD")), S("***"));
    EXPECT_FALSE(t.connectionStringForDisplay.contains(S("Given"))) << t.connectionStringForDisplay.toStdString();
}

const GivenPasswordCase kGivenPasswords[] = {
    {"LinkWithout", S("Provider=SQLOLEDB.1;Data Source=h;User ID=sa"), S("Given;pw}42")},
    {"LinkWithBlank", S("Provider=SQLOLEDB.1;Data Source=h;User ID=sa;Password=\"\""), S("Given;pw}42")},
    {"LinksOwn", S("Provider=SQLOLEDB.1;Data Source=h;User ID=sa;Password=own"), S("own")},
    {"Integrated", S("Provider=SQLNCLI11;Data Source=h;Integrated Security=SSPI"), S("")},
    {"MsdasqlWithout", S("Provider=MSDASQL.1;Data Source=prod;User ID=u"), S("Given;pw}42")},
    {"MsdasqlLinksOwn", S("Provider=MSDASQL.1;Data Source=prod;User ID=u;Password=own"), S("own")},
    {"MsdasqlOdbcStringsOwn", S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;UID=u;PWD=odbc\""),
     S("odbc")},
};

INSTANTIATE_TEST_SUITE_P(Links, GivenPassword, ::testing::ValuesIn(kGivenPasswords),
                         [](const auto& info) { return std::string(info.param.name); });

// As ssh with a private key: a data link file whose password its group or
// others may read is refused when the program asks for it, naming the file
// and its mode; one without a password, or private, is read.
struct ReadableSecretCase {
    const char* name;
    QString init;
    QFileDevice::Permissions mode;
    const char* refusal; // nullptr: resolved
};

class ReadableSecret : public ::testing::TestWithParam<ReadableSecretCase> {};

constexpr QFileDevice::Permissions kOwner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

TEST_P(ReadableSecret, IsRefusedWhenTheProgramAsks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(S("MSSQL.udl"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(EncodeDataLinkFile(GetParam().init));
    }
    ASSERT_TRUE(QFile::setPermissions(path, GetParam().mode));
    try {
        // The window's way: read as it is, whatever else it may then say of it.
        ResolveConnectionString(S("FILE NAME=") + path);
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), Not(HasSubstr("lets"))) << e.message().toStdString();
    }
    LoginDefaults d;
    d.refuseReadableSecrets = true;
    const ScopedLoginDefaults scope(d);
    try {
        ResolveConnectionString(S("FILE NAME=") + path);
        EXPECT_EQ(GetParam().refusal, nullptr) << "accepted";
    } catch (const DataLinkError& e) {
        ASSERT_NE(GetParam().refusal, nullptr) << e.message().toStdString();
        EXPECT_THAT(e.message().toStdString(), HasSubstr(path.toStdString()));
        EXPECT_THAT(e.message().toStdString(), HasSubstr(GetParam().refusal));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("--allow-readable-secret"));
        EXPECT_FALSE(e.message().contains(S("Secret42"))) << e.message().toStdString();
    }
}

const QString kWithPassword = S("Provider=SQLOLEDB.1;Password=Secret42;Persist Security Info=True;User ID=sa;"
                                "Data Source=h");
const QString kOdbcPassword = S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;UID=u;PWD=Secret42\"");
const ReadableSecretCase kReadableSecrets[] = {
    {"PrivatePassword", kWithPassword, kOwner, nullptr},
    {"OwnerReadOnly", kWithPassword, QFileDevice::ReadOwner, nullptr},
    {"ReadableByAll", kWithPassword, kOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther,
     "its mode 0644 lets its group and others read it"},
    {"ReadableByTheGroup", kWithPassword, kOwner | QFileDevice::ReadGroup, "its mode 0640 lets its group read it"},
    {"ReadableByOthers", kWithPassword, kOwner | QFileDevice::ReadOther, "its mode 0604 lets others read it"},
    {"PasswordInTheOdbcString", kOdbcPassword, kOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther,
     "holds a password, and its mode 0644"},
    {"UnreadableOdbcStringCountsAsOne",
     S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;PWD={a}};b}\""),
     kOwner | QFileDevice::ReadOther, "holds a password, and its mode 0604"},
    {"NoPassword", S("Provider=SQLOLEDB.1;User ID=sa;Data Source=h"),
     kOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther, nullptr},
    {"IntegratedLogOn", S("Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source=h"),
     kOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther, nullptr},
    {"WritableButNotReadableByOthers", kWithPassword, kOwner | QFileDevice::WriteOther, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Modes, ReadableSecret, ::testing::ValuesIn(kReadableSecrets),
                         [](const auto& info) { return std::string(info.param.name); });

struct DriverEntryCase {
    const char* name;
    QString driver; // Driver= of [FreeTDS] in odbcinst.ini
    QString library;
};

class DriverEntries : public ::testing::TestWithParam<DriverEntryCase> {};

TEST_P(DriverEntries, BecomeALibraryPath)
{
    EXPECT_EQ(DriverLibraryPath(GetParam().driver), GetParam().library);
}

const QString kFallback = S(ORVANDEL_FREETDS_FALLBACK);
const DriverEntryCase kDriverEntries[] = {
    {"Absolute", S("/opt/freetds/lib/libtdsodbc.so"), S("/opt/freetds/lib/libtdsodbc.so")},
    {"None", S(""), kFallback},
    {"RelativeNotInstalled", S("libnosuchdriver.so"), kFallback},
};

INSTANTIATE_TEST_SUITE_P(Entries, DriverEntries, ::testing::ValuesIn(kDriverEntries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriverLibraryPath, DebianRelativeNameIsFoundInTheDriverFolder)
{
    if (!QFileInfo::exists(kFallback))
        GTEST_SKIP() << "no FreeTDS driver at " << kFallback.toStdString();
    EXPECT_EQ(DriverLibraryPath(QFileInfo(kFallback).fileName()), kFallback);
}

TEST(FreeTdsDriverLibrary, NamesALibraryThatExistsWhereFreeTdsIsInstalled)
{
    if (!QFileInfo::exists(kFallback))
        GTEST_SKIP() << "no FreeTDS driver at " << kFallback.toStdString();
    const QFileInfo library(FreeTdsDriverLibrary());
    EXPECT_TRUE(library.isAbsolute());
    EXPECT_TRUE(library.exists()) << library.filePath().toStdString();
}
#undef S

} // namespace
