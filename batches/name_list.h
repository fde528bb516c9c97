#pragma once
// The quoted list of the checked databases, for the batches' "in" lists.

#include <QString>
#include <span>

namespace orvandel {

struct CheckListItem {
    QString text;
    bool checked = false;
};

// A T-SQL string literal that denotes the text exactly: N, an apostrophe, the
// text with every apostrophe doubled, an apostrophe. The N keeps characters
// outside the database's code page, so such a name still matches its row.
QString UnicodeLiteral(const QString& text);

// The checked items in list order, each as a UnicodeLiteral, joined by single
// commas; empty when nothing is checked.
QString BuildQuotedNameList(std::span<const CheckListItem> items);

} // namespace orvandel
