#pragma once
// Where running work stands, as any front end shows it: the window's
// progress dialog, a terminal's live line.

#include <QString>

namespace orvandel {

struct ProgressStatus {
    QString current;   // the item it works on now; empty: none
    int percent = -1;  // of the current item; -1: no percentages
    int done = 0;
    int total = 0;     // 0: no per-item count
};

} // namespace orvandel
