#pragma once
// A click on a widget that has no clicked signal (labels, the folder box): the
// left button pressed and released inside it. Keyboard focus and typing do not count.

#include <QObject>
#include <functional>

class QWidget;

namespace orvandel {

void OnLeftClick(QWidget* widget, std::function<void()> handler);

} // namespace orvandel
