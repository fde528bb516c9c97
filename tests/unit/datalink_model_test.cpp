#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_model.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"
#include "tests/support/qt_printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace orvandel;
using ::testing::HasSubstr;
#define S QStringLiteral

const QString kPath = S("/etc/orvandel/MSSQL.udl");

// Every field of the model in one line, the ones at their defaults left out.
std::string Describe(const DataLink& l)
{
    const auto shortened = [](const QString& v) {
        return v.size() > 40 ? S("<%1 characters>").arg(v.size()) : v;
    };
    QStringList out;
    out << (l.Kind() == ProviderKind::SqlServer ? S("SqlServer") : l.Kind() == ProviderKind::Odbc ? S("Odbc")
                                                                                                    : S("Unknown"));
    out << S("provider=") + l.provider;
    const auto add = [&](const char* key, const QString& value) {
        if (!value.isEmpty())
            out << QString::fromLatin1(key) + u'=' + shortened(value);
    };
    add("source", l.dataSource);
    if (l.Kind() == ProviderKind::SqlServer && !l.dataSource.isEmpty()) {
        using P = ServerAddress::Problem;
        const ServerAddress a = l.Server();
        static const char* const problems[] = {"", "NoServer", "OtherProtocol", "BadPort", "EmptyInstance", "LocalDb"};
        if (a.problem != P::None)
            out << S("server=") + QString::fromLatin1(problems[static_cast<int>(a.problem)]);
        else
            out << S("server=") + a.host + (a.instance.isEmpty() ? QString() : u'\\' + a.instance)
                    + (a.port ? S(",%1").arg(a.port) : QString());
    }
    if (l.integratedSecurity)
        out << S("integrated");
    add("user", l.user);
    add("password", l.password);
    if (l.blankPassword)
        out << S("blank-password");
    if (l.persistSecurityInfo)
        out << S("persist");
    add("catalog", l.catalog);
    add("timeout", l.connectTimeout);
    add("app", l.applicationName);
    add("wsid", l.workstationId);
    if (l.encryption != Encryption::No)
        out << (l.encryption == Encryption::Strict ? S("strict") : S("encrypt"));
    if (l.trustServerCertificate)
        out << S("trust");
    add("odbc", l.odbcString);
    for (const UnreadableValue& u : l.unreadable)
        out << S("unreadable:") + u.keyword;
    return out.join(u' ').toStdString();
}

// A data link's text through the one model: what it reads, what a change of
// the form writes (every other key untouched, new keys in the Windows
// editor's order), what that reads back as, and whether the data layer
// connects with the link as it was read.
struct LinkCase {
    const char* name;
    QString init;
    const char* read;        // ReadDataLink, as Describe says it
    void (*edit)(DataLink&); // a change as the editor makes it; nullptr: none
    QString written;         // the init string WriteDataLink gives after the edit
    const char* reread;      // ReadDataLink of what was written
    const char* refusal;     // what the data layer says when it refuses the link; nullptr: it connects
};

class Link : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Link, ReadWrittenAndReadAgain)
{
    const LinkCase& c = GetParam();
    const ConnectionProperties init = ConnectionProperties::Parse(c.init);
    DataLink link = ReadDataLink(init);
    EXPECT_EQ(Describe(link), c.read);
    // Unchanged, nothing is written: every key keeps its place, spelling and
    // value. A new file gets the provider and the log-on all the same.
    if (init.Empty())
        EXPECT_EQ(WriteDataLink(link).ToString(), S("Provider=SQLOLEDB.1;Persist Security Info=False"));
    else
        EXPECT_EQ(WriteDataLink(link).Items(), init.Items());

    if (c.edit) {
        c.edit(link);
        const ConnectionProperties written = WriteDataLink(link);
        EXPECT_EQ(written.ToString(), c.written);
        const DataLink again = ReadDataLink(ConnectionProperties::Parse(written.ToString()));
        EXPECT_EQ(Describe(again), c.reread);
        EXPECT_EQ(WriteDataLink(again).Items(), written.Items()) << "what was written is stable";
    }

