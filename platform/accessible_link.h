#pragma once
// A label that acts as a web link, told to assistive technology as one: its
// role is a link, its value the address, and its press action follows it.
// UI thread only.

#include <QAccessible>
#include <QString>
#include <functional>

class QLabel;
class QWidget;

namespace orvandel {

// follow: what a click on the label does; the press action does the same.
void ExposeAsLink(QLabel* label, const QString& address, std::function<void()> follow);

// A widget told to assistive technology in this role rather than the one Qt
// gives its class: a plain frame that groups controls would otherwise reach a
// screen reader as a window of its own, and the window itself as a filler.
void ExposeWithRole(QWidget* widget, QAccessible::Role role);

} // namespace orvandel
