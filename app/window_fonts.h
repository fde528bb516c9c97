#pragma once
// The window's fonts: the designed faces, or the nearest the system has.
// UI thread only.

#include <QFont>

namespace orvandel {

// The window's own font (宋体 13 px, or its nearest installed face).
QFont WindowFont();
// The two web links' font (Tahoma 11 px, or a narrow face of its width).
QFont LinkFont();

} // namespace orvandel
