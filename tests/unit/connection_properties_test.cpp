#include "dataaccess/connection_properties.h"
#include "dataaccess/errors.h"
#include "tests/support/qt_printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace orvandel;
using Pairs = std::vector<std::pair<QString, QString>>;

// A literal with every character it holds, NULs included.
template <std::size_t N>
QString U(const char16_t (&s)[N])
{
    return QString(reinterpret_cast<const QChar*>(s), N - 1);
}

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
    // Only ASCII blanks are the format's: the rest belongs to the value.
    {"UnicodeBlanksKept", S("Password=\u3000p\u00A0;User ID=\vsa\f"), {{S("Password"), S("\u3000p\u00A0")}, {S("User ID"), S("\vsa\f")}}},
    {"AsciiBlanksAroundValueTrimmed", S("Password= \t p w \r\n"), {{S("Password"), S("p w")}}},
    {"QuotedEquals", S("Password=\"=Zk7q\""), {{S("Password"), S("=Zk7q")}}},
    {"EmptyQuoted", S("Initial File Name=\"\";Server SPN=''"), {{S("Initial File Name"), S("")}, {S("Server SPN"), S("")}}},
    {"NulInValue", U(u"Password=a\0b"), {{S("Password"), U(u"a\0b")}}},
    {"LoneSurrogateInValue", S("Password=a") + QChar(0xD800), {{S("Password"), S("a") + QChar(0xD800)}}},
    {"SpecialCharactersInKeyword", S("a\"b'c{d}e==f=1"), {{S("a\"b'c{d}e=f"), S("1")}}},
    {"DuplicateInOtherCaseKeepsFirstSpelling", S("Password=a;PASSWORD=b;password=c"), {{S("Password"), S("c")}}},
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
    {"PairWithoutEquals", S("Data Source=a;garbage;User ID=b"), "character 15: text without \"=\" follows the value of \"Data Source\""},
    {"FirstPairWithoutEquals", S("garbage"), "character 1: the text there has no \"=\""},
    {"ValueStartingWithEquals", S("Provider=SQLOLEDB.1;Password==Zk7q"), "character 21: the keyword \"Password\" is followed by \"==\""},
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
    // As the Windows editor writes a blank password or an empty setting.
    {"Empty", S(""), S("\"\"")},
    {"LeadingEquals", S("=Zk7q"), S("\"=Zk7q\"")},
    {"OnlyEquals", S("=="), S("\"==\"")},
    {"EqualsInside", S("a==b"), S("a==b")},
    {"TrailingIdeographicSpace", S("pass\u3000"), S("\"pass\u3000\"")},
    {"LeadingIdeographicSpace", S("\u3000pass"), S("\"\u3000pass\"")},
    {"TrailingNoBreakSpace", S("pass\u00A0"), S("\"pass\u00A0\"")},
    {"TrailingVerticalTab", S("pass\v"), S("\"pass\v\"")},
    {"TrailingFormFeed", S("pass\f"), S("\"pass\f\"")},
    {"TrailingTab", S("pass\t"), S("\"pass\t\"")},
    {"LeadingByteOrderMark", S("\uFEFFpass"), S("\"\uFEFFpass\"")},
    {"TrailingNul", U(u"pass\0"), U(u"\"pass\0\"")},
    {"NulInside", U(u"pa\0ss"), U(u"pa\0ss")},
    {"InnerIdeographicSpace", S("pa\u3000ss"), S("pa\u3000ss")},
    {"OnlyBlanks", S("   "), S("\"   \"")},
    {"BracesAndHash", S("{a}#b"), S("{a}#b")},
    {"OnlyDoubleQuote", S("\""), S("'\"'")},
    {"OnlySemicolon", S(";"), S("\";\"")},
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
// No message quotes what follows an "=": in a data link that is where a
// password stands, and a malformed piece may be part of one.
struct SecretCase {
    const char* name;
    QString text;
    QString secret;
    const char* where; // the position and keyword the message names
};

class MalformedSecrets : public ::testing::TestWithParam<SecretCase> {};

TEST_P(MalformedSecrets, AreNeverQuotedInTheMessage)
{
    try {
        ConnectionProperties::Parse(GetParam().text);
        FAIL() << "accepted";
    } catch (const DataAccessError& e) {
        EXPECT_FALSE(e.message().contains(GetParam().secret)) << e.message().toStdString();
        EXPECT_THAT(e.message().toStdString(), ::testing::HasSubstr(GetParam().where));
        EXPECT_LT(e.message().size(), 300);
    }
}

const SecretCase kSecrets[] = {
    {"PasswordStartingWithEquals", S("Provider=SQLOLEDB.1;Password==Zk7qSecret;User ID=sa"), S("Zk7qSecret"),
     "character 21: the keyword \"Password\""},
    {"UnquotedPasswordWithSemicolon", S("Password=abc;defSecret;User ID=sa"), S("defSecret"),
     "character 14: text without \"=\" follows the value of \"Password\""},
    {"UnterminatedQuote", S("User ID=sa;Password=\"Secret;x=1"), S("Secret"),
     "character 21: the value of \"Password\" has no closing \""},
    {"TextAfterQuote", S("Password=\"a\"Secret"), S("Secret"), "character 13: text after the quoted value of \"Password\""},
    {"HugePieceWithoutEquals", S("Password=a;") + QString(2'000'000, u'x'), S("xxxxxxxxxx"),
     "follows the value of \"Password\""},
    {"HugeKeyword", QString(2'000'000, u'k') + S("==Secret"), S("Secret"), "the keyword \"kkkk"},
};

