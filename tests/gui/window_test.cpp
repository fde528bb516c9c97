#include "app/MSSQLlogmove.h"
#include "orvandel_config.h"
#include "app/startup.h"
#include "fake_services.h"
#include "platform/application.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QContextMenuEvent>
#include <QScreen>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "tests/support/check_list.h"
#include "tests/support/qt_printers.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <functional>

using namespace orvandel;

namespace {

class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        udl_ = dir_.filePath("MSSQL.udl");
        window_ = std::make_unique<TMSSQL>(services_, udl_);
    }
    void ShowActive()
    {
        window_->show();
        QApplication::setActiveWindow(window_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    template <typename T>
    T* Child(const char* name)
    {
        auto* w = window_->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void ClickRadio(QRadioButton* radio)
    {
        QStyleOptionButton option;
        option.initFrom(radio);
        const QRect indicator = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
        QTest::mouseClick(radio, Qt::LeftButton, {}, indicator.center());
    }

    QTemporaryDir dir_;
    QString udl_;
    FakeServices services_;
    std::unique_ptr<TMSSQL> window_;
};

struct Geometry {
    const char* name;
    QRect rect; // relative to the parent; labels give only their top-left
    const char* parent;
};

TEST_F(WindowTest, EveryComponentStandsWhereItWasDesignedWithItsCaption)
{
    const Geometry controls[] = {
        {"btn1", {26, 1, 75, 25}, "MSSQL"},
        {"连接数据库", {104, 1, 75, 25}, "MSSQL"},
        {"chklst1", {26, 30, 153, 161}, "MSSQL"},
        {"删除数据库日志", {199, 1, 95, 25}, "MSSQL"},
        {"pnl1", {185, 32, 121, 137}, "MSSQL"},
        {"Button1", {205, 33, 75, 25}, "MSSQL"},
        {"rb1", {22, 63, 113, 17}, "pnl1"},
        {"rb2", {22, 86, 113, 17}, "pnl1"},
        {"edt1", {35, 109, 81, 21}, "pnl1"},
        {"rb3", {22, 32, 113, 17}, "pnl1"},
    };
    for (const auto& c : controls) {
        auto* w = Child<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.rect) << c.name;
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromUtf8(c.parent)) << c.name;
    }
    const std::pair<const char*, QPoint> labels[] = {{"lbl1", {5, 112}}, {"lbl2", {199, 178}}, {"lbl3", {287, 178}}};
    for (const auto& [name, at] : labels)
        EXPECT_EQ(Child<QLabel>(name)->pos(), at) << name;

    EXPECT_EQ(window_->windowTitle(), "Orvandel");
    EXPECT_EQ(window_->objectName(), "MSSQL");
    EXPECT_EQ(window_->size(), QSize(343, 199));
    EXPECT_EQ(window_->maximumSize(), QSize(343, 199));
    EXPECT_EQ(window_->pos(), QPoint(536, 219));
    EXPECT_FALSE(window_->windowIcon().isNull());
    EXPECT_EQ(window_->windowIcon().availableSizes(), QList<QSize>{QSize(64, 64)});
    // The dove: white on an opaque black ground, as the drawing has it.
    const QImage icon = window_->windowIcon().pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_ARGB32);
    int white = 0, black = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb p = icon.pixel(x, y);
            white += qAlpha(p) == 255 && qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
            black += qAlpha(p) == 255 && qRed(p) < 16 && qGreen(p) < 16 && qBlue(p) < 16;
        }
    EXPECT_GT(white, 64 * 64 / 20) << "the dove";
    EXPECT_GT(black, 64 * 64 / 3) << "the ground";
    EXPECT_EQ(icon.pixel(0, 0), qRgb(0, 0, 0));

    const std::pair<const char*, const char*> captions[] = {
        {"btn1", "选择数据库"}, {"连接数据库", "连接数据库"}, {"删除数据库日志", "删除数据库日志"},
        {"Button1", "备份数据库"}, {"rb1", "完整备份"}, {"rb2", "差异备份"}, {"rb3", "日志备份"}};
    for (const auto& [name, caption] : captions)
        EXPECT_EQ(Child<QAbstractButton>(name)->text(), QString::fromUtf8(caption)) << name;
    EXPECT_EQ(Child<QLabel>("lbl1")->text(), "路径:");
    EXPECT_EQ(Child<QLabel>("lbl3")->text(), "赞助作者");
    EXPECT_EQ(Child<QLabel>("lbl2")->text(), ORVANDEL_MAKER_URL);

    auto* panel = Child<QFrame>("pnl1");
    EXPECT_EQ(panel->frameShape(), QFrame::Panel);
    EXPECT_EQ(panel->frameShadow(), QFrame::Raised);
    EXPECT_EQ(panel->lineWidth(), 1);
    // Button1 lies above the panel's top band, which it overlaps.
    EXPECT_GT(window_->children().indexOf(Child<QPushButton>("Button1")), window_->children().indexOf(panel));

    for (const char* name : {"btn1", "连接数据库", "删除数据库日志", "Button1"}) {
        EXPECT_FALSE(Child<QPushButton>(name)->isDefault()) << name;
        EXPECT_FALSE(Child<QPushButton>(name)->autoDefault()) << name;
    }
    EXPECT_EQ(window_->qry1->objectName(), "qry1");
    EXPECT_EQ(window_->ds1->DataSet, window_->qry1);
}

