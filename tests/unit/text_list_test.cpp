#include "dataaccess/batch_result.h"
#include "dataaccess/text_list.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstring>

using namespace orvandel;

namespace {

// Not for a text that starts with U+FEFF, which fromUtf16 takes for a byte-order mark.
QString S(const char16_t* text) { return QString::fromUtf16(text); }

// Texts of every kind a server's names and cells hold, each next to others
// of another kind, so that a wrong start or end shows as a neighbour's text.
const QStringList kTexts = {
    QString(),
    QStringLiteral("master"),
    S(u"café"),                                   // Latin-1, one byte a character
    S(u"销售库"),                                 // past Latin-1
    QStringLiteral("x"),
    S(u"\U0001F600 emoji"),                       // a pair of surrogates
    QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), // a lone high surrogate
    QString(QChar(0xDC00)),                       // a lone low surrogate, alone
    QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"),
    S(u"\u00ff\u0100"),                           // the last Latin-1 character, then the first past it
    QString(128, QLatin1Char('n')),
    QString(),
    S(u"数") + QString(99, QLatin1Char('x')),
};

TEST(TextList, KeepsEveryTextExactlyAndInOrder)
{
    TextList list(kTexts);
    ASSERT_EQ(list.size(), kTexts.size());
    for (qsizetype i = 0; i < kTexts.size(); ++i) {
        const QString back = list.at(i);
        EXPECT_EQ(back, kTexts.at(i)) << "text " << i;
        EXPECT_EQ(back.size(), kTexts.at(i).size()) << "text " << i;
    }
    EXPECT_EQ(list.ToStringList(), kTexts);
    QStringList iterated;
    for (const QString& t : list)
        iterated << t;
    EXPECT_EQ(iterated, kTexts);
}

// A whole instance's names fill many blocks; a text longer than a block, and
// texts of each kind either side of it, stay whole.
TEST(TextList, KeepsTextsWholeAcrossItsBlocks)
{
    QStringList texts;
    for (int i = 0; i < 32767; ++i)
        texts << QStringLiteral("db%1_").arg(i, 5, 10, QLatin1Char('0'))
                     + QString(i % 100, i % 7 == 0 ? QChar(0x6570) : QLatin1Char('x'));
    texts.insert(1000, QString(300000, QLatin1Char('L')));
    texts.insert(1001, QString(200000, QChar(0x6570)));
    texts.insert(1002, QString());
    TextList list;
    for (const QString& t : texts)
        list.Append(t);
    ASSERT_EQ(list.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i)
        ASSERT_EQ(list.at(i), texts.at(i)) << "text " << i;
    TextList again(texts);
    EXPECT_EQ(again, list);
    again.Clear();
    for (qsizetype i = texts.size() - 1; i >= 0; --i)
        again.Append(texts.at(i));
    EXPECT_NE(again, list);
    EXPECT_EQ(again.at(0), texts.last());
    EXPECT_EQ(again.at(again.size() - 1 - 1001), texts.at(1001));
}

// What db-lib hands over is UTF-8, valid or not: the list reads it character
// for character, and says when the bytes were not UTF-8.
struct Utf8Case {
    const char* name;
    QByteArray bytes;
    QString text;
    bool exact;
};

