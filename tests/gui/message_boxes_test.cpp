// The real boxes, found on screen while they are shown.

#include "platform/application.h"
#include "platform/services.h"
#include "tests/support/qt_printers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvandel;

namespace {

struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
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
            for (QAbstractButton* b : box->buttons())
                result.buttons << b->text().remove(QLatin1Char('&'));
            box->buttons().front()->click();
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

TEST_F(MessageBoxTest, StartupFailureBoxIsTitledApplicationError)
{
    const SeenBox box = Observe([&] { services_.ShowApplicationError("Exception X in module Orvandel at 00000000.\nfailed."); });
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Application Error");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons.size(), 1);
}

} // namespace
