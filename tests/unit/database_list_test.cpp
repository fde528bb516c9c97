#include "commands/listing.h"
#include "commands/maintenance.h"
#include "connection/database_list.h"
#include "dataaccess/errors.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvandel;

namespace {

struct Row {
    QString text;
    bool checked;
    bool unconvertible;
};

// A listing's names and marks as the list is made of them, the rows the user
// then checks, and every row as the commands then read it.
struct ListCase {
    const char* name;
    QStringList names;
    std::vector<qsizetype> unconvertible; // as the library reported them
    std::vector<qsizetype> checkedRows;
    std::vector<qsizetype> unconvertibleRows;
    std::vector<Row> rows;
};

std::string CaseName(const testing::TestParamInfo<ListCase>& info) { return info.param.name; }

const ListCase kLists[] = {
    {"NothingListed", {}, {}, {}, {}, {}},
    {"NoneChecked", {"master", "model"}, {}, {}, {}, {{"master", false, false}, {"model", false, false}}},
    {"CheckedInTheListsOrder", {"b", "a", "销售库"}, {}, {2, 0}, {},
     {{"b", true, false}, {"a", false, false}, {"销售库", true, false}}},
    {"MarksInAnyOrderComeOutAscending", {"a", "??", "c", "?"}, {3, 1}, {0}, {1, 3},
     {{"a", true, false}, {"??", false, true}, {"c", false, false}, {"?", false, true}}},
    {"MarksOutsideTheListOrTwiceCountOnce", {"a", "??", "c"}, {5, -1, 1, 1}, {1, 2}, {1},
     {{"a", false, false}, {"??", true, true}, {"c", true, false}}},
};

class DatabaseLists : public testing::TestWithParam<ListCase> {};

TEST_P(DatabaseLists, ReachTheCommandsWithEveryMarkInPlace)
{
    const ListCase& c = GetParam();
    DatabaseList list(TextList(c.names), c.unconvertible);
    for (const qsizetype row : c.checkedRows)
        list.SetChecked(row, true);

    EXPECT_EQ(list.UnconvertibleRows(), c.unconvertibleRows);
    EXPECT_EQ(list.CheckedCount(), qsizetype(c.checkedRows.size()));
    const std::vector<CheckListItem> items = CheckListItems(list);
    ASSERT_EQ(items.size(), c.rows.size());
    QStringList checked;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(c.rows[i].text.toStdString());
        EXPECT_EQ(items[i].text, c.rows[i].text);
        EXPECT_EQ(items[i].checked, c.rows[i].checked);
        EXPECT_EQ(items[i].unconvertible, c.rows[i].unconvertible);
        EXPECT_EQ(list.Unconvertible(qsizetype(i)), c.rows[i].unconvertible);
        if (c.rows[i].checked)
            checked << c.rows[i].text;
    }
    EXPECT_EQ(CheckedNames(list), checked);
}

INSTANTIATE_TEST_SUITE_P(Listings, DatabaseLists, testing::ValuesIn(kLists), CaseName);

// A command takes a copy while the window's list goes on being toggled: the
// copy shares the names, never the checks.
TEST(DatabaseList, ACopysChecksAreItsOwn)
{
    DatabaseList shown(TextList({"a", "b", "c"}));
    shown.SetChecked(1, true);
    const DatabaseList taken = shown;
    shown.SetAllChecked(true);
    shown.SetChecked(1, false);
    EXPECT_EQ(CheckedNames(taken), QStringList({"b"}));
    EXPECT_EQ(CheckedNames(shown), QStringList({"a", "c"}));
    EXPECT_EQ(taken.Names(), shown.Names());
}

// A name the library could not read whole may be another database's: checked,
// it stops the batch before anything is made of it; unchecked, it is left out.
TEST(DatabaseList, AnUnreadableNameCheckedStopsEveryBatch)
{
    DatabaseList list(TextList({"master", "sa?es"}), {1});
    list.SetChecked(0, true);
    EXPECT_NO_THROW(LogShrinkBatchText(list));
    EXPECT_FALSE(BackupBatchText({list, "D:\\b", TBackupKind::bkFull}).contains("sa?es"));
    list.SetChecked(1, true);
    EXPECT_THROW(LogShrinkBatchText(list), DataAccessError);
    EXPECT_THROW(BackupBatchText({list, "D:\\b", TBackupKind::bkFull}), DataAccessError);
}

} // namespace
