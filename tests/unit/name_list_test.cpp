#include "batches/name_list.h"
#include "dataaccess/errors.h"
#include "tests/support/qt_printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace orvandel;
using ::testing::HasSubstr;

namespace {

// Names that cannot reach the server as they are: refused, naming the
// database with the character made visible, before any batch exists.
struct UnsendableCase {
    const char* name;
    QString database;
    const char* shown;  // the name as the message shows it
    const char* reason; // what the message says is in it
};

std::string CaseName(const testing::TestParamInfo<UnsendableCase>& info) { return info.param.name; }

const UnsendableCase kUnsendable[] = {
    {"NulInside", QStringLiteral("sa") + QChar(0) + QStringLiteral("les"), "“sa<U+0000>les”", "空字符 <U+0000>"},
    {"NulAtEnd", QStringLiteral("sales") + QChar(0), "“sales<U+0000>”", "空字符 <U+0000>"},
    {"LoneHighSurrogate", QStringLiteral("库") + QChar(0xD83D), "“库<U+D83D>”", "不成对的代理项 <U+D83D>"},
    {"LoneLowSurrogate", QChar(0xDE00) + QStringLiteral("x"), "“<U+DE00>x”", "不成对的代理项 <U+DE00>"},
    {"ReversedPair", QStringLiteral("a") + QChar(0xDE00) + QChar(0xD83D), "“a<U+DE00><U+D83D>”",
     "不成对的代理项 <U+DE00>"},
};

class UnsendableNames : public testing::TestWithParam<UnsendableCase> {};

TEST_P(UnsendableNames, AreRefusedNamingTheDatabase)
{
    const std::vector<CheckListItem> items{{"master", true}, {GetParam().database, true}, {"zeta", true}};
    try {
        BuildQuotedNameList(items);
        FAIL() << "a list was built";
    } catch (const DataAccessError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr(GetParam().shown));
        EXPECT_THAT(e.message().toStdString(), HasSubstr(GetParam().reason));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("未执行任何操作"));
    }
    EXPECT_THROW(RequireSendableNames(items), DataAccessError);
}

INSTANTIATE_TEST_SUITE_P(Names, UnsendableNames, testing::ValuesIn(kUnsendable), CaseName);

TEST(UnsendableNames, TheWholeMessageForANul)
{
    const std::vector<CheckListItem> items{{QStringLiteral("a") + QChar(0) + QStringLiteral("b"), true}};
    try {
        RequireSendableNames(items);
        FAIL() << "accepted";
    } catch (const DataAccessError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("数据库“a<U+0000>b”的名称含有空字符 <U+0000>，无法原样发送到服务器，"
                                              "因此未执行任何操作"));
    }
}

TEST(UnsendableNames, UncheckedOnesAreNoneOfTheBatchsBusiness)
{
    const std::vector<CheckListItem> items{{QStringLiteral("bad") + QChar(0), false},
                                           {QStringLiteral("x") + QChar(0xD800), false},
                                           {"sales", true}};
    EXPECT_EQ(BuildQuotedNameList(items), QStringLiteral("N'sales'"));
}

TEST(UnsendableNames, PairsAndOtherControlCharactersReachTheServer)
{
    // A character outside the BMP is a pair and travels whole; a control
    // character other than NUL is carried like any other.
    const QString emoji = QStringLiteral("库😀");
    const QString control = QStringLiteral("a\x01\tb");
    const std::vector<CheckListItem> items{{emoji, true}, {control, true}};
    EXPECT_EQ(BuildQuotedNameList(items), QStringLiteral("N'") + emoji + QStringLiteral("',N'") + control + u'\'');
}


// A name the reader could not take whole is refused with what marks it: the
// decoder's U+FFFD for bytes that were not UTF-8, db-lib's '?' otherwise.
struct LossyCase {
    const char* name;
    QString database; // as read
    QString message;  // the whole refusal
};

const LossyCase kLossy[] = {
    {"NotUtf8", QStringLiteral("a") + QChar(QChar::ReplacementCharacter) + QStringLiteral("b"),
     QStringLiteral("数据库“a<U+FFFD>b”的名称从服务器读出的字节不是有效的 UTF-8（显示为 <U+FFFD>），"
                    "读出的名称与服务器上的不同，因此未执行任何操作")},
    {"LibraryQuestionMark", QStringLiteral("a?b"),
     QStringLiteral("数据库“a?b”的名称含有客户端库无法转换的字符（显示为“?”），"
                    "可能与另一个数据库的名称相同，因此未执行任何操作")},
    {"ByteOrderMarkMadeVisible", QStringLiteral("\uFEFFa?b"),
     QStringLiteral("数据库“<U+FEFF>a?b”的名称含有客户端库无法转换的字符（显示为“?”），"
                    "可能与另一个数据库的名称相同，因此未执行任何操作")},
};

class LossyNames : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyNames, AreRefusedWithWhatMarksThem)
{
    const std::vector<CheckListItem> items{{"master", true}, {GetParam().database, true, true}};
    try {
        BuildNameFilter(items);
        FAIL() << "names were built";
    } catch (const DataAccessError& e) {
        EXPECT_EQ(e.message(), GetParam().message);
    }
    EXPECT_THROW(BuildQuotedNameList(items), DataAccessError);
    // The same text read whole is a name like any other.
    const std::vector<CheckListItem> exact{{GetParam().database, true, false}};
    EXPECT_NO_THROW(BuildQuotedNameList(exact));
}

INSTANTIATE_TEST_SUITE_P(Names, LossyNames, testing::ValuesIn(kLossy),
                         [](const testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

// Names that differ only in a character a reader could drop or change stay
// apart: each goes as its own literal.
TEST(UnsendableNames, LookAlikesKeepTheirOwnLiterals)
{
    const QString bom = QStringLiteral("\uFEFFbom");
    const std::vector<CheckListItem> items{{bom, true}, {"bom", true}, {QStringLiteral("\uFFFE"), true},
                                           {QStringLiteral("\uFFFD"), true}};
    EXPECT_EQ(BuildQuotedNameList(items), QStringLiteral("N'\uFEFFbom',N'bom',N'\uFFFE',N'\uFFFD'"));
}

} // namespace
