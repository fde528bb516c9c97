#pragma once
// Notes when a widget has painted: a benchmark's end of "shown".

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace orvandel::bench {

class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
    bool painted = false;

    // Runs the event loop until the widget has painted, at most boundMs.
    void Wait(int boundMs = 5000)
    {
        QElapsedTimer bound;
        bound.start();
        while (!painted && bound.elapsed() < boundMs)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

} // namespace orvandel::bench
