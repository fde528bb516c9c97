#pragma once
// The check list as assistive technology sees it: a list whose items are
// checkable, with their check state, and whose toggle action checks and
// unchecks them, as the check box and the space bar do. UI thread only.

namespace orvandel {

class CheckListBox;

// Makes Qt's accessibility ask this file for every CheckListBox; once per process.
void InstallCheckListAccessibility();

// The list's items changed wholesale (a new listing): the items' interfaces go.
void ForgetCheckListItems(CheckListBox* list);
// The check marks of rows first to last changed: assistive technology is told
// of those it can show or read now (the current item and the visible ones).
void NotifyCheckChanged(CheckListBox* list, int first, int last);
// The current item has the keyboard focus.
void NotifyItemFocused(CheckListBox* list, int row);

} // namespace orvandel
