#include "dataaccess/command_text.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

using namespace orvandel;

namespace {

struct ChunkCase {
    const char* name;
    QStringList lines;
    qsizetype chunk; // characters a chunk
};

QString Repeat(const QString& piece, int times)
{
    QString s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

const QChar kHigh(0xD83D), kLow(0xDE00); // U+1F600 as a pair

std::vector<ChunkCase> Cases()
{
    return {
        {"Ascii", {QStringLiteral("select name from sys.databases order by name")}, 7},
        {"PairAtEveryBoundary", {Repeat(QStringLiteral("ab") + kHigh + kLow, 50)}, 3},
        {"PairAtTheFirstBoundary", {QStringLiteral("x") + kHigh + kLow + QStringLiteral("yz")}, 2},
        {"LoneHighAtABoundary", {QStringLiteral("ab") + kHigh + QStringLiteral("cd") + kHigh}, 3},
        {"LoneLowAtAStart", {QStringLiteral("abc") + kLow + QStringLiteral("d")}, 3},
        {"HighThenLowAcrossLines", {QStringLiteral("a") + kHigh, kLow + QStringLiteral("b")}, 2},
        {"WideText", {Repeat(QString::fromUtf16(u"销售库'"), 300)}, 64},
        {"EmptyLines", {QString(), QStringLiteral("x"), QString()}, 2},
        {"OneCharacterChunksStillKeepPairs", {Repeat(QString(kHigh) + kLow, 9)}, 1},
        {"LongerThanTheText", {QStringLiteral("declare @a int"), QStringLiteral("set @a = 1")}, 4096},
    };
}

class CommandTextChunks : public ::testing::TestWithParam<ChunkCase> {};

// The chunks together are the bytes the whole text would be, whatever
// the chunk size, and none cuts a pair in two.
TEST_P(CommandTextChunks, AreTheWholeTextsUtf8)
{
    const ChunkCase& c = GetParam();
    const CommandText text = LinesText(c.lines);
    QString joined;
    for (const QString& line : c.lines)
        joined += line + QStringLiteral("\r\n");
    EXPECT_EQ(text.Joined(), joined);
    EXPECT_EQ(text.size(), joined.size());
    QByteArray sent;
    int chunks = 0;
    EXPECT_TRUE(text.ForEachUtf8Chunk(c.chunk, [&](const QByteArray& chunk) {
        ++chunks;
        sent += chunk;
        return true;
    }));
    EXPECT_EQ(sent, joined.toUtf8());
    EXPECT_GE(chunks, 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, CommandTextChunks, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ChunkCase>& i) { return std::string(i.param.name); });

TEST(CommandText, StopsAtTheChunkThatIsRefused)
{
    const QString line(100, QLatin1Char('x'));
    const CommandText text = LinesText({&line, 1});
    int chunks = 0;
    EXPECT_FALSE(text.ForEachUtf8Chunk(10, [&](const QByteArray&) { return ++chunks < 3; }));
    EXPECT_EQ(chunks, 3);
}

TEST(CommandText, OneTextIsHandedOnWhole)
{
    const QString whole = QStringLiteral("select 1");
    const CommandText text(whole);
    const QString joined = text.Joined();
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(joined.constData(), whole.constData()) << "a text in one piece is shared, not copied";
}

} // namespace
