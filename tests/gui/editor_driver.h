#pragma once
// Drives the data link editor as a user does: clicks on its tabs, its list and
// its buttons. Shared by the GUI and the integration suites.

#include "datalink/datalink_editor.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace orvandel::testing {

template <typename T>
T* Child(QWidget& parent, const char* name)
{
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Clicks the page's tab.
inline void GoToPage(datalink::DataLinkEditor& e, const QString& title)
{
    auto* tabs = Child<QTabWidget>(e, "tabPages");
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == title) {
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
            EXPECT_EQ(tabs->currentIndex(), i) << title.toStdString();
            return;
        }
    }
    ADD_FAILURE() << "no page " << title.toStdString();
}

// Clicks the provider's row on the provider page; name as the file writes it.
inline void SelectProvider(datalink::DataLinkEditor& e, const QString& name)
{
    GoToPage(e, QStringLiteral("提供程序"));
    auto* list = Child<QListWidget>(e, "lstProviders");
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (item->data(Qt::UserRole).toString() == name) {
            list->scrollToItem(item);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
            EXPECT_EQ(list->currentItem(), item) << name.toStdString();
            return;
        }
    }
    ADD_FAILURE() << "no provider " << name.toStdString();
}

// Waits (without a clock of its own beyond a generous bound) until no test is awaited.
inline bool WaitUntilTestEnds(const datalink::DataLinkEditor& e)
{
    return QTest::qWaitFor([&] { return !e.TestRunning(); }, 60000);
}

inline bool WaitUntilTestThreadsEnd(const datalink::DataLinkEditor& e)
{
    return QTest::qWaitFor([&] { return e.TestThreads() == 0; }, 60000);
}

inline void Click(QWidget& e, const char* button)
{
    auto* b = Child<QAbstractButton>(e, button);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << button;
    QTest::mouseClick(b, Qt::LeftButton);
}

} // namespace orvandel::testing