// Every character of a control's text is drawn from the face the control uses.
bool FaceHoldsItsText(QWidget* w)
{
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        text = button->text();
    else if (auto* label = qobject_cast<QLabel*>(w))
        text = label->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        text = edit->text();
    const QFontMetrics metrics(w->font());
    for (const char32_t c : text.toUcs4())
        if (!metrics.inFontUcs4(c))
            return false;
    return true;
}

TEST_F(WindowTest, FontsAreTheWindowsExceptForTheTwoLinks)
{
    // The designed faces, or on a system that lacks them the nearest it has.
    const QStringList windowFaces = {"宋体", "SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC"};
    const QStringList linkFaces = {"Tahoma", "DejaVu Sans Condensed", "Liberation Sans Narrow"};
    const QString face = QFontInfo(window_->font()).family();
    EXPECT_TRUE(windowFaces.contains(face)) << face.toStdString();
    EXPECT_TRUE(QFontDatabase::hasFamily(window_->font().family())) << "the font names a face this system has";
    for (const char* name : {"btn1", "连接数据库", "chklst1", "删除数据库日志", "Button1", "rb1", "rb2", "rb3", "edt1", "lbl1"}) {
        auto* w = Child<QWidget>(name);
        EXPECT_EQ(QFontInfo(w->font()).family(), face) << name;
        EXPECT_EQ(w->font().pixelSize(), 13) << name;
        EXPECT_TRUE(FaceHoldsItsText(w)) << name;
    }
    for (const char* name : {"lbl2", "lbl3"}) {
        auto* label = Child<QLabel>(name);
        const QFont font = label->font();
        EXPECT_TRUE(linkFaces.contains(QFontInfo(font).family())) << name << ": " << QFontInfo(font).family().toStdString();
        EXPECT_EQ(font.pixelSize(), 11) << name;
        EXPECT_FALSE(font.underline()) << name;
        if (QString::fromUtf8(name) == "lbl2") { // lbl3's Chinese comes from a fallback face, as on the designed system
            EXPECT_TRUE(FaceHoldsItsText(label)) << name;
        }
    }
    EXPECT_EQ(Child<QLabel>("lbl2")->foregroundRole(), QPalette::Highlight);
    EXPECT_EQ(Child<QLabel>("lbl3")->foregroundRole(), QPalette::Link);
}

TEST_F(WindowTest, StartsEmptyWithFullBackupAndTheDefaultFolder)
{
    ShowActive();
    EXPECT_EQ(fixtures::ItemCount(Child<QAbstractItemView>("chklst1")), 0);
    EXPECT_TRUE(Child<QRadioButton>("rb1")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>("rb2")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>("rb3")->isChecked());
    EXPECT_EQ(Child<QLineEdit>("edt1")->text(), "D:\\Wexa");
    EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>("btn1"));
    EXPECT_FALSE(window_->qry1->Connected());
    EXPECT_TRUE(window_->qry1->ConnectionString().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(udl_));
}

