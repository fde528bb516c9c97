#pragma once
// Connection strings and OLE DB init strings: keyword=value pairs separated by
// ";", keywords case-insensitive, blanks around keywords and values trimmed, a
// value in double or single quotes may hold ";" and its own quote doubled; the
// last repetition of a keyword wins.

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace orvandel {

class ConnectionProperties {
public:
    // Throws DataAccessError on a malformed string (an unterminated quote, a pair without "=").
    static ConnectionProperties Parse(const QString& text);

    std::optional<QString> Value(const QString& keyword) const;
    // Replaces the value in place when the keyword is present (keeping its
    // position and spelling), appends otherwise.
    void Set(const QString& keyword, const QString& value);
    void Remove(const QString& keyword);
    bool Empty() const { return items_.empty(); }

    // Keyword/value pairs in the order of first appearance, one per keyword.
    const std::vector<std::pair<QString, QString>>& Items() const { return items_; }

    // The init string form, quoting values that need it, e.g.
    // Provider=SQLOLEDB.1;Password="a;b";Persist Security Info=True;User ID=sa
    QString ToString() const;

private:
    std::vector<std::pair<QString, QString>> items_;
};

} // namespace orvandel
