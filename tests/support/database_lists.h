#pragma once
// Database lists as the listing makes them, with the checks a test gives,
// for the requests that the commands take whole.

#include "connection/database_list.h"

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <utility>

namespace orvandel::fixtures {

// These names in this order, each with its mark.
inline DatabaseList Databases(std::initializer_list<std::pair<QString, bool>> rows)
{
    TextList names;
    for (const auto& row : rows)
        names.Append(row.first);
    DatabaseList list(std::move(names));
    qsizetype i = 0;
    for (const auto& row : rows)
        list.SetChecked(i++, row.second);
    return list;
}

// The listed names, those in checked checked.
inline DatabaseList Databases(const QStringList& listed, const QStringList& checked)
{
    DatabaseList list{TextList(listed)};
    for (qsizetype i = 0; i < listed.size(); ++i)
        list.SetChecked(i, checked.contains(listed.at(i)));
    return list;
}

// Every name checked.
inline DatabaseList AllChecked(const QStringList& names)
{
    return Databases(names, names);
}

} // namespace orvandel::fixtures
