#include "platform/click_filter.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace orvandel {

namespace {

class LeftClickFilter final : public QObject {
public:
    LeftClickFilter(QWidget* widget, std::function<void()> handler)
        : QObject(widget), widget_(widget), handler_(std::move(handler)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != widget_)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const bool click = pressed_ && mouse->button() == Qt::LeftButton
                && widget_->rect().contains(mouse->position().toPoint());
            pressed_ = false;
            if (click)
                handler_();
        }
        return false;
    }

private:
    QWidget* widget_;
    std::function<void()> handler_;
    bool pressed_ = false;
};

} // namespace

void OnLeftClick(QWidget* widget, std::function<void()> handler)
{
    widget->installEventFilter(new LeftClickFilter(widget, std::move(handler)));
}

} // namespace orvandel
