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
// One item's check mark changed: assistive technology is told.
void NotifyCheckChanged(CheckListBox* list, int row);

} // namespace orvandel
