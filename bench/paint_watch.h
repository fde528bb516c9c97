#pragma once
// Notes when a widget has painted: a benchmark's end of "shown".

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
};

} // namespace orvandel::bench
