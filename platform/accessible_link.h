#pragma once
// A label that acts as a web link, told to assistive technology as one: its
// role is a link, its value the address, and its press action follows it.
// UI thread only.

#include <QString>
#include <functional>

class QLabel;

namespace orvandel {

// follow: what a click on the label does; the press action does the same.
void ExposeAsLink(QLabel* label, const QString& address, std::function<void()> follow);

} // namespace orvandel
