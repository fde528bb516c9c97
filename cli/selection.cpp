#include "cli/selection.h"

#include <QRegularExpression>
#include <QSet>

namespace orvandel::cli {

namespace {

// The glob as an anchored expression; Qt's own conversion keeps '*' from
// crossing '/', which suits paths, not database names.
QRegularExpression GlobExpression(const QString& pattern)
{
    QString rx;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'*') {
            rx += QStringLiteral(".*");
        } else if (c == u'?') {
            rx += u'.';
        } else if (c == u'\\' && i + 1 < pattern.size()) {
            rx += QRegularExpression::escape(pattern.mid(++i, 1));
        } else if (c == u'[') {
            qsizetype end = i + 1;
            if (end < pattern.size() && (pattern.at(end) == u'!' || pattern.at(end) == u'^'))
                ++end;
            if (end < pattern.size() && pattern.at(end) == u']')
                ++end;
            while (end < pattern.size() && pattern.at(end) != u']')
                ++end;
            if (end >= pattern.size()) {
                rx += QStringLiteral("\\[");
                continue;
            }
            QStringView set = QStringView(pattern).mid(i + 1, end - i - 1);
            rx += u'[';
            if (set.startsWith(u'!') || set.startsWith(u'^')) {
                rx += u'^';
                set = set.mid(1);
            }
            for (QChar s : set) {
                if (s == u'\\' || s == u'[' || s == u']' || s == u'^')
                    rx += u'\\';
                rx += s;
            }
            rx += u']';
            i = end;
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::DotMatchesEverythingOption);
}

} // namespace

bool IsSystemDatabase(const QString& name)
{
    static const QStringList system = {QStringLiteral("master"), QStringLiteral("model"), QStringLiteral("msdb"),
                                       QStringLiteral("tempdb")};
    return system.contains(name, Qt::CaseInsensitive);
}

bool GlobMatches(const QString& pattern, const QString& name)
{
    return GlobExpression(pattern).match(name).hasMatch();
}

ChosenDatabases ChooseDatabases(const DatabaseListing& listing, const Choice& choice)
{
    std::vector<QRegularExpression> excludes;
    for (const QString& p : choice.excludes)
        excludes.push_back(GlobExpression(p));
    const auto excluded = [&](const QString& name) {
        if (choice.userOnly && IsSystemDatabase(name))
            return true;
        for (const QRegularExpression& e : excludes)
            if (e.match(name).hasMatch())
                return true;
        return false;
    };

    const QSet<QString> named(choice.databases.cbegin(), choice.databases.cend());
    const QSet<qsizetype> unconvertible(listing.unconvertible.cbegin(), listing.unconvertible.cend());
    const bool everything = choice.all || (choice.userOnly && choice.databases.isEmpty());

    ChosenDatabases out;
    out.items.reserve(std::size_t(listing.names.size()));
    // What the server has, only to tell which named databases it has not:
    // with none named, a whole instance's names need no set.
    const bool anyNamed = !choice.databases.isEmpty();
    QSet<QString> listed;
    for (qsizetype i = 0; i < listing.names.size(); ++i) {
        const QString& name = listing.names.at(i);
        CheckListItem item{name, false, unconvertible.contains(i)};
        if (item.unconvertible) {
            // Its text may be another database's name: it neither matches
            // a --database name nor stands for one.
            if (everything && !excluded(name))
                out.unreadable << name;
        } else {
            if (anyNamed)
                listed.insert(name);
            item.checked = (everything || named.contains(name)) && !excluded(name);
        }
        out.items.push_back(std::move(item));
    }
    for (const QString& name : choice.databases)
        if (!listed.contains(name) && !excluded(name))
            out.notFound << name;
    return out;
}

std::vector<CheckListItem> NamedItems(const Choice& choice)
{
    std::vector<CheckListItem> items;
    for (const QString& name : choice.databases)
        items.push_back({name, true, false});
    return items;
}

} // namespace orvandel::cli