TEST_F(WindowTest, RadioButtonsAreOneGroupOperatedByClicks)
{
    ShowActive();
    auto* rb1 = Child<QRadioButton>("rb1");
    auto* rb2 = Child<QRadioButton>("rb2");
    auto* rb3 = Child<QRadioButton>("rb3");
    ClickRadio(rb3);
    EXPECT_TRUE(rb3->isChecked());
    EXPECT_FALSE(rb1->isChecked());
    ClickRadio(rb3); // a checked radio stays checked
    EXPECT_TRUE(rb3->isChecked());
    ClickRadio(rb2);
    EXPECT_TRUE(rb2->isChecked());
    EXPECT_FALSE(rb3->isChecked());
    EXPECT_EQ(int(rb1->isChecked()) + int(rb2->isChecked()) + int(rb3->isChecked()), 1);
}

// The list as a listing leaves it: these names, all unchecked, the window shown.
class CheckListTest : public WindowTest {
public:
    void SetUp() override
    {
        WindowTest::SetUp();
        ShowActive();
        list_ = window_->chklst1;
        list_->SetNames(TextList(kNames));
        QApplication::processEvents();
    }
    QRect Row(int row) const { return list_->visualRect(list_->model()->index(row, 0)); }
    // Where the item's check box is drawn, as the list's delegate lays it out.
    QRect CheckIndicator(int row) const
    {
        QStyleOptionViewItem option;
        option.initFrom(list_);
        option.rect = Row(row);
        option.font = list_->font();
        option.fontMetrics = QFontMetrics(option.font);
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = fixtures::ItemText(list_, row);
        return list_->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list_);
    }
    QList<int> SelectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
            rows << index.row();
        return rows;
    }

    const QStringList kNames = {"master", "model", "msdb", "tempdb", "销售库"};
    CheckListBox* list_ = nullptr;
};

TEST_F(CheckListTest, ShowsTheNamesInTheirOrderUncheckedInRowsThirteenPixelsApart)
{
    EXPECT_EQ(fixtures::ItemTexts(list_), kNames);
    EXPECT_EQ(fixtures::CheckedCount(list_), 0);
    for (int row = 0; row + 1 < kNames.size(); ++row) {
        EXPECT_EQ(Row(row).height(), 13) << row;
        EXPECT_EQ(Row(row + 1).top() - Row(row).top(), 13) << row;
    }
    EXPECT_EQ(list_->indexAt(Row(4).center()).row(), 4) << "the fifth row lies where it is drawn";
    EXPECT_TRUE(list_->viewport()->rect().contains(Row(4))) << "five rows fit in the list without scrolling";
}

// The style's check box drawn whole inside each 13-pixel row, apart from its
// neighbours' (at 96 and, in gui_window_192dpi, 192 DPI).
TEST_F(CheckListTest, EachCheckBoxIsWholeInsideItsRow)
{
    for (int row = 0; row < kNames.size(); ++row) {
        const QRect indicator = CheckIndicator(row);
        EXPECT_GE(indicator.height(), 9) << row;
        EXPECT_EQ(indicator.width(), indicator.height()) << row;
        EXPECT_TRUE(Row(row).adjusted(0, 1, 0, -1).contains(indicator)) << row << " apart from the rows beside it";
    }
    // Drawn as laid out: the box's border is inside the row, not cut by it.
    const QImage shown = list_->viewport()->grab().toImage();
    const QRect box = CheckIndicator(1);
    const qreal dpr = shown.devicePixelRatio();
    const auto differs = [&](int y) {
        const QRgb background = shown.pixel(int((box.right() + 4) * dpr), int(y * dpr));
        for (int x = box.left(); x <= box.right(); ++x)
            if (shown.pixel(int(x * dpr), int(y * dpr)) != background)
                return true;
        return false;
    };
    EXPECT_TRUE(differs(box.top())) << "the top of the box is drawn";
    EXPECT_TRUE(differs(box.bottom())) << "the bottom of the box is drawn";
}