const Utf8Case kUtf8[] = {
    {"Empty", QByteArray(""), QString(), true},
    {"Ascii", QByteArray("plain ascii name"), QStringLiteral("plain ascii name"), true},
    {"Latin1", QByteArray("caf\xc3\xa9"), S(u"café"), true},
    {"Chinese", QByteArray("\xe9\x94\x80\xe5\x94\xae\xe5\xba\x93"), S(u"销售库"), true},
    {"FourBytes", QByteArray("\xf0\x9f\x98\x80 four bytes"), S(u"\U0001F600 four bytes"), true},
    // A name's own first character, which QString::fromUtf8 drops.
    {"LeadingByteOrderMark", QByteArray("\xef\xbb\xbf" "bom"), QStringLiteral("\uFEFFbom"), true},
    {"TwoByteOrderMarks", QByteArray("\xef\xbb\xbf\xef\xbb\xbf" "x"), QStringLiteral("\uFEFF\uFEFFx"), true},
    {"ByteOrderMarkInside", QByteArray("a\xef\xbb\xbf" "b"), S(u"a\uFEFFb"), true},
    {"Noncharacters", QByteArray("\xef\xbf\xbe\xef\xbf\xbf"), QStringLiteral("\uFFFE\uFFFF"), true},
    {"LastCodePoint", QByteArray("\xf4\x8f\xbf\xbf"), S(u"\U0010FFFF"), true},
    {"ReplacementCharacterSent", QByteArray("\xef\xbf\xbd"), S(u"\uFFFD"), true},
    {"NulInside", QByteArray("nul\0inside", 10), QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"), true},
    {"EightBytesThenLatin1", QByteArray("eight by\xc3\xa9tes"), S(u"eight byétes"), true},
    {"Overlong", QByteArray("\xc0\x80 overlong"), S(u"\uFFFD\uFFFD overlong"), false},
    {"LoneContinuation", QByteArray("\x80 lone continuation"), S(u"\uFFFD lone continuation"), false},
    {"CutShort", QByteArray("cut short \xe6\x95"), S(u"cut short \uFFFD\uFFFD"), false},
    {"EncodedSurrogate", QByteArray("\xed\xa0\x80 an encoded surrogate"), S(u"\uFFFD\uFFFD\uFFFD an encoded surrogate"),
     false},
    {"PastTheLastPlane", QByteArray("\xf5\x80\x80\x80"), S(u"\uFFFD\uFFFD\uFFFD\uFFFD"), false},
    {"NotUtf8AtAll", QByteArray("\xff\xfe"), S(u"\uFFFD\uFFFD"), false},
};

class ReadsUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(ReadsUtf8, CharacterForCharacterAndSaysWhenItWasNot)
{
    const Utf8Case& c = GetParam();
    TextList list;
    list.Append(QStringLiteral("before"));
    EXPECT_EQ(list.AppendUtf8(c.bytes), c.exact);
    list.Append(QStringLiteral("after"));
    EXPECT_EQ(list.ToStringList(), QStringList({QStringLiteral("before"), c.text, QStringLiteral("after")}));
    bool exact = !c.exact;
    EXPECT_EQ(DecodeUtf8(c.bytes, exact), c.text);
    EXPECT_EQ(exact, c.exact);

    // A row set marks a cell that is not what the server sent, in one column or several.
    RowSet one;
    one.columns = {QStringLiteral("name")};
    one.AppendUtf8("master", 6);
    one.AppendUtf8(c.bytes.constData(), c.bytes.size());
    EXPECT_EQ(one.Cell(1), c.text);
    EXPECT_EQ(one.UnconvertibleRows(0), c.exact ? std::vector<qsizetype>{} : std::vector<qsizetype>{1});
    RowSet two;
    two.columns = {QStringLiteral("name"), QStringLiteral("file")};
    two.AppendUtf8("master", 6);
    two.AppendUtf8(c.bytes.constData(), c.bytes.size());
    EXPECT_EQ(two.Cell(1), c.text);
    EXPECT_TRUE(two.UnconvertibleRows(0).empty());
    EXPECT_EQ(two.Unconvertible(1), !c.exact);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ReadsUtf8, testing::ValuesIn(kUtf8),
                         [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// A text is held one way only, so that two lists with the same texts compare
// equal however the texts came in.
TEST(TextList, EqualWhateverTheTextsCameFrom)
{
    TextList fromUtf8, fromText;
    for (const QString& t : kTexts) {
        if (t.contains(QChar(0xD800)) || t.startsWith(QChar(0xDC00)))
            continue; // no UTF-8 for a lone surrogate
        fromUtf8.AppendUtf8(t.toUtf8());
        fromText.Append(t);
    }
    EXPECT_EQ(fromUtf8, fromText);
    TextList other = fromText;
    other.Append(QStringLiteral("more"));
    EXPECT_NE(other, fromText);
    TextList same = fromText;
    same.Clear();
    EXPECT_NE(same, fromText);
    EXPECT_TRUE(same.isEmpty());
}

// Copies share the texts until one of them changes; a cleared list is
// filled again from its start.
TEST(TextList, CopiesStayApartOnceChanged)
{
    TextList list{QStringLiteral("a"), S(u"销售库")};
    TextList copy = list;
    copy.Append(QStringLiteral("c"));
    list.Clear();
    list.Append(QStringLiteral("z"));
    EXPECT_EQ(list.ToStringList(), QStringList({QStringLiteral("z")}));
    EXPECT_EQ(copy.ToStringList(), QStringList({QStringLiteral("a"), S(u"销售库"), QStringLiteral("c")}));
}

// One column of a row set of several, and a row set of one: narrow and wide
// cells, a NULL, and the marks of the cells the client library changed.
TEST(TextList, RowSetColumnsKeepTheirCells)
{
    RowSet rows;
    rows.columns = {QStringLiteral("name"), QStringLiteral("size")};
    rows.AppendUtf8("master", 6);
    rows.AppendUtf8("4 MB", 4);
    rows.Append(S(u"销售库"));
    rows.AppendNull();
    rows.Append(QStringLiteral("a") + QChar(0xD800));
    rows.AppendUtf8("12", 2);
    rows.MarkUnconvertible(4);
    ASSERT_EQ(rows.rowCount(), 3u);
    EXPECT_EQ(rows.Column(0).ToStringList(),
              QStringList({QStringLiteral("master"), S(u"销售库"), QStringLiteral("a") + QChar(0xD800)}));
    EXPECT_EQ(rows.Column(1).ToStringList(), QStringList({QStringLiteral("4 MB"), QString(), QStringLiteral("12")}));
    EXPECT_EQ(rows.UnconvertibleRows(0), std::vector<qsizetype>({2}));
    EXPECT_TRUE(rows.UnconvertibleRows(1).empty());
    EXPECT_EQ(rows.Cell(2), S(u"销售库"));
    rows.Clear();
    EXPECT_EQ(rows.cellCount(), 0u);
    EXPECT_FALSE(rows.Unconvertible(4));

    // Filled again as a listing is: one column, its cells a list of texts.
    rows.columns = {QStringLiteral("name")};
    rows.AppendUtf8("master", 6);
    rows.AppendNull();
    rows.AppendUtf8("\xe9\x94\x80", 3);
    rows.Append(QStringLiteral("a") + QChar(0xD800));
    rows.MarkUnconvertible(3);
    ASSERT_EQ(rows.rowCount(), 4u);
    EXPECT_EQ(rows.Column(0),
              TextList({QStringLiteral("master"), QString(), S(u"销"), QStringLiteral("a") + QChar(0xD800)}));
    EXPECT_EQ(rows.Cell(2), S(u"销"));
    EXPECT_EQ(rows.UnconvertibleRows(0), std::vector<qsizetype>({3}));
}

// A value that repeats down a column is held once; any other cell, a
// neighbour's value or one a byte apart, stays its own.
TEST(TextList, RowSetHoldsAValueThatRepeatsDownAColumnOnce)
{
    RowSet rows;
    rows.columns = {QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("chain_broken")};
    const char* cells[][3] = {
        {"a", "2703360", "0"}, {"b", "2703360", "0"}, {"c", "2703361", "0"},
        {"\xe9\x94\x80", "0", "1"}, {"\xe9\x94\x80", "0", "1"}, {"d", "1", "0"},
    };
    for (const auto& row : cells)
        for (const char* cell : row)
            rows.AppendUtf8(cell, qsizetype(std::strlen(cell)));
    ASSERT_EQ(rows.rowCount(), 6u);
    EXPECT_EQ(rows.Column(0).ToStringList(),
              QStringList({"a", "b", "c", S(u"销"), S(u"销"), "d"}));
    EXPECT_EQ(rows.Column(1).ToStringList(), QStringList({"2703360", "2703360", "2703361", "0", "0", "1"}));
    EXPECT_EQ(rows.Column(2).ToStringList(), QStringList({"0", "0", "0", "1", "1", "0"}));
    EXPECT_EQ(rows.Cell(4).constData(), rows.Cell(1).constData()) << "the repeated size is one string";
    EXPECT_EQ(rows.Cell(5).constData(), rows.Cell(2).constData()) << "the repeated flag is one string";
    EXPECT_NE(rows.Cell(7).constData(), rows.Cell(4).constData());
    EXPECT_EQ(rows.Cell(12), S(u"销"));
    EXPECT_TRUE(rows.UnconvertibleRows(0).empty());
}

} // namespace
