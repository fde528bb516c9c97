// The real boxes, found on screen while they are shown.

#include "commands/outcome.h"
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

TEST_F(MessageBoxTest, BoxesWithDetailsKeepTheirTextIconAndButtons)
{
    const SeenBox plain = Observe([&] { services_.ShowMessageWithDetails("备份成功！！", "model\t完成"); });
    ASSERT_TRUE(plain.seen);
    EXPECT_EQ(plain.text, "备份成功！！");
    EXPECT_EQ(plain.icon, QMessageBox::NoIcon);
    EXPECT_EQ(plain.buttons, QStringList({"OK"}));
    EXPECT_EQ(plain.details, "model\t完成");

    // A failed command keeps its own message and the full-stop rule; the details come beside it.
    const SeenBox error = Observe([&] {
        RunHandler(services_, [] { throw CommandFailure("BACKUP DATABASE is terminating abnormally", "msdb\t失败"); });
    });
    ASSERT_TRUE(error.seen);
    EXPECT_EQ(error.text, "BACKUP DATABASE is terminating abnormally.");
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.buttons, QStringList({"OK"}));
    EXPECT_EQ(error.details, "msdb\t失败");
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