// The Menu key opens the context menu at the current item's text, not in the
// middle of a row as wide as the longest name.
TEST_F(CheckListTest, TheMenuKeyOpensTheContextMenuAtTheCurrentItem)
{
    QStringList names = kNames;
    names << QString(130, QChar('w'));
    list_->SetNames(TextList(names));
    list_->setFocus(Qt::TabFocusReason);
    list_->setCurrentIndex(list_->model()->index(2, 0));
    QApplication::processEvents();
    QPoint openedAt(-1, -1);
    QTimer::singleShot(0, [&] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            openedAt = menu->pos();
            menu->close();
        }
    });
    // As the window system hands the Menu key over: a keyboard context menu
    // for the window, wherever the mouse is.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1000, 1000), QPoint(5000, 5000));
    QApplication::sendEvent(window_->windowHandle(), &menuKey);
    const QRect row = Row(2);
    const QRect visible = QRect(list_->viewport()->mapToGlobal(row.topLeft()), row.size())
                              .intersected(QRect(list_->viewport()->mapToGlobal(QPoint(0, 0)), list_->viewport()->size()));
    EXPECT_TRUE(visible.contains(openedAt)) << "opened at " << openedAt.x() << "," << openedAt.y();
    const int textEnd = list_->viewport()->mapToGlobal(row.topLeft()).x() + 16
        + list_->fontMetrics().horizontalAdvance(fixtures::ItemText(list_, 2)) + 8;
    EXPECT_LE(openedAt.x(), textEnd) << "at the item's text";
}

TEST_F(CheckListTest, EveryNameOfAFullInstanceCanBeScrolledTo)
{
    QStringList names;
    for (int i = 0; i < 32767; ++i)
        names << QStringLiteral("db%1").arg(i, 5, 10, QLatin1Char('0'));
    list_->SetNames(TextList(names));
    list_->scrollToBottom();
    QApplication::processEvents();
    EXPECT_TRUE(list_->viewport()->rect().contains(Row(32766))) << "the last row is on screen";
    const QModelIndex last = list_->indexAt(Row(32766).center());
    EXPECT_EQ(last.row(), 32766);
    EXPECT_EQ(last.data().toString(), "db32766");
    EXPECT_EQ(Row(32766).top() - Row(32765).top(), 13);
}

// What the user does to one item, and whether that toggles its check mark.
struct ItemAction {
    const char* name;
    std::function<void(CheckListTest&, int row)> act;
    bool toggles;
};

class CheckListActions : public CheckListTest, public testing::WithParamInterface<ItemAction> {};

TEST_P(CheckListActions, ToggleOnlyThroughTheCheckBoxOrTheSpaceBar)
{
    const ItemAction& action = GetParam();
    action.act(*this, 2);
    EXPECT_EQ(fixtures::ItemChecked(list_, 2), action.toggles);
    EXPECT_EQ(fixtures::CheckedCount(list_), action.toggles ? 1 : 0) << "no other item changes";
    action.act(*this, 2);
    EXPECT_FALSE(fixtures::ItemChecked(list_, 2)) << "a second time undoes the first";
    EXPECT_EQ(fixtures::ItemTexts(list_), kNames);
}

