// The real boxes, found on screen while they are shown.

#include "commands/outcome.h"
#include "platform/application.h"
#include "platform/outcome_table.h"
#include "platform/services.h"
#include "tests/support/qt_printers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvandel;

namespace {

struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;    // those that close the box
    QString details;
    bool modal = false;
    bool seen = false;
};

class MessageBoxTest : public testing::Test {
protected:
    // Runs show() with a watcher on the event loop and returns what was on screen.
    template <typename Show>
    SeenBox Observe(Show show)
    {
        SeenBox result;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            timer.stop();
            result.seen = true;
            result.title = box->windowTitle();
            result.text = box->text();
            result.icon = box->icon();
            result.modal = box->isModal();
            result.details = box->detailedText();
            QAbstractButton* close = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                // The details button only opens the details.
                if (box->buttonRole(b) == QMessageBox::ActionRole)
                    continue;
                result.buttons << b->text().remove(QLatin1Char('&'));
                close = close ? close : b;
            }
            close->click();
        });
        timer.start();
        show();
        return result;
    }
    DesktopServices services_;
};

TEST_F(MessageBoxTest, PlainBoxHasTheApplicationTitleNoIconAndOneOkButton)
{
    const SeenBox box = Observe([&] { services_.ShowMessage("备份成功！！"); });
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, ApplicationTitle());
    EXPECT_EQ(box.text, "备份成功！！") << "the plain box adds no full stop";
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QStringList({"OK"}));
    EXPECT_TRUE(box.modal);
}

TEST_F(MessageBoxTest, ErrorBoxHasTheApplicationTitleTheErrorIconAndOneOkButton)
{
    const SeenBox box = Observe([&] { RunHandler(services_, [] { throw std::runtime_error("Login failed for user 'sa'"); }); });
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, ApplicationTitle());
    EXPECT_EQ(box.text, "Login failed for user 'sa'");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList({"OK"}));
}

// What the table behind 显示详情… showed, as the user sees it.
struct TableSeen {
    bool seen = false;
    QStringList header;
    QStringList firstColumn;        // in the shown order
    std::vector<bool> iconShown;    // per shown row, in the first column
    QStringList sortedByResult;     // the first column after a click on 结果
    QString copied;                 // the clipboard after Ctrl+C
    QString copiedByButton;         // the clipboard after 复制
    bool withinScreen = false;
};

TableSeen Look(OutcomeTableDialog& dialog)
{
    TableSeen t;
    t.seen = true;
    QTableView* view = dialog.View();
    QAbstractItemModel* m = view->model();
    for (int c = 0; c < m->columnCount(); ++c)
        t.header << m->headerData(c, Qt::Horizontal).toString();
    for (int r = 0; r < m->rowCount(); ++r) {
        t.firstColumn << m->index(r, 0).data().toString();
        t.iconShown.push_back(!m->index(r, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    }
    QTest::mouseClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(view->horizontalHeader()->sectionViewportPosition(1) + 5, 5));
    for (int r = 0; r < m->rowCount(); ++r)
        t.sortedByResult << m->index(r, 0).data().toString();
    QApplication::clipboard()->clear();
    dialog.findChild<QPushButton*>("outcomeCopy")->click();
    t.copiedByButton = QApplication::clipboard()->text();
    QApplication::clipboard()->clear();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    t.copied = QApplication::clipboard()->text();
    t.withinScreen = dialog.screen()->availableGeometry().size().expandedTo(dialog.size()) ==
                     dialog.screen()->availableGeometry().size();
    return t;
}

TEST_F(MessageBoxTest, AnOutcomeKeepsItsBoxSaysWhatNeedsAttentionAndOffersItsTable)
{
    ReportTable table;
    table.columns = {"数据库", "结果", "文件"};
    table.rows = {{"model", "完成", "D:\\Wexa\\model.bak"}, {"msdb", "失败", ""}, {"销售库", "完成", "D:\\Wexa\\s.bak"}};
    table.marked = {false, true, false};

    SeenBox box;
    QString attention;
    TableSeen seenTable;
    bool opened = false;
    // A timer does not fire again while its own callback waits in the
    // table's loop: the table has a watcher of its own.
    QTimer tableTimer;
    tableTimer.setInterval(10);
    QObject::connect(&tableTimer, &QTimer::timeout, [&] {
        if (auto* t = dynamic_cast<OutcomeTableDialog*>(QApplication::activeModalWidget()); t && !seenTable.seen) {
            tableTimer.stop();
            seenTable = Look(*t);
            t->reject();
        }
    });
    tableTimer.start();
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!b)
            return;
        if (!opened) {
            opened = true;
            box.seen = true;
            box.text = b->text();
            box.icon = b->icon();
            attention = b->informativeText();
            for (QAbstractButton* button : b->buttons())
                box.buttons << button->text().remove(QLatin1Char('&'));
            b->findChild<QPushButton*>("showOutcomeTable")->click(); // the box stays meanwhile
            return;
        }
        timer.stop();
        for (QAbstractButton* button : b->buttons())
            if (b->buttonRole(button) != QMessageBox::ActionRole)
                button->click();
    });
    timer.start();
    RunHandler(services_, [&] {
        throw CommandFailure("BACKUP DATABASE is terminating abnormally", table.TabSeparated(), table, "1 个数据库备份失败：msdb");
    });

    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, "BACKUP DATABASE is terminating abnormally.") << "the box's own text and its full-stop rule";
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList({"OK", "显示详情…"}));
    EXPECT_EQ(attention, "1 个数据库备份失败：msdb");
    ASSERT_TRUE(seenTable.seen) << "显示详情… opens the table";
    EXPECT_EQ(seenTable.header, QStringList({"数据库", "结果", "文件"}));
    EXPECT_EQ(seenTable.firstColumn, QStringList({"model", "msdb", "销售库"})) << "the server's order";
    EXPECT_EQ(seenTable.iconShown, (std::vector<bool>{false, true, false})) << "marked by an icon, not colour alone";
    EXPECT_EQ(seenTable.sortedByResult.value(0), "msdb") << "the failed row sorts to the top";
    EXPECT_EQ(seenTable.copied, "数据库\t结果\t文件\nmsdb\t失败\t\nmodel\t完成\tD:\\Wexa\\model.bak\n"
                                "销售库\t完成\tD:\\Wexa\\s.bak\n");
    EXPECT_EQ(seenTable.copiedByButton, seenTable.copied);
    EXPECT_TRUE(seenTable.withinScreen);
}

TEST_F(MessageBoxTest, AnOutcomeWithoutATableShowsItsDetailsAsText)
{
    const SeenBox plain = Observe([&] {
        services_.ShowOutcome({false, "备份成功！！", {}, {}, "无法读取服务器的记录：permission denied"});
    });
    ASSERT_TRUE(plain.seen);
    EXPECT_EQ(plain.text, "备份成功！！");
    EXPECT_EQ(plain.icon, QMessageBox::NoIcon);
    EXPECT_EQ(plain.buttons, QStringList({"OK"}));
    EXPECT_EQ(plain.details, "无法读取服务器的记录：permission denied");
}

TEST_F(MessageBoxTest, StartupFailureBoxIsTitledApplicationError)
{
    const SeenBox box = Observe([&] { services_.ShowApplicationError("Exception X in module Orvandel at 00000000.\nfailed."); });
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Application Error");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons.size(), 1);
}

} // namespace
