#pragma once
// The UI thread's hands in a test while a command runs: a callback every few
// milliseconds, and the progress dialog as the user sees it.

#include <QDialog>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

namespace orvandel::fixtures {

// Calls f on the UI thread every ms milliseconds until context goes; not again
// while f itself still runs (it may wait in an event loop of its own).
inline QTimer* Every(QObject* context, int ms, std::function<void()> f)
{
    auto* t = new QTimer(context);
    auto busy = std::make_shared<bool>(false);
    QObject::connect(t, &QTimer::timeout, [f = std::move(f), busy] {
        if (std::exchange(*busy, true))
            return;
        f();
        *busy = false;
    });
    t->start(ms);
    return t;
}

// The progress dialog of a window, while it is on the screen.
inline QDialog* VisibleDialog(QWidget* window)
{
    auto* d = window->findChild<QDialog*>("progress");
    return d && d->isVisible() ? d : nullptr;
}

// Clicks 取消 of the visible progress dialog, once it can be clicked.
inline bool ClickCancel(QWidget* window)
{
    if (auto* d = VisibleDialog(window))
        if (auto* cancel = d->findChild<QPushButton*>("progressCancel"); cancel && cancel->isEnabled()) {
            cancel->click();
            return true;
        }
    return false;
}

} // namespace orvandel::fixtures