INSTANTIATE_TEST_SUITE_P(Strings, MalformedSecrets, ::testing::ValuesIn(kSecrets),
                         [](const auto& info) { return std::string(info.param.name); });

// Values and keywords made of the characters that quoting, trimming and
// doubling are about, in every mix.
class GeneratedCorpus : public ::testing::Test {
protected:
    QString Draw(const std::vector<QString>& alphabet, int maxLength)
    {
        std::uniform_int_distribution<int> length(0, maxLength);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        QString s;
        for (int n = length(random_); n > 0; --n)
            s += alphabet[pick(random_)];
        return s;
    }
    std::mt19937 random_{20261216};
    const std::vector<QString> valueAlphabet_{
        S(" "), S("\t"), S("\v"), S("\f"), S("="), S(";"), S("\""), S("'"), S("{"), S("}"), S("#"), S("a"), S("Z"),
        S("\u3000"), S("\u00A0"), S("\u2028"), S("\uFEFF"), S("\u200B"), QString(QChar(0)), S("\x01"), S("中"),
        S("😀"), S("\\"), S(","),
    };
};

TEST_F(GeneratedCorpus, EveryValueReadsBackUnchanged)
{
    for (int round = 0; round < 3000; ++round) {
        ConnectionProperties p;
        const QString value = Draw(valueAlphabet_, 12);
        p.Set(S("Password"), value);
        p.Set(S("User ID"), Draw(valueAlphabet_, 6));
        const QString text = p.ToString();
        const auto back = ConnectionProperties::Parse(text);
        ASSERT_EQ(back.Items(), p.Items()) << "written as " << text.toStdString();
        EXPECT_EQ(back.ToString(), text);
    }
}

TEST_F(GeneratedCorpus, EveryWritableKeywordReadsBackUnchanged)
{
    std::vector<QString> keywordAlphabet = valueAlphabet_;
    keywordAlphabet.erase(std::find(keywordAlphabet.begin(), keywordAlphabet.end(), S(";")));
    for (int round = 0; round < 2000; ++round) {
        const QString keyword = S("k") + Draw(keywordAlphabet, 8) + S("k");
        ConnectionProperties p;
        p.Set(keyword, Draw(valueAlphabet_, 6));
        const QString text = p.ToString();
        ASSERT_EQ(ConnectionProperties::Parse(text).Items(), p.Items()) << "written as " << text.toStdString();
    }
}

struct UnwritableKeyword {
    const char* name;
    QString keyword;
};

class UnwritableKeywords : public ::testing::TestWithParam<UnwritableKeyword> {};

TEST_P(UnwritableKeywords, AreRefusedWhenWritten)
{
    ConnectionProperties p;
    p.Set(GetParam().keyword, S("v"));
    EXPECT_THROW(p.ToString(), DataAccessError);
}

const UnwritableKeyword kUnwritableKeywords[] = {
    {"Empty", S("")},
    {"Semicolon", S("a;b")},
};

INSTANTIATE_TEST_SUITE_P(Keywords, UnwritableKeywords, ::testing::ValuesIn(kUnwritableKeywords),
                         [](const auto& info) { return std::string(info.param.name); });

// 150,000 keywords, each then repeated: a parser that searched its pairs for
// every keyword would take minutes here.
TEST(ConnectionProperties, ManyKeywordsKeepFirstPlaceAndLastValue)
{
    constexpr int kCount = 150'000;
    QString text;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < kCount; ++i)
            text += QStringLiteral("K%1=%2;").arg(i).arg(pass == 0 ? i : -i);
    const auto p = ConnectionProperties::Parse(text);
    ASSERT_EQ(p.Items().size(), std::size_t(kCount));
    EXPECT_EQ(p.Items()[7].first, S("K7"));
    EXPECT_EQ(p.Items()[7].second, S("-7"));
    EXPECT_EQ(p.Value(S("k149999")), S("-149999"));
}

TEST(ConnectionProperties, RemoveKeepsTheOthersFindable)
{
    auto p = ConnectionProperties::Parse(S("A=1;B=2;C=3;D=4"));
    p.Remove(S("b"));
    EXPECT_EQ(p.Value(S("C")), S("3"));
    EXPECT_EQ(p.Value(S("D")), S("4"));
    EXPECT_EQ(p.Value(S("B")), std::nullopt);
    p.Set(S("c"), S("30"));
    p.Set(S("B"), S("20"));
    EXPECT_EQ(p.ToString(), S("A=1;C=30;D=4;B=20"));
}

TEST(ShortForMessage, KeepsShortTextAndCutsLongTextWithoutSplittingAPair)
{
    EXPECT_EQ(ShortForMessage(S("dbhost")), S("dbhost"));
    const QString cut = ShortForMessage(QString(39, u'x') + S("😀") + QString(100, u'y'));
    EXPECT_EQ(cut, QString(39, u'x') + S("…"));
}
#undef S

} // namespace