    try {
        ResolveTarget(init, kPath);
        EXPECT_EQ(c.refusal, nullptr) << "connects, though it should be refused: " << c.refusal;
    } catch (const DataLinkError& e) {
        ASSERT_NE(c.refusal, nullptr) << e.message().toStdString();
        EXPECT_THAT(e.message().toStdString(), HasSubstr(kPath.toStdString()));
        EXPECT_THAT(e.message().toStdString(), HasSubstr(c.refusal));
    }
}

const QString kWindowsFull = S(
    "Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;Initial Catalog=master;"
    "Data Source=dbhost;Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;Workstation ID=PC01;"
    "Use Encryption for Data=False;Tag with column collation when possible=False");

QString Chars(int n, char16_t c)
{
    return QString(n, QChar(c));
}

const LinkCase kLinks[] = {
    // Servers and providers.
    {"HostDefaultPort", S("Provider=SQLOLEDB.1;Data Source=dbhost"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433", nullptr, {}, nullptr, nullptr},
    {"ServerSynonymGivesWayToDataSource", S("Provider=SQLNCLI11;Server=db,1500"),
     "SqlServer provider=SQLNCLI11 source=db,1500 server=db,1500", [](DataLink& l) { l.dataSource = S("db2"); },
     S("Provider=SQLNCLI11;Data Source=db2"), "SqlServer provider=SQLNCLI11 source=db2 server=db2,1433", nullptr},
    {"InstanceAndEncryptKeepsItsSpelling", S("Provider=MSOLEDBSQL;Data Source=(local)\\SQLEXPRESS;Encrypt=yes"),
     "SqlServer provider=MSOLEDBSQL source=(local)\\SQLEXPRESS server=127.0.0.1\\SQLEXPRESS encrypt",
     [](DataLink& l) { l.encryption = Encryption::Strict; },
     S("Provider=MSOLEDBSQL;Data Source=(local)\\SQLEXPRESS;Encrypt=strict"),
     "SqlServer provider=MSOLEDBSQL source=(local)\\SQLEXPRESS server=127.0.0.1\\SQLEXPRESS strict", nullptr},
    {"Driver19EncryptsByDefault", S("Provider=MSOLEDBSQL19.1;Data Source=[::1],1433"),
     "SqlServer provider=MSOLEDBSQL19.1 source=[::1],1433 server=::1,1433 encrypt",
     [](DataLink& l) { l.encryption = Encryption::No; },
     S("Provider=MSOLEDBSQL19.1;Data Source=[::1],1433;Use Encryption for Data=Optional"),
     "SqlServer provider=MSOLEDBSQL19.1 source=[::1],1433 server=::1,1433", nullptr},
    {"StrictFromEitherKeyword", S("Provider=SQLOLEDB.1;Data Source=a;Use Encryption for Data=Strict"),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 strict", nullptr, {}, nullptr, nullptr},
    {"EncryptBeforeTheOlderKeyword", S("Provider=SQLOLEDB.1;Data Source=a;Use Encryption for Data=True;Encrypt=no"),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433", nullptr, {}, nullptr, nullptr},
    {"BadPort", S("Provider=SQLOLEDB.1;Data Source=a,99999"), "SqlServer provider=SQLOLEDB.1 source=a,99999 server=BadPort",
     nullptr, {}, nullptr, "has the port \"99999\""},
    {"EmptyInstance", S("Provider=SQLOLEDB.1;Data Source=a\\"), "SqlServer provider=SQLOLEDB.1 source=a\\ server=EmptyInstance",
     nullptr, {}, nullptr, "empty instance name"},
    {"NoHost", S("Provider=SQLOLEDB.1;Data Source=\\SQLEXPRESS,1433"),
     "SqlServer provider=SQLOLEDB.1 source=\\SQLEXPRESS,1433 server=NoServer", nullptr, {}, nullptr,
     "has no server name"},
    {"NamedPipe", S("Provider=SQLOLEDB.1;Data Source=np:\\\\h\\pipe\\sql\\query"),
     "SqlServer provider=SQLOLEDB.1 source=np:\\\\h\\pipe\\sql\\query server=OtherProtocol", nullptr, {}, nullptr,
     "only TCP connections"},
    {"NoProviderIsOdbc", S("Data Source=DsnAlpha"), "Odbc provider=MSDASQL.1 source=DsnAlpha", nullptr, {}, nullptr,
     nullptr},
    {"MsdasqlAnyVersion", S("Provider=MSDASQL.2;Data Source=DsnAlpha"), "Odbc provider=MSDASQL.2 source=DsnAlpha",
     nullptr, {}, nullptr, nullptr},
    {"MsdasqlDsnKeywordGivesWayToDataSource", S("Provider=MSDASQL.1;DSN=prod;User ID=u"),
     "Odbc provider=MSDASQL.1 source=prod user=u", [](DataLink& l) { l.dataSource = S("test"); },
     S("Provider=MSDASQL.1;User ID=u;Data Source=test"), "Odbc provider=MSDASQL.1 source=test user=u", nullptr},
    {"ServerSynonymBecomesTheDsnOfTheOdbcProvider", S("Provider=SQLOLEDB.1;Server=x;Integrated Security=SSPI"),
     "SqlServer provider=SQLOLEDB.1 source=x server=x,1433 integrated",
     [](DataLink& l) {
         l.provider = S("MSDASQL.1");
         l.integratedSecurity = false;
     },
     S("Provider=MSDASQL.1;Persist Security Info=False;Data Source=x"), "Odbc provider=MSDASQL.1 source=x", nullptr},
    {"UnknownProvider", S("Provider=SQLOLEDB.2;Data Source=a"), "Unknown provider=SQLOLEDB.2 source=a", nullptr, {},
     nullptr, "names the provider \"SQLOLEDB.2\""},

    // The log-on, as the Windows editor writes it and as the editor changes it.
    {"WindowsFilePasswordNoLongerSaved", kWindowsFull,
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 user=sa password=secret persist catalog=master "
     "wsid=PC01",
     [](DataLink& l) { l.persistSecurityInfo = false; },
     S("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Initial Catalog=master;Data Source=dbhost;"
       "Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;Workstation ID=PC01;"
       "Use Encryption for Data=False;Tag with column collation when possible=False"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 user=sa catalog=master wsid=PC01", nullptr},
    {"NewFileInTheWindowsOrder", S(""), "SqlServer provider=SQLOLEDB.1",
     [](DataLink& l) {
         l.dataSource = S("dbhost");
         l.user = S("sa");
         l.password = S("secret");
         l.persistSecurityInfo = true;
         l.catalog = S(" master");
     },
     S("Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;Initial Catalog=master;"
       "Data Source=dbhost"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 user=sa password=secret persist catalog=master",
     "holds no connection settings"},
    {"NewFileAdvancedFieldsInTheWindowsOrder", S(""), "SqlServer provider=SQLOLEDB.1",
     [](DataLink& l) {
         l.dataSource = S("dbhost");
         l.integratedSecurity = true;
         l.connectTimeout = S("30");
         l.applicationName = S("Orvandel 备份");
         l.workstationId = S("PC01");
         l.encryption = Encryption::Strict;
         l.trustServerCertificate = true;
     },
     S("Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source=dbhost;"
       "Connect Timeout=30;Application Name=Orvandel 备份;Workstation ID=PC01;Use Encryption for Data=Strict;"
       "Trust Server Certificate=True"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 integrated timeout=30 app=Orvandel 备份 "
     "wsid=PC01 strict trust",
     "holds no connection settings"},
    {"BlankPasswordSaved", S("Provider=MSOLEDBSQL.1;User ID=sa;Data Source=10.0.0.5,1500"),
     "SqlServer provider=MSOLEDBSQL.1 source=10.0.0.5,1500 server=10.0.0.5,1500 user=sa",
     [](DataLink& l) {
         l.blankPassword = true;
         l.persistSecurityInfo = true;
     },
     S("Provider=MSOLEDBSQL.1;User ID=sa;Data Source=10.0.0.5,1500;Password=\"\";Persist Security Info=True"),
     "SqlServer provider=MSOLEDBSQL.1 source=10.0.0.5,1500 server=10.0.0.5,1500 user=sa blank-password persist",
     nullptr},
    {"IntegratedDropsUserAndPassword",
     S("Provider=SQLNCLI11.1;Password=pw;Persist Security Info=True;User ID=sa;Data Source=dbhost"),
     "SqlServer provider=SQLNCLI11.1 source=dbhost server=dbhost,1433 user=sa password=pw persist",
     [](DataLink& l) { l.integratedSecurity = true; },
     S("Provider=SQLNCLI11.1;Persist Security Info=True;Data Source=dbhost;Integrated Security=SSPI"),
     "SqlServer provider=SQLNCLI11.1 source=dbhost server=dbhost,1433 integrated persist", nullptr},
    {"OdbcStringPasswordWithheld", S("Provider=MSDASQL.1;Extended Properties=\"DSN=x;PWD=secret;UID=u\""),
     "Odbc provider=MSDASQL.1 persist odbc=DSN=x;PWD=secret;UID=u",
     [](DataLink& l) { l.persistSecurityInfo = false; },
     S("Provider=MSDASQL.1;Extended Properties=\"DSN=x;UID=u\";Persist Security Info=False"),
     "Odbc provider=MSDASQL.1 odbc=DSN=x;UID=u", nullptr},

    // A value that is no flag: read as the default and listed, kept in the
    // file until its own field is set, refused by the data layer by its keyword.
    {"UnreadableTrustKeptWhenAnotherFieldChanges",
     S("Provider=SQLOLEDB.1;Data Source=dbhost;Integrated Security=SSPI;Trust Server Certificate=maybe"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 integrated unreadable:Trust Server Certificate",
     [](DataLink& l) { l.catalog = S("Sales"); },
     S("Provider=SQLOLEDB.1;Data Source=dbhost;Integrated Security=SSPI;Trust Server Certificate=maybe;"
       "Initial Catalog=Sales"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 integrated catalog=Sales "
     "unreadable:Trust Server Certificate",
     "has \"Trust Server Certificate=maybe\"; use True or False."},
    {"UnreadableTrustSetByTheUser",
     S("Provider=SQLOLEDB.1;Data Source=dbhost;Integrated Security=SSPI;Trust Server Certificate=maybe"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 integrated unreadable:Trust Server Certificate",
     [](DataLink& l) { l.trustServerCertificate = true; },
     S("Provider=SQLOLEDB.1;Data Source=dbhost;Integrated Security=SSPI;Trust Server Certificate=True"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 integrated trust",
     "has \"Trust Server Certificate=maybe\"; use True or False."},
    {"UnreadablePersistKeptWhenTheLogOnChanges",
     S("Provider=SQLOLEDB.1;Persist Security Info=perhaps;User ID=sa;Data Source=dbhost"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 user=sa unreadable:Persist Security Info",
     [](DataLink& l) { l.user = S("backup"); },
     S("Provider=SQLOLEDB.1;Persist Security Info=perhaps;User ID=backup;Data Source=dbhost"),
     "SqlServer provider=SQLOLEDB.1 source=dbhost server=dbhost,1433 user=backup unreadable:Persist Security Info",
     nullptr},
    {"UnreadableEncryptionShowsTheProvidersDefault", S("Provider=MSOLEDBSQL19.1;Data Source=dbhost;Encrypt=maybe"),
     "SqlServer provider=MSOLEDBSQL19.1 source=dbhost server=dbhost,1433 encrypt unreadable:Encrypt",
     [](DataLink& l) { l.catalog = S("Sales"); },
     S("Provider=MSOLEDBSQL19.1;Data Source=dbhost;Encrypt=maybe;Initial Catalog=Sales"),
     "SqlServer provider=MSOLEDBSQL19.1 source=dbhost server=dbhost,1433 catalog=Sales encrypt unreadable:Encrypt",
     "has \"Encrypt=maybe\"; use True or False."},
    {"BadEncryptionFlag", S("Provider=SQLOLEDB.1;Data Source=a;Use Encryption for Data=maybe"),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 unreadable:Use Encryption for Data", nullptr, {}, nullptr,
     "use True or False"},
    {"BadTimeout", S("Provider=SQLOLEDB.1;Data Source=a;Connect Timeout=soon"),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 timeout=soon unreadable:Connect Timeout", nullptr, {},
     nullptr, "\"Connect Timeout=soon\""},
    {"NegativeTimeout", S("Provider=SQLOLEDB.1;Data Source=a;Connect Timeout=-1"),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 timeout=-1 unreadable:Connect Timeout", nullptr, {},
     nullptr, "Connect Timeout"},

    // Each field of the login has its length; FreeTDS would leave a longer one
    // out, on the db-lib route and through the ODBC driver alike.
    {"FieldsAsLongAsTheLogin",
     S("Provider=SQLOLEDB.1;Data Source=a;User ID=%1;Password=%2;Initial Catalog=%3;Application Name=%4;"
       "Workstation ID=%5")
         .arg(Chars(128, u'u'), Chars(128, u'p'), Chars(128, u'd'), Chars(128, u'a'), Chars(128, u'w')),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 user=<128 characters> password=<128 characters> persist "
     "catalog=<128 characters> app=<128 characters> wsid=<128 characters>",
     nullptr, {}, nullptr, nullptr},
    {"PasswordLongerThanTheLogin", S("Provider=SQLOLEDB.1;Data Source=a;User ID=sa;Password=") + Chars(500'000, u'p'),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 user=sa password=<500000 characters> persist", nullptr, {},
     nullptr, "has a password of 500000 characters; a SQL Server login carries at most 128"},
    {"PasswordOneOverTheLogin", S("Provider=SQLOLEDB.1;Data Source=a;User ID=sa;Password=") + Chars(129, u'p'),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 user=sa password=<129 characters> persist", nullptr, {},
     nullptr, "has a password of 129 characters; a SQL Server login carries at most 128"},
    {"UserLongerThanTheLogin", S("Provider=SQLOLEDB.1;Data Source=a;User ID=") + Chars(129, u'u'),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 user=<129 characters>", nullptr, {}, nullptr,
     "has a user name of 129 characters; a SQL Server login carries at most 128"},
    {"ApplicationNameLongerThanTheLogin", S("Provider=SQLOLEDB.1;Data Source=a;Application Name=") + Chars(500'000, u'a'),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 app=<500000 characters>", nullptr, {}, nullptr,
     "has an application name of 500000 characters"},
    {"DatabaseLongerThanTheLogin", S("Provider=SQLOLEDB.1;Data Source=a;Initial Catalog=") + Chars(129, u'd'),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 catalog=<129 characters>", nullptr, {}, nullptr,
     "has a database name of 129 characters"},
    {"WorkstationLongerThanTheLogin", S("Provider=SQLOLEDB.1;Data Source=a;Workstation ID=") + Chars(129, u'w'),
     "SqlServer provider=SQLOLEDB.1 source=a server=a,1433 wsid=<129 characters>", nullptr, {}, nullptr,
     "has a workstation ID of 129 characters"},
    {"OdbcFieldsAsLongAsTheLogin",
     S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;UID=%1;PWD=%2;APP=%3;WSID=%4;DATABASE=%5\"")
         .arg(Chars(128, u'u'), Chars(128, u'p'), Chars(128, u'a'), Chars(128, u'w'), Chars(128, u'd')),
     "Odbc provider=MSDASQL.1 persist odbc=<679 characters>", nullptr, {}, nullptr, nullptr},
    {"OdbcUserLongerThanTheLogin", S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;UID=%1\"").arg(Chars(129, u'u')),
     "Odbc provider=MSDASQL.1 odbc=<142 characters>", nullptr, {}, nullptr,
     "has a user name of 129 characters (UID= in its ODBC connection string); a SQL Server login carries at most "
     "128 characters of it, so it is not sent."},
    {"OdbcPasswordLongerThanTheLogin", S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;pwd={%1}\"").arg(Chars(129, u'p')),
     "Odbc provider=MSDASQL.1 persist odbc=<144 characters>", nullptr, {}, nullptr,
     "has a password of 129 characters (pwd= in its ODBC connection string)"},
    {"OdbcApplicationNameLongerThanTheLogin",
     S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;APP=%1\"").arg(Chars(129, u'a')),
     "Odbc provider=MSDASQL.1 odbc=<142 characters>", nullptr, {}, nullptr,
     "has an application name of 129 characters (APP="},
    {"OdbcWorkstationLongerThanTheLogin",
     S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;WSID=%1\"").arg(Chars(129, u'w')),
     "Odbc provider=MSDASQL.1 odbc=<143 characters>", nullptr, {}, nullptr,
     "has a workstation ID of 129 characters (WSID="},
    {"OdbcDatabaseLongerThanTheLogin",
     S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;DATABASE=%1\"").arg(Chars(129, u'd')),
     "Odbc provider=MSDASQL.1 odbc=<147 characters>", nullptr, {}, nullptr,
     "has a database name of 129 characters (DATABASE="},
    {"OdbcUserAddedByTheLinkLongerThanTheLogin", S("Provider=MSDASQL.1;Data Source=prod;User ID=") + Chars(129, u'u'),
     "Odbc provider=MSDASQL.1 source=prod user=<129 characters>", nullptr, {}, nullptr,
     "has a user name of 129 characters; a SQL Server login carries at most 128"},
    {"OdbcPasswordAddedByTheLinkLongerThanTheLogin",
     S("Provider=MSDASQL.1;Extended Properties=\"DSN=prod;UID=u\";Password=") + Chars(129, u'p'),
     "Odbc provider=MSDASQL.1 password=<129 characters> persist odbc=DSN=prod;UID=u", nullptr, {}, nullptr,
     "has a password of 129 characters; a SQL Server login carries at most 128"},
};
INSTANTIATE_TEST_SUITE_P(InitStrings, Link, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// The one reader of ODBC strings: where a password is, and the string without it.
struct OdbcCase {
    const char* name;
    QString odbc;
    bool holdsPassword;
    QString withoutPassword; // empty: refused by the reader
};

class OdbcString : public ::testing::TestWithParam<OdbcCase> {};

TEST_P(OdbcString, PasswordIsFoundWhereTheDriversFindIt)
{
    const OdbcCase& c = GetParam();
    if (c.withoutPassword.isEmpty()) {
        EXPECT_THROW(OdbcStringHoldsPassword(c.odbc), DataLinkError);
        EXPECT_THROW(OdbcStringWithoutPassword(c.odbc), DataLinkError);
        return;
    }
    EXPECT_EQ(OdbcStringHoldsPassword(c.odbc), c.holdsPassword);
    EXPECT_EQ(OdbcStringWithoutPassword(c.odbc), c.withoutPassword);
    EXPECT_FALSE(OdbcStringHoldsPassword(OdbcStringWithoutPassword(c.odbc)));
}

const OdbcCase kOdbcStrings[] = {
    {"None", S("DSN=x;UID=u"), false, S("DSN=x;UID=u")},
    {"Pwd", S("DSN=x;PWD=secret"), true, S("DSN=x")},
    {"BlankBeforeEquals", S("DSN=x;PWD =secret;UID=u"), true, S("DSN=x;UID=u")},
    {"PasswordSpelledOut", S("DSN=x;Password=secret"), true, S("DSN=x")},
    {"BracedWithSeparators", S("DSN=x;PWD={a;b=c};UID=u;"), true, S("DSN=x;UID=u;")},
    {"BracedKeywordIsNoPassword", S("DSN=x;{PWD}=secret"), false, S("DSN=x;{PWD}=secret")},
    {"BraceInsideBracesRefused", S("DSN=x;PWD={a}b};UID=u"), true, QString()},
    {"TextWithoutEqualsRefused", S("DSN=x;secret"), true, QString()},
};
INSTANTIATE_TEST_SUITE_P(Strings, OdbcString, ::testing::ValuesIn(kOdbcStrings),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
