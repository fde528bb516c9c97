#include "dataaccess/connection_properties.h"
#include "dataaccess/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace orvandel;
using Pairs = std::vector<std::pair<QString, QString>>;

struct ParseCase {
    const char* name;
    QString text;
    Pairs items;
};

class Parsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parsing, GivesThePairsInOrder)
{
    EXPECT_EQ(ConnectionProperties::Parse(GetParam().text).Items(), GetParam().items);
}

#define S QStringLiteral
const ParseCase kParseCases[] = {
    {"ProgramString", S("FILE NAME=/etc/orvandel/MSSQL.udl"), {{S("FILE NAME"), S("/etc/orvandel/MSSQL.udl")}}},
    {"WindowsSqlLogin",
     S("Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;Initial Catalog=master;"
       "Data Source=dbhost"),
     {{S("Provider"), S("SQLOLEDB.1")},
      {S("Password"), S("secret")},
      {S("Persist Security Info"), S("True")},
      {S("User ID"), S("sa")},
      {S("Initial Catalog"), S("master")},
      {S("Data Source"), S("dbhost")}}},
    {"BlanksTrimmed", S("  Data Source =  dbhost  ;  User ID= sa "), {{S("Data Source"), S("dbhost")}, {S("User ID"), S("sa")}}},
    {"DoubleQuotedSemicolon", S("Password=\"a;b\";User ID=sa"), {{S("Password"), S("a;b")}, {S("User ID"), S("sa")}}},
    {"SingleQuotedSemicolon", S("Password='a;b'"), {{S("Password"), S("a;b")}}},
    {"DoubledDoubleQuote", S("Password=\"say \"\"hi\"\"\""), {{S("Password"), S("say \"hi\"")}}},
    {"DoubledSingleQuote", S("Password='it''s'"), {{S("Password"), S("it's")}}},
    {"OtherQuoteInside", S("Password=\"it's\""), {{S("Password"), S("it's")}}},
    {"QuotedKeepsBlanks", S("Password=\"  x  \""), {{S("Password"), S("  x  ")}}},
    {"QuoteInsideUnquotedValue", S("Password=a\"b"), {{S("Password"), S("a\"b")}}},
    {"LastRepetitionWinsInFirstPlace", S("User ID=a;Password=p;user id=b"),
     {{S("User ID"), S("b")}, {S("Password"), S("p")}}},
    {"EmptyPairsSkipped", S(";;Data Source=a;;"), {{S("Data Source"), S("a")}}},
    {"EmptyValue", S("Password=;User ID=sa"), {{S("Password"), S("")}, {S("User ID"), S("sa")}}},
    {"EqualsInValue", S("Extended Properties=DSN=x;UID=y"), {{S("Extended Properties"), S("DSN=x")}, {S("UID"), S("y")}}},
    {"QuotedOdbcString", S("Extended Properties=\"DSN=x;UID=y\""), {{S("Extended Properties"), S("DSN=x;UID=y")}}},
    {"DoubledEqualsInKeyword", S("a==b=c"), {{S("a=b"), S("c")}}},
    {"UnknownKeywordsKept",
     S("Auto Translate=True;Packet Size=4096;Use Procedure for Prepare=1;Tag with column collation when possible=False"),
     {{S("Auto Translate"), S("True")},
      {S("Packet Size"), S("4096")},
      {S("Use Procedure for Prepare"), S("1")},
      {S("Tag with column collation when possible"), S("False")}}},
    {"Empty", S(""), {}},
};

INSTANTIATE_TEST_SUITE_P(Strings, Parsing, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    QString text;
    const char* message;
};

class Refusing : public ::testing::TestWithParam<BadCase> {};

TEST_P(Refusing, SaysWhatIsWrong)
{
    try {
        ConnectionProperties::Parse(GetParam().text);
        FAIL() << "accepted";
    } catch (const DataAccessError& e) {
        EXPECT_THAT(e.message().toStdString(), ::testing::HasSubstr(GetParam().message));
    }
}

const BadCase kBadCases[] = {
    {"UnterminatedDoubleQuote", S("Password=\"abc;User ID=sa"), "no closing \""},
    {"UnterminatedSingleQuote", S("Password='abc"), "no closing '"},
    {"PairWithoutEquals", S("Data Source=a;garbage;User ID=b"), "\"garbage\" has no \"=\""},
    {"TextAfterQuote", S("Password=\"a\"b;"), "text after the quoted value"},
    {"NoKeyword", S("=value"), "without a keyword"},
};

INSTANTIATE_TEST_SUITE_P(Strings, Refusing, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct QuoteCase {
    const char* name;
    QString value;
    QString written;
};

class Writing : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Writing, QuotesOnlyWhatNeedsItAndReadsBack)
{
    ConnectionProperties p;
    p.Set(S("Password"), GetParam().value);
    const QString text = p.ToString();
    EXPECT_EQ(text, S("Password=") + GetParam().written);
    EXPECT_EQ(ConnectionProperties::Parse(text).Value(S("Password")), GetParam().value);
}

const QuoteCase kQuoteCases[] = {
    {"Plain", S("secret"), S("secret")},
    {"Semicolon", S("a;b"), S("\"a;b\"")},
    {"LeadingBlank", S(" a"), S("\" a\"")},
    {"TrailingBlank", S("a "), S("\"a \"")},
    {"StartsWithDoubleQuote", S("\"a"), S("'\"a'")},
    {"StartsWithSingleQuote", S("'a"), S("\"'a\"")},
    {"SemicolonAndDoubleQuote", S("a;\"b"), S("'a;\"b'")},
    {"BothQuotes", S("a;\"b'"), S("\"a;\"\"b'\"")},
    {"QuoteInside", S("a\"b"), S("a\"b")},
    {"Empty", S(""), S("")},
};

INSTANTIATE_TEST_SUITE_P(Values, Writing, ::testing::ValuesIn(kQuoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionProperties, WindowsInitStringRoundTripsUnchanged)
{
    const QString text = S("Provider=SQLOLEDB.1;Password=\"a;b\";Persist Security Info=True;User ID=sa;"
                           "Initial Catalog=master;Data Source=dbhost;Use Procedure for Prepare=1;Auto Translate=True");
    EXPECT_EQ(ConnectionProperties::Parse(text).ToString(), text);
}

TEST(ConnectionProperties, KeywordsAreCaseInsensitiveAndSetKeepsPlaceAndSpelling)
{
    auto p = ConnectionProperties::Parse(S("Provider=SQLOLEDB.1;User ID=sa;Data Source=a"));
    EXPECT_EQ(p.Value(S("user id")), S("sa"));
    EXPECT_EQ(p.Value(S("Password")), std::nullopt);
    p.Set(S("USER ID"), S("admin"));
    p.Set(S("Initial Catalog"), S("master"));
    p.Remove(S("data source"));
    EXPECT_EQ(p.ToString(), S("Provider=SQLOLEDB.1;User ID=admin;Initial Catalog=master"));
}
#undef S

} // namespace
