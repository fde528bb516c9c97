#pragma once
// The quoted list of the checked databases, for the batches' "in" lists.

#include <QString>
#include <QStringList>
#include <span>

namespace orvandel {

struct CheckListItem {
    QString text;
    bool checked = false;
    // The client library could not convert the server's name whole: text is
    // what it made of it, which may be another database's name.
    bool unconvertible = false;
};

// A T-SQL string literal that denotes the text exactly: N, an apostrophe, the
// text with every apostrophe doubled, an apostrophe. The N keeps characters
// outside the database's code page, so such a name still matches its row.
QString UnicodeLiteral(const QString& text);

// Throws DataAccessError, naming the database with the character shown as
// <U+XXXX>, when a checked name cannot reach the server intact: one holding
// U+0000 (FreeTDS 1.3 sends a batch only up to its first NUL, through ODBC
// whatever length it is given, and db-lib takes it NUL-terminated) or half of
// a surrogate pair (FreeTDS then refuses the whole batch), or one the client
// library could not read whole (CheckListItem::unconvertible). Nothing is sent.
void RequireSendableNames(std::span<const CheckListItem> items);

// The checked items in list order, each as a UnicodeLiteral, joined by single
// commas; empty when nothing is checked. Checks the names first with
// RequireSendableNames, and so throws what it throws.
QString BuildQuotedNameList(std::span<const CheckListItem> items);

// Up to this many checked names a statement lists them in its "in" list. The
// server refuses a list of thousands of literals (errors 8623 and 8632), so
// more go into a table variable first, one insert for each this many rows: a
// row constructor holds no more (error 10738).
inline constexpr qsizetype kMaxListedNames = 1000;

// The checked names as a statement over them needs them: what its batch
// begins with, and the predicate that picks their rows. Every name stays an
// exact Unicode literal, and the batch one round trip.
struct NameFilter {
    // Empty up to kMaxListedNames names; else the declaration of @names and
    // the inserts that fill it.
    QString head;
    // Without a head: BuildQuotedNameList's text, what stands in "in (…)".
    QString list;

    // "<column> in (N'a',N'b')", or "<column> collate Latin1_General_BIN2 in
    // (select name from @names)": the names are compared code point for code
    // point, in the collation of @names's key, whatever the collations of
    // the column and of the current database are.
    QString Predicate(QStringView column) const;
    // The statement text: the head and a blank, if there is a head, then
    // before, the predicate over column, and after. Built in the names' own
    // storage when nothing else holds it.
    QString Enclose(QStringView before, QStringView column, QStringView after) &&;
};

// Checks the names with RequireSendableNames, and so throws what it throws.
// Nothing checked gives an empty list, which the server refuses as a syntax
// error ("in ()").
NameFilter BuildNameFilter(std::span<const CheckListItem> items);

// head + list + tail, built in the list's own storage when nothing else holds
// it: how the batches put a list of megabytes into their text without a
// second copy of it.
QString EncloseList(QString list, QStringView head, QStringView tail);

// The checked items' texts in list order: the order in which the batches walk
// them, since the listing asks the server for the names in its name order.
QStringList CheckedNames(std::span<const CheckListItem> items);

} // namespace orvandel
