#include "connection/database_list.h"

#include <algorithm>

namespace orvandel {

DatabaseList::DatabaseList(TextList names, std::vector<qsizetype> unconvertible)
    : names_(std::move(names)), checked_(std::size_t(names_.size()), false)
{
    std::erase_if(unconvertible, [this](qsizetype i) { return i < 0 || i >= names_.size(); });
    std::sort(unconvertible.begin(), unconvertible.end());
    unconvertible.erase(std::unique(unconvertible.begin(), unconvertible.end()), unconvertible.end());
    unconvertible_ = std::move(unconvertible);
}

bool DatabaseList::Unconvertible(qsizetype row) const
{
    return std::binary_search(unconvertible_.begin(), unconvertible_.end(), row);
}

void DatabaseList::SetAllChecked(bool checked)
{
    std::fill(checked_.begin(), checked_.end(), checked);
}

qsizetype DatabaseList::CheckedCount() const
{
    return qsizetype(std::count(checked_.begin(), checked_.end(), true));
}

DatabaseList ReadDatabaseList(AdoQuery& query, const DataLinkPath& dataLink)
{
    return ReadDatabaseList(query, dataLink.ConnectionString());
}

DatabaseList ReadDatabaseList(AdoQuery& query, const QString& initString)
{
    // The connection string may only change while the query is closed, and
    // clearing the statement is what closes it.
    query.SqlClear();
    query.SetConnectionString(initString);
    query.SqlAdd(QString::fromLatin1(kCatalogueQuery));
    query.Open();
    // The names column at once: a one-column listing's names are the row
    // set's own strings, with no second list of 32,767 made of them. An empty
    // row set's columns are not looked at, as reading it row by row would not.
    if (query.RecordCount() == 0)
        return {};
    AdoQuery::ColumnValues names = query.ValuesByName(QStringLiteral("name"));
    return DatabaseList(std::move(names.values), std::move(names.unconvertible));
}

} // namespace orvandel
