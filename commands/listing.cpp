#include "commands/listing.h"

#include "commands/outcome.h"

namespace orvandel {

DatabaseList ListDatabases(AdoQuery& query, const DataLinkPath& dataLink)
{
    return Worded([&] { return ReadDatabaseList(query, dataLink); });
}

DatabaseList ListDatabases(AdoQuery& query, const QString& initString)
{
    return Worded([&] { return ReadDatabaseList(query, initString); });
}

std::vector<CheckListItem> CheckListItems(const DatabaseList& list)
{
    std::vector<CheckListItem> items;
    items.reserve(std::size_t(list.size()));
    const std::vector<qsizetype>& odd = list.UnconvertibleRows();
    auto next = odd.begin();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const bool isOdd = next != odd.end() && *next == i;
        next += isOdd;
        items.push_back({list.Name(i), list.Checked(i), isOdd});
    }
    return items;
}

QStringList CheckedNames(const DatabaseList& list)
{
    QStringList names;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.Checked(i))
            names << list.Name(i);
    return names;
}

} // namespace orvandel
