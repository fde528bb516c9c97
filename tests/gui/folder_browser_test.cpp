// The browser over a server's folders, with a source that records what it
// was asked to list: it opens where it is told, goes down and up as the
// source's paths say, shows a refusal, and returns the folder in its box.

#include "platform/folder_browser.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <map>

using namespace orvandel;

namespace {

// A Linux server's tree, listed from a table; "/root" refuses.
struct RecordingSource {
    std::map<QString, QStringList> tree{{"/var", {"opt", "log"}}, {"/var/opt", {"mssql"}}, {"/", {"root", "var"}}};
    QStringList asked;

    FolderSource Source(const QString& start)
    {
        FolderSource s;
        s.title = QStringLiteral("服务器 sqlbox 上的文件夹");
        s.start = start;
        s.list = [this](const QString& folder) {
            asked << folder;
            if (folder == "/root")
                return FolderListing{{}, QStringLiteral("The EXECUTE permission was denied on the object 'xp_dirtree'")};
            const auto it = tree.find(folder);
            return FolderListing{it == tree.end() ? QStringList() : it->second, {}};
        };
        s.parent = [](const QString& folder) {
            const qsizetype cut = folder.lastIndexOf(u'/');
            return cut <= 0 ? QStringLiteral("/") : folder.left(cut);
        };
        s.child = [](const QString& folder, const QString& name) {
            return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
        };
        return s;
    }
};

template <typename W>
W* Find(QWidget& dialog, const char* name)
{
    W* w = dialog.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QStringList Items(QListWidget* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

TEST(FolderBrowser, OpensAtItsStartAndSaysWhoseFoldersItShows)
{
    RecordingSource source;
    FolderBrowserDialog dialog(source.Source("/var"));
    EXPECT_EQ(source.asked, QStringList({"/var"}));
    EXPECT_EQ(Find<QLabel>(dialog, "title")->text(), "服务器 sqlbox 上的文件夹");
    EXPECT_EQ(Find<QLineEdit>(dialog, "path")->text(), "/var");
    EXPECT_EQ(Items(Find<QListWidget>(dialog, "folders")), QStringList({"opt", "log"}));
    EXPECT_TRUE(Find<QLabel>(dialog, "status")->text().isEmpty());
}

TEST(FolderBrowser, GoesIntoAFolderAndUpByTheSourcesPaths)
{
    RecordingSource source;
    FolderBrowserDialog dialog(source.Source("/var"));
    dialog.show();
    auto* folders = Find<QListWidget>(dialog, "folders");
    folders->setCurrentRow(0);
    folders->setFocus();
    QTest::keyClick(folders, Qt::Key_Return);
    EXPECT_EQ(Find<QLineEdit>(dialog, "path")->text(), "/var/opt");
    EXPECT_EQ(Items(folders), QStringList({"mssql"}));
    QTest::mouseClick(Find<QPushButton>(dialog, "up"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(dialog, "up"), Qt::LeftButton);
    EXPECT_EQ(source.asked, QStringList({"/var", "/var/opt", "/var", "/"}));
    EXPECT_FALSE(Find<QPushButton>(dialog, "up")->isEnabled()) << "the top has nothing above it";
}

TEST(FolderBrowser, SaysWhatTheServerRefusedAndThatAFolderIsEmpty)
{
    RecordingSource source;
    FolderBrowserDialog dialog(source.Source("/root"));
    EXPECT_TRUE(Find<QLabel>(dialog, "status")->text().contains("EXECUTE permission was denied"));
    auto* path = Find<QLineEdit>(dialog, "path");
    path->setText("/var/opt/mssql");
    QTest::keyClick(path, Qt::Key_Return);
    EXPECT_EQ(source.asked.last(), "/var/opt/mssql") << "a typed path is listed on Enter";
    EXPECT_EQ(Find<QLabel>(dialog, "status")->text(), "这个文件夹里没有子文件夹");
}

TEST(FolderBrowser, ReturnsTheFolderInItsBoxOnOkAndNothingOnCancel)
{
    for (const bool ok : {true, false}) {
        RecordingSource source;
        std::optional<QString> chosen;
        QTimer::singleShot(0, [ok] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            Find<QLineEdit>(*dialog, "path")->setText("/var/opt");
            QTest::mouseClick(Find<QPushButton>(*dialog, ok ? "ok" : "cancel"), Qt::LeftButton);
        });
        chosen = BrowseFolders(source.Source("/var"), nullptr);
        EXPECT_EQ(chosen, ok ? std::optional<QString>("/var/opt") : std::nullopt) << ok;
    }
}

TEST(FolderBrowser, GivesEveryControlAnAccessibleName)
{
    RecordingSource source;
    FolderBrowserDialog dialog(source.Source("/var"));
    for (const char* name : {"path", "up", "folders", "ok", "cancel"}) {
        auto* w = dialog.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << name;
    }
}

} // namespace
