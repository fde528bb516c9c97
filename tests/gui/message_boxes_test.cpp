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
#include <QFontMetrics>
#include <QTableView>
#include <QTemporaryDir>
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
    QString focusAfterTable;
    TableSeen seenTable;
    bool opened = false;
    // A timer does not fire again while its own callback waits in the
    // table's loop: the table has a watcher of its own.
    QTimer tableTimer;
    tableTimer.setInterval(10);
    bool boxShownWithTable = false;
    QObject::connect(&tableTimer, &QTimer::timeout, [&] {
        if (auto* t = dynamic_cast<OutcomeTableDialog*>(QApplication::activeModalWidget()); t && !seenTable.seen) {
            tableTimer.stop();
            auto* under = qobject_cast<QMessageBox*>(t->parentWidget());
            boxShownWithTable = under && under->isVisible();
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
        focusAfterTable = b->focusWidget() ? b->focusWidget()->objectName() : QString();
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
    EXPECT_TRUE(boxShownWithTable) << "the box stays while its table is open";
    EXPECT_EQ(focusAfterTable, "showOutcomeTable") << "closing the table returns to the box";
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

namespace {

// A box's text within a screen: what BoundedBoxText keeps.
struct Bounding {
    const char* name;
    int lines;       // of the text
    int lineLength;  // characters in each line
    int rows;        // the room, in rows of the font
    bool whole;      // the text fits and is kept as it is
};

class BoundedBoxTextTest : public testing::TestWithParam<Bounding> {};

TEST_P(BoundedBoxTextTest, KeepsTheFirstLinesThenTheCountWithinItsRoom)
{
    const Bounding& c = GetParam();
    QStringList lines;
    for (int i = 0; i < c.lines; ++i)
        lines << QStringLiteral("数据库%1：").arg(i) + QString(c.lineLength, QChar(u'备'));
    const QString text = lines.join('\n');
    const QFontMetrics metrics(QApplication::font());
    const int width = 400;
    const QString bounded = BoundedBoxText(text, metrics, width, c.rows * metrics.lineSpacing());
    if (c.whole) {
        EXPECT_EQ(bounded, text);
        return;
    }
    const QStringList shown = bounded.split('\n');
    EXPECT_LE(shown.size(), 10);
    const QRect drawn = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, bounded);
    EXPECT_LE(drawn.height(), c.rows * metrics.lineSpacing()) << "within its room";
    const QString more = QStringLiteral("…等 %1 个").arg(c.lines);
    if (shown.size() < c.lines)
        EXPECT_TRUE(shown.back().endsWith(more)) << shown.back().toStdString();
    // Each line shown is the start of the line it stands for.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QString line = shown[i];
        if (line.endsWith(more))
            line.chop(more.size());
        if (line.endsWith(QChar(u'…')))
            line.chop(1);
        EXPECT_TRUE(lines[i].startsWith(line)) << i;
        EXPECT_FALSE(line.isEmpty()) << i;
    }
}

const Bounding kBoundings[] = {
    {"AShortTextIsKept", 3, 10, 20, true},
    {"TenLinesThatFitAreKept", 10, 10, 20, true},
    {"ThirtyFailuresShowTenAndTheirCount", 30, 10, 40, false},
    {"AShortScreenShowsFewerLines", 30, 10, 4, false},
    {"OneEndlessLineIsCut", 1, 3000, 5, false},
    {"LongLinesOnAShortScreen", 30, 200, 8, false},
};
INSTANTIATE_TEST_SUITE_P(Texts, BoundedBoxTextTest, testing::ValuesIn(kBoundings),
                         [](const auto& info) { return std::string(info.param.name); });

// Thirty failed databases, each with a long name and the server's words: the
// box, its 显示详情… and its 打开日志 lie on the screen.
TEST_F(MessageBoxTest, ABoxOfThirtyFailuresStaysOnTheScreen)
{
    QStringList failures, attention;
    ReportTable table;
    table.columns = {"数据库", "结果"};
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("库%1_").arg(i) + QString(120, QChar(u'长'));
        failures << name + QStringLiteral("：Cannot open backup device. Operating system error 5(Access is denied.).");
        attention << name + QStringLiteral("：失败");
        table.rows.push_back({name, "失败"});
        table.marked.push_back(true);
    }
    QTemporaryDir dir;
    bool seen = false, onScreen = false, buttonsOnScreen = false;
    QString shownText;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer.stop();
        seen = true;
        shownText = box->text();
        const QRect available = box->screen()->availableGeometry();
        onScreen = available.contains(box->frameGeometry());
        buttonsOnScreen = true;
        for (const char* name : {"showOutcomeTable", "openRunLog"}) {
            auto* b = box->findChild<QPushButton*>(name);
            buttonsOnScreen = buttonsOnScreen && b
                && available.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()));
        }
        box->buttons().front()->click();
    });
    timer.start();
    services_.ShowOutcome({true, failures.join('\n'), attention.join('\n'), table, {}, dir.filePath("backup.log")});
    ASSERT_TRUE(seen);
    EXPECT_TRUE(onScreen) << "the box lies on the screen";
    EXPECT_TRUE(buttonsOnScreen) << "显示详情… and 打开日志 can be reached";
    EXPECT_TRUE(shownText.startsWith(failures.front().left(20))) << "the first lines first";
    EXPECT_TRUE(shownText.contains("…等 30 个")) << shownText.toStdString();
}

// The per-database table, by keyboard and with a name far wider than the dialog.
TEST(OutcomeTable, SortsFromTheKeyboardLetsTabLeaveAndKeepsEveryColumnInView)
{
    ReportTable table;
    table.columns = {"数据库", "结果", "文件", "大小"};
    const QString longName = QString(130, QChar('n'));
    table.rows = {{longName, "完成", "/srv/a.bak", "1 KB"}, {"msdb", "失败", "", ""}, {"model", "完成", "/srv/m.bak", "2 KB"}};
    table.marked = {false, true, false};
    OutcomeTableDialog dialog(table, nullptr);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTableView* view = dialog.View();
    QAbstractItemModel* m = view->model();
    const auto firstColumn = [m] {
        QStringList names;
        for (int r = 0; r < m->rowCount(); ++r)
            names << m->index(r, 0).data().toString().left(4);
        return names;
    };

    // Sorting: what the header's tooltip says, then the key.
    EXPECT_TRUE(m->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString().contains("Ctrl+2"));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(firstColumn(), QStringList({"msdb", "nnnn", "mode"})) << "the failed row first, then the server's order";
    QTest::keyClick(view, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(firstColumn().back(), "msdb") << "the same key again reverses";
    QTest::keyClick(view, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(firstColumn(), QStringList({"mode", "msdb", "nnnn"}));

    // Tab leaves the table for the buttons.
    QStringList visited;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, QStringList({"outcomeCopy", "outcomeClose", "outcomeTableView"}));

    // Every column starts inside the view; the long name is cut, and whole in
    // its tooltip and its copy.
    QHeaderView* header = view->horizontalHeader();
    for (int c = 0; c < m->columnCount(); ++c) {
        if (c + 1 < m->columnCount()) // the last takes what is left
            EXPECT_LE(header->sectionSize(c), dialog.width() * 2 / 5) << c;
        EXPECT_LT(header->sectionViewportPosition(c), view->viewport()->width()) << c;
    }
    const QModelIndex longCell = m->index(2, 0);
    EXPECT_EQ(longCell.data(Qt::ToolTipRole).toString(), longName);
    dialog.Copy();
    EXPECT_TRUE(QApplication::clipboard()->text().contains(longName + "\t完成"));
}

} // namespace
