// The batch reaches the driver with its length, so that nothing in it (a NUL
// in a database name, say) ends it early on the layer's side.

#include "batches/backup_batch.h"
#include "batches/log_shrink_batch.h"
#include "batches/name_list.h"
#include "dataaccess/odbc.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace orvandel;
using namespace orvandel::odbc;

namespace {

// What the recording driver was given: the text as far as the length says,
// and the length itself.
struct Handed {
    QString text;
    SQLINTEGER length = 0;
};
std::optional<Handed> g_handed;

SQLRETURN SQL_API RecordExecDirectW(SQLHSTMT, SQLWCHAR* text, SQLINTEGER length)
{
    const auto* units = reinterpret_cast<const char16_t*>(text);
    g_handed = Handed{length == SQL_NTS ? QString::fromUtf16(units) : QString::fromUtf16(units, length), length};
    return SQL_SUCCESS;
}

SQLRETURN SQL_API NoColumns(SQLHSTMT, SQLSMALLINT* columns)
{
    *columns = 0;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API NoMoreResults(SQLHSTMT) { return SQL_NO_DATA; }

class BatchText : public testing::TestWithParam<std::pair<const char*, QString>> {
protected:
    BatchText()
    {
        api_.ExecDirectW = &RecordExecDirectW;
        api_.NumResultCols = &NoColumns;
        api_.MoreResults = &NoMoreResults;
    }
    void TearDown() override { g_handed.reset(); }
    Api api_;
};

TEST_P(BatchText, ReachesTheDriverWholeWithItsLength)
{
    const QString& text = GetParam().second;
    const BatchOutcome outcome = RunBatch(api_, reinterpret_cast<SQLHDBC>(0x1), reinterpret_cast<SQLHSTMT>(0x2), text,
                                          false, {});
    EXPECT_FALSE(outcome.anyError);
    ASSERT_TRUE(g_handed);
    EXPECT_EQ(g_handed->length, text.size());
    EXPECT_EQ(g_handed->text, text);
}

// Over 1,000 names, as the batches put them into their table first.
std::vector<CheckListItem> ManyNames()
{
    std::vector<CheckListItem> items;
    for (int i = 0; i < 1500; ++i)
        items.push_back({QStringLiteral("\uFEFF库%1'😀").arg(i), true});
    return items;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BatchText,
    testing::Values(std::make_pair("NulInAName", QStringLiteral("declare mycursor cursor for select name from "
                                                                "master..sysdatabases where name in (N'a")
                                                     + QChar(0) + QStringLiteral("b',N'c') order by name")),
                    std::make_pair("Chinese", QStringLiteral("select N'销售库'")),
                    std::make_pair("SurrogatePair", QStringLiteral("select N'😀'")),
                    std::make_pair("Long", QStringLiteral("select ") + QString(40'000, u'1')),
                    std::make_pair("BackupOfNamesInATable",
                                   BuildBackupBatch(BuildNameFilter(ManyNames()), "/srv/b", TBackupKind::bkLog, u'/')),
                    std::make_pair("LogShrinkOfNamesInATable", BuildLogShrinkBatch(BuildNameFilter(ManyNames()))),
                    std::make_pair("BackupWithEveryOption",
                                   BuildBackupBatch(BuildNameFilter(ManyNames()), "/srv/备份", TBackupKind::bkLog,
                                                    BackupOptions{true, true, true, true, 30}, u'/'))),
    [](const auto& info) { return std::string(info.param.first); });

} // namespace
