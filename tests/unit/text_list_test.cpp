#include "dataaccess/batch_result.h"
#include "dataaccess/text_list.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

using namespace orvandel;

namespace {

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

// What db-lib hands over is UTF-8, valid or not: the list reads it as
// QString::fromUtf8 does, whichever way the list holds the result.
TEST(TextList, ReadsUtf8AsQtDecodesIt)
{
    const QByteArray inputs[] = {
        QByteArray(""),
        QByteArray("plain ascii name"),
        QByteArray("caf\xc3\xa9"),
        QByteArray("\xe9\x94\x80\xe5\x94\xae\xe5\xba\x93"),
        QByteArray("\xf0\x9f\x98\x80 four bytes"),
        QByteArray("\xc0\x80 overlong"),
        QByteArray("\x80 lone continuation"),
        QByteArray("cut short \xe6\x95"),
        QByteArray("\xed\xa0\x80 an encoded surrogate"),
        QByteArray("\xf5\x80\x80\x80 past the last plane"),
        QByteArray("\xff\xfe"),
        QByteArray("nul\0inside", 10),
        QByteArray("eight by\xc3\xa9tes"), // the first non-ASCII byte past a whole word
    };
    TextList list;
    QStringList expected;
    for (const QByteArray& bytes : inputs) {
        list.AppendUtf8(bytes);
        expected << QString::fromUtf8(bytes);
    }
    EXPECT_EQ(list.ToStringList(), expected);
}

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

} // namespace
