#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_model.h"
#include "dataaccess/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace orvandel;
#define S QStringLiteral

// What the one model reads of an init string, which the resolver and the
// editor both go by.
struct ModelCase {
    const char* name;
    QString init;
    ProviderKind kind;
    QString host;
    QString instance;
    int port;
    ServerAddress::Problem problem;
    Encryption encryption;
};

class Model : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Model, ReadsTheLinkAsTheLayerAndTheEditorUseIt)
{
    const ModelCase& c = GetParam();
    const ConnectionProperties init = ConnectionProperties::Parse(c.init);
    const QString provider = init.Value(S("Provider")).value_or(QString());
    EXPECT_EQ(KindOfProvider(provider), c.kind);
    const ServerAddress a = ParseServerAddress(DataSourceOf(init).value_or(QString()));
    EXPECT_EQ(a.problem, c.problem);
    if (c.problem == ServerAddress::Problem::None) {
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.instance, c.instance);
        EXPECT_EQ(a.port, c.port);
    }
    EXPECT_EQ(ReadEncryption(init, provider).mode, c.encryption);
    // Read, written and read again: the same model.
    const ConnectionProperties again = ConnectionProperties::Parse(init.ToString());
    EXPECT_EQ(again.Items(), init.Items());
}

using P = ServerAddress::Problem;
const ModelCase kModels[] = {
    {"HostDefaultPort", S("Provider=SQLOLEDB.1;Data Source=dbhost"), ProviderKind::SqlServer, S("dbhost"), S(""),
     1433, P::None, Encryption::No},
    {"ServerSynonym", S("Provider=SQLNCLI11;Server=db,1500"), ProviderKind::SqlServer, S("db"), S(""), 1500, P::None,
     Encryption::No},
    {"Instance", S("Provider=MSOLEDBSQL;Data Source=(local)\\SQLEXPRESS;Encrypt=yes"), ProviderKind::SqlServer,
     S("127.0.0.1"), S("SQLEXPRESS"), 0, P::None, Encryption::Yes},
    {"Driver19EncryptsByDefault", S("Provider=MSOLEDBSQL19.1;Data Source=[::1],1433"), ProviderKind::SqlServer,
     S("::1"), S(""), 1433, P::None, Encryption::Yes},
    {"StrictFromEitherKeyword", S("Provider=SQLOLEDB.1;Data Source=a;Use Encryption for Data=Strict"),
     ProviderKind::SqlServer, S("a"), S(""), 1433, P::None, Encryption::Strict},
    {"EncryptBeforeTheOlderKeyword", S("Provider=SQLOLEDB.1;Data Source=a;Use Encryption for Data=True;Encrypt=no"),
     ProviderKind::SqlServer, S("a"), S(""), 1433, P::None, Encryption::No},
    {"BadPort", S("Provider=SQLOLEDB.1;Data Source=a,99999"), ProviderKind::SqlServer, {}, {}, 0, P::BadPort,
     Encryption::No},
    {"EmptyInstance", S("Provider=SQLOLEDB.1;Data Source=a\\"), ProviderKind::SqlServer, {}, {}, 0,
     P::EmptyInstance, Encryption::No},
    {"NoHost", S("Provider=SQLOLEDB.1;Data Source=\\SQLEXPRESS,1433"), ProviderKind::SqlServer, {}, {}, 0,
     P::NoServer, Encryption::No},
    {"NamedPipe", S("Provider=SQLOLEDB.1;Data Source=np:\\\\h\\pipe\\sql\\query"), ProviderKind::SqlServer, {}, {},
     0, P::OtherProtocol, Encryption::No},
    {"NoProviderIsOdbc", S("Data Source=DsnAlpha"), ProviderKind::Odbc, S("DsnAlpha"), S(""), 1433, P::None,
     Encryption::No},
    {"MsdasqlAnyVersion", S("Provider=MSDASQL.2;Data Source=DsnAlpha"), ProviderKind::Odbc, S("DsnAlpha"), S(""),
     1433, P::None, Encryption::No},
    {"UnknownProvider", S("Provider=SQLOLEDB.2;Data Source=a"), ProviderKind::Unknown, S("a"), S(""), 1433, P::None,
     Encryption::No},
};
INSTANTIATE_TEST_SUITE_P(InitStrings, Model, ::testing::ValuesIn(kModels),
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