const ItemAction kItemActions[] = {
    {"ClickOnTheCheckBox",
     [](CheckListTest& t, int row) {
         QTest::mouseClick(t.list_->viewport(), Qt::LeftButton, {}, t.CheckIndicator(row).center());
     },
     true},
    {"SpaceOnTheCurrentItem",
     [](CheckListTest& t, int row) {
         t.list_->setFocus(Qt::TabFocusReason);
         t.list_->setCurrentIndex(t.list_->model()->index(row, 0));
         QTest::keyClick(t.list_, Qt::Key_Space);
     },
     true},
    {"ClickOnTheText",
     [](CheckListTest& t, int row) {
         const QRect r = t.Row(row);
         QTest::mouseClick(t.list_->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 60, r.center().y()));
     },
     false},
    {"RightClickOnTheCheckBox",
     [](CheckListTest& t, int row) {
         QTest::mouseClick(t.list_->viewport(), Qt::RightButton, {}, t.CheckIndicator(row).center());
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Actions, CheckListActions, testing::ValuesIn(kItemActions),
                         [](const testing::TestParamInfo<ItemAction>& info) { return info.param.name; });

// A person with a whole instance checks all of it, or none, in one step;
// the program itself still never sets a mark.
TEST_F(CheckListTest, CheckAllAndUncheckAllFromTheKeyboardAndTheContextMenu)
{
    QStringList names;
    for (int i = 0; i < 32767; ++i)
        names << QStringLiteral("db%1").arg(i, 5, 10, QLatin1Char('0'));
    list_->SetNames(TextList(names));
    list_->setFocus(Qt::TabFocusReason);
    list_->setCurrentIndex(list_->model()->index(3, 0));
    EXPECT_EQ(fixtures::CheckedCount(list_), 0);

    QTest::keyClick(list_, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(fixtures::CheckedCount(list_), 32767);
    EXPECT_EQ(SelectedRows(), QList<int>({3})) << "the selection stays one item";
    QTest::keyClick(list_, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fixtures::CheckedCount(list_), 0);

    // The context menu offers both, with their keys.
    EXPECT_EQ(list_->contextMenuPolicy(), Qt::ActionsContextMenu);
    QStringList offered;
    for (QAction* a : list_->actions())
        offered << a->text() + "\t" + a->shortcut().toString(QKeySequence::PortableText);
    EXPECT_EQ(offered, QStringList({"全部选中\tCtrl+A", "全部取消\tCtrl+Shift+A"}));
    list_->actions().front()->trigger();
    EXPECT_EQ(fixtures::CheckedCount(list_), 32767);
    EXPECT_EQ(list_->List().CheckedCount(), 32767) << "the list the commands take";
}

// What a screen reader finds: checkable items with their state, and a toggle
// that checks and unchecks them rather than selecting them.
TEST_F(CheckListTest, AssistiveTechnologySeesCheckableItemsAndItsToggleChecksThem)
{
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(list_);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "数据库列表");
    ASSERT_EQ(list->childCount(), kNames.size());
    QAccessibleInterface* item = list->child(2);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(QAccessible::Name), "msdb");
    EXPECT_EQ(list->indexOfChild(item), 2);
    EXPECT_TRUE(item->state().checkable);
    EXPECT_FALSE(item->state().checked);
    ASSERT_NE(item->actionInterface(), nullptr);
    EXPECT_TRUE(item->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));

    item->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(fixtures::ItemChecked(list_, 2));
    EXPECT_TRUE(list->child(2)->state().checked);
    EXPECT_EQ(fixtures::CheckedCount(list_), 1);
    EXPECT_TRUE(SelectedRows().isEmpty()) << "the toggle checks, it does not select";
    item->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(fixtures::ItemChecked(list_, 2));

    // A new listing: the old items' interfaces go with it.
    list_->SetNames({"a"});
    EXPECT_EQ(list->childCount(), 1);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "a");
}

TEST_F(CheckListTest, SelectsOneItemAtATimeAndANewListingUnchecksEverything)
{
    const auto clickText = [this](int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, modifiers, QPoint(Row(row).left() + 60, Row(row).center().y()));
    };
    clickText(1);
    EXPECT_EQ(SelectedRows(), QList<int>({1}));
    clickText(3, Qt::ControlModifier);
    EXPECT_EQ(SelectedRows(), QList<int>({3}));
    clickText(0, Qt::ShiftModifier);
    EXPECT_EQ(SelectedRows(), QList<int>({0}));

    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, CheckIndicator(1).center());
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, CheckIndicator(4).center());
    ASSERT_EQ(fixtures::CheckedCount(list_), 2);
    list_->SetNames(TextList(kNames));
    EXPECT_EQ(fixtures::ItemTexts(list_), kNames);
    EXPECT_EQ(fixtures::CheckedCount(list_), 0);
    list_->Clear();
    EXPECT_EQ(fixtures::ItemCount(list_), 0);
}

