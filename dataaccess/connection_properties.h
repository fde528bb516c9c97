#pragma once
// Connection strings and OLE DB init strings: keyword=value pairs separated by
// ";", keywords case-insensitive, ASCII blanks (space, tab, CR, LF) around
// keywords and unquoted values trimmed, a value in double or single quotes may
// hold ";" and its own quote doubled, a literal "=" in a keyword is written
// "=="; the last repetition of a keyword wins.

#include <QHash>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace orvandel {

class ConnectionProperties {
public:
    // Linear in the length of the text. Throws DataAccessError on a malformed
    // string (an unterminated quote, a pair without "="); the message names
    // the position and the keyword, never a value.
    static ConnectionProperties Parse(const QString& text);

    std::optional<QString> Value(const QString& keyword) const;
    // Replaces the value in place when the keyword is present (keeping its
    // position and spelling), appends otherwise.
    void Set(const QString& keyword, const QString& value);
    void Remove(const QString& keyword);
    bool Empty() const { return items_.empty(); }

    // Keyword/value pairs in the order of first appearance, one per keyword.
    const std::vector<std::pair<QString, QString>>& Items() const { return items_; }

    // The init string form, e.g.
    // Provider=SQLOLEDB.1;Password="a;b";Persist Security Info=True;User ID=sa
    // Every value reads back as itself: a value is quoted when it is empty
    // (written "", as the Windows editor does), holds ";", starts with "=" or
    // a quote, or begins or ends with a blank or control character of any
    // kind. Throws DataAccessError for a keyword that cannot be written (empty,
    // holding ";", or beginning or ending with an ASCII blank).
    QString ToString() const;

private:
    std::vector<std::pair<QString, QString>> items_;
    QHash<QString, qsizetype> index_; // case-folded keyword -> its place in items_
};

// A piece of outside input as a message may quote it: whole when short, else
// its first characters and "…".
QString ShortForMessage(const QString& text);

} // namespace orvandel
