// Qt's own dialogs speak Chinese once its translation is loaded; the program's
// message boxes keep their "OK".

#include "platform/application.h"
#include "platform/services.h"
#include "tests/support/qt_printers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>

using namespace orvandel;

namespace {

// Runs show() and, once a modal dialog is up, hands it to look() and closes it.
void WhileModal(const std::function<void()>& show, const std::function<void(QWidget*)>& look)
{
    bool seen = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        timer.stop();
        seen = true;
        look(dialog);
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->reject();
    });
    timer.start();
    show();
    EXPECT_TRUE(seen) << "no dialog was shown";
}

QStringList ButtonTexts(QWidget* dialog)
{
    QStringList texts;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        for (QAbstractButton* b : box->buttons())
            texts << b->text().remove(u'&');
        return texts;
    }
    for (auto* buttons : dialog->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : buttons->buttons())
            texts << b->text().remove(u'&');
    return texts;
}

class QtTranslations : public testing::Test {
protected:
    static void SetUpTestSuite() { loaded_ = InstallQtTranslations(*qApp); }
    void SetUp() override { ASSERT_TRUE(loaded_) << "qtbase_zh_CN.qm is missing: install qt6-translations-l10n"; }
    static bool loaded_;
    DesktopServices services_;
};
bool QtTranslations::loaded_ = false;

TEST_F(QtTranslations, TheFolderBrowserSpeaksChinese)
{
    QStringList buttons;
    QString title;
    WhileModal([&] { services_.SelectDirectory(QString()); },
               [&](QWidget* dialog) {
                   ASSERT_TRUE(qobject_cast<QFileDialog*>(dialog)) << dialog->metaObject()->className();
                   buttons = ButtonTexts(dialog);
                   title = dialog->windowTitle();
               });
    EXPECT_TRUE(buttons.contains("取消")) << buttons.join(u',').toStdString();
    EXPECT_FALSE(buttons.contains("Cancel"));
    EXPECT_EQ(title, QCoreApplication::translate("QFileDialog", "Find Directory"));
    EXPECT_NE(title, "Find Directory") << "the dialog's own title is translated too";
}

struct BoxCase {
    const char* name;
    std::function<void(DesktopServices&)> show;
};

class MessageBoxesKeepOk : public QtTranslations, public testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxesKeepOk, WhileQtsOtherTextsAreChinese)
{
    QStringList buttons;
    WhileModal([&] { GetParam().show(services_); }, [&](QWidget* dialog) { buttons = ButtonTexts(dialog); });
    EXPECT_EQ(buttons, QStringList({"OK"}));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "取消") << "the translation is in force";
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxesKeepOk,
    testing::Values(BoxCase{"Plain", [](DesktopServices& s) { s.ShowMessage("备份成功！！"); }},
                    BoxCase{"Error", [](DesktopServices& s) { s.ShowErrorBox("Login failed."); }},
                    BoxCase{"StartupFailure", [](DesktopServices& s) { s.ShowApplicationError("x."); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