QStringList TabCycle(QWidget* window, int presses)
{
    QStringList names;
    for (int i = 0; i < presses; ++i) {
        names << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    names << QApplication::focusWidget()->objectName();
    Q_UNUSED(window);
    return names;
}

TEST_F(WindowTest, TabVisitsOnlyTheCheckedRadio)
{
    ShowActive();
    EXPECT_EQ(TabCycle(window_.get(), 7),
              QStringList({"btn1", "连接数据库", "chklst1", "删除数据库日志", "rb1", "edt1", "Button1", "btn1"}));
    ClickRadio(Child<QRadioButton>("rb3"));
    Child<QWidget>("btn1")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(TabCycle(window_.get(), 7),
              QStringList({"btn1", "连接数据库", "chklst1", "删除数据库日志", "edt1", "rb3", "Button1", "btn1"}));
}

TEST_F(WindowTest, ALeftClickInTheFolderBoxOpensTheBrowserAndAConfirmedFolderReplacesTheText)
{
    ShowActive();
    auto* edt1 = Child<QLineEdit>("edt1");
    services_.chosenFolder = QStringLiteral("/srv/备份");
    QTest::mouseClick(edt1, Qt::LeftButton, {}, QPoint(5, 5));
    // Before any connection the folders are this machine's, and the caption says so.
    EXPECT_EQ(services_.browserCaptions, QStringList({"文件夹（本机的文件夹）"}));
    EXPECT_TRUE(services_.listedTitles.isEmpty());
    EXPECT_EQ(edt1->text(), "/srv/备份");

    services_.chosenFolder = QStringLiteral("/");
    QTest::mouseClick(edt1, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(edt1->text(), "/") << "the path as the browser gives it, with nothing cut";
}

TEST_F(WindowTest, CancellingTheBrowserKeepsTypedTextAndTypingNeverOpensIt)
{
    ShowActive();
    auto* edt1 = Child<QLineEdit>("edt1");
    edt1->setFocus(Qt::TabFocusReason);
    edt1->selectAll();
    QTest::keyClicks(edt1, "E:\\typed by hand");
    EXPECT_TRUE(services_.browserCaptions.isEmpty());
    services_.chosenFolder.reset();
    QTest::mouseClick(edt1, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(services_.browserCaptions.size(), 1);
    EXPECT_EQ(edt1->text(), "E:\\typed by hand");
    QTest::mouseClick(edt1, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(services_.browserCaptions.size(), 1) << "only the left button";
}

TEST_F(WindowTest, LinksOpenTheirAddressesAndShowNothing)
{
    ShowActive();
    auto* lbl2 = Child<QLabel>("lbl2");
    QTest::mouseClick(lbl2, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(Child<QLabel>("lbl3"), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(services_.openedAddresses, QStringList({lbl2->text(), ORVANDEL_SPONSOR_URL}));
    EXPECT_TRUE(services_.messages.isEmpty());
    EXPECT_TRUE(services_.errors.isEmpty());
}

TEST_F(WindowTest, ChooseDatabaseCreatesTheFileAndOpensTheEditorOnIt)
{
    ShowActive();
    QTest::mouseClick(Child<QPushButton>("btn1"), Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(udl_).isFile());
    EXPECT_EQ(QFileInfo(udl_).size(), 0);
    EXPECT_EQ(services_.editedFiles, QStringList({udl_}));
    EXPECT_TRUE(services_.errors.isEmpty());
}

TEST(WindowFailures, AFileThatCannotBeCreatedGoesToTheErrorBoxAndTheEditorStaysClosed)
{
    QTemporaryDir dir;
    const QString udl = dir.filePath("missing folder/MSSQL.udl");
    FakeServices services;
    TMSSQL window(services, udl);
    window.show();
    QTest::mouseClick(window.btn1, Qt::LeftButton);
    EXPECT_EQ(services.errors,
              QStringList({"Cannot create file \"" + udl + "\". No such file or directory."}));
    EXPECT_TRUE(services.editedFiles.isEmpty());
    // The window stays usable: the next click runs again.
    QTest::mouseClick(window.btn1, Qt::LeftButton);
    EXPECT_EQ(services.errors.size(), 2);
}

TEST(Startup, AnEnvironmentThatCannotBeCreatedShowsTheApplicationErrorAndExitsWithOne)
{
    FakeServices services;
    const char* mdac = "Error creating object.  Please verify that the Microsoft Data Access Components 2.1 "
                       "(or later) have been properly installed";
    const EnvironmentFactory failing = [mdac]() -> std::shared_ptr<OdbcEnvironment> {
        throw DataAccessError(QString::fromLatin1(mdac));
    };
    const int code = RunApplication(*qApp, services, "/nonexistent/MSSQL.udl", failing);
    EXPECT_EQ(code, 1);
    ASSERT_EQ(services.applicationErrors.size(), 1);
    const QString text = services.applicationErrors.front();
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_TRUE(text.startsWith("Exception orvandel::DataAccessError in module " + module + " at ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QString::fromLatin1(".\n") + mdac + ".")) << text.toStdString();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
}

TEST(Startup, ClosingTheWindowEndsTheLoopWithZeroAndWritesNothing)
{
    QTemporaryDir dir;
    FakeServices services;
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "MSSQL")
                w->close();
    });
    EXPECT_EQ(RunApplication(*qApp, services, dir.filePath("MSSQL.udl")), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    EXPECT_EQ(MSSQL, nullptr);
}

// Controls without a caption of their own are named; the links are links,
// with their address, and their press action follows them.
TEST_F(WindowTest, ControlsWithoutCaptionsAreNamedAndTheLinksAreLinks)
{
    QAccessibleInterface* path = QAccessible::queryAccessibleInterface(window_->edt1);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text(QAccessible::Name), "路径:") << "the path box is named by its label";

    struct Link {
        QLabel* label;
        QString name, address;
    };
    for (const Link& l : {Link{window_->lbl2, ORVANDEL_MAKER_URL, ORVANDEL_MAKER_URL},
                          Link{window_->lbl3, "赞助作者", ORVANDEL_SPONSOR_URL}}) {
        QAccessibleInterface* link = QAccessible::queryAccessibleInterface(l.label);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->role(), QAccessible::Link) << l.name.toStdString();
        EXPECT_EQ(link->text(QAccessible::Name), l.name);
        EXPECT_EQ(link->text(QAccessible::Value), l.address);
        ASSERT_NE(link->actionInterface(), nullptr);
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    EXPECT_EQ(services_.openedAddresses, QStringList({ORVANDEL_MAKER_URL, ORVANDEL_SPONSOR_URL}));
}

// The maker's address is drawn whole inside its designed 75 pixels, so that
// it never runs into "赞助作者" beside it.
TEST_F(WindowTest, TheTwoLinksStayInsideTheirDesignedBoxes)
{
    const QRect maker = window_->lbl2->geometry();
    const QRect sponsor = window_->lbl3->geometry();
    const int makerText = window_->lbl2->fontMetrics().horizontalAdvance(window_->lbl2->text());
    EXPECT_LE(makerText, 75) << window_->lbl2->text().toStdString();
    EXPECT_LE(maker.width(), 75);
    EXPECT_LT(maker.right(), sponsor.left()) << "the labels touch";
    EXPECT_EQ(window_->lbl2->text(), ORVANDEL_MAKER_URL) << "a click opens exactly what it shows";
}

TEST_F(WindowTest, OpensAtItsDesignedPlaceOrTheLeastMoveThatFits)
{
    ShowActive();
    const QRect available = window_->screen()->availableGeometry();
    const QRect frame = window_->frameGeometry();
    EXPECT_TRUE(available.contains(frame)) << "the window lies on the screen";
    const QRect designed(QPoint(536, 219) - (window_->pos() - frame.topLeft()), frame.size());
    if (available.contains(designed))
        EXPECT_EQ(window_->pos(), QPoint(536, 219));
    else
        EXPECT_EQ(frame.right(), available.right()) << "moved no further than it must";
}

// A window larger than the screen goes to its top left corner.
struct Placement {
    const char* name;
    QRect frame, available;
    QPoint expected;
};
class PositionOnScreenTest : public testing::TestWithParam<Placement> {};
TEST_P(PositionOnScreenTest, KeepsAFittingPlaceAndMovesTheLeastOtherwise)
{
    EXPECT_EQ(PositionOnScreen(GetParam().frame, GetParam().available), GetParam().expected);
}
const Placement kPlacements[] = {
    {"Fits", {536, 219, 343, 199}, {0, 0, 1920, 1040}, {536, 219}},
    {"OffTheRight", {536, 219, 343, 199}, {0, 0, 800, 450}, {457, 219}},
    {"OffTheRightAndBottom", {536, 300, 343, 199}, {0, 0, 800, 450}, {457, 251}},
    {"BelowAPanelAtTheTop", {10, 0, 343, 199}, {0, 32, 800, 418}, {10, 32}},
    {"LargerThanTheScreen", {536, 219, 900, 700}, {0, 0, 800, 450}, {0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Screens, PositionOnScreenTest, testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
