// The yardstick for start-up: what the main window shows, built plainly with
// Qt Widgets, the way a form of these widgets is written by hand. The same
// widgets at the same places, the same texts, the same faces asked for by
// name (fontconfig picks their substitutes), a caption, an icon and the size
// limits; no data access, no handlers, nothing of the program's own.

#include "orvandel_config.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

namespace {

template <typename W>
W* Place(W* widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* Label(QWidget* parent, int left, int top, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    return label;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(13);
    QFont link(QStringLiteral("Tahoma"));
    link.setPixelSize(11);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Orvandel"));
    QPixmap icon(64, 64);
    icon.fill(Qt::black);
    window.setWindowIcon(icon);
    window.setFont(font);
    window.setBackgroundRole(QPalette::Button);
    window.setAutoFillBackground(true);
    window.setMaximumSize(343, 199);
    window.resize(343, 199);
    window.move(536, 219);

    QLabel* lbl2 = Label(&window, 199, 178, QStringLiteral(ORVANDEL_MAKER_URL));
    lbl2->setFont(link);
    lbl2->setForegroundRole(QPalette::Highlight);
    lbl2->adjustSize();
    QLabel* lbl3 = Label(&window, 287, 178, QStringLiteral("赞助作者"));
    lbl3->setFont(link);
    lbl3->setForegroundRole(QPalette::Link);
    lbl3->adjustSize();
    auto* btn1 = Place(new QPushButton(QStringLiteral("选择数据库"), &window), 26, 1, 75, 25);
    Place(new QPushButton(QStringLiteral("连接数据库"), &window), 104, 1, 75, 25);
    Place(new QListWidget(&window), 26, 30, 153, 161);
    Place(new QPushButton(QStringLiteral("删除数据库日志"), &window), 199, 1, 95, 25);
    auto* panel = Place(new QFrame(&window), 185, 32, 121, 137);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Label(panel, 5, 112, QStringLiteral("路径:"))->adjustSize();
    Place(new QRadioButton(QStringLiteral("完整备份"), panel), 22, 63, 113, 17)->setChecked(true);
    Place(new QRadioButton(QStringLiteral("差异备份"), panel), 22, 86, 113, 17);
    Place(new QLineEdit(QStringLiteral("D:\\Wexa"), panel), 35, 109, 81, 21);
    Place(new QRadioButton(QStringLiteral("日志备份"), panel), 22, 32, 113, 17);
    Place(new QPushButton(QStringLiteral("备份数据库"), &window), 205, 33, 75, 25);
    btn1->setFocus();

    window.show();
    return app.exec();
}
