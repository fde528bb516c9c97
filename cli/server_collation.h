#pragma once
// The server's collation, which decides whether "Sales" and "sales" name one
// database. Read on the connection a listing just used.

#include "cli/selection.h"

#include <QString>

namespace orvandel {
class AdoQuery;
}

namespace orvandel::cli {

inline constexpr const char* kCollationQuery =
    "select convert(nvarchar(128), serverproperty('Collation')) as collation";

// SERVERPROPERTY('Collation') ("Chinese_PRC_CI_AS"), or empty when the server
// would not say: the caller then compares as the default collations do.
// Runs on the thread that owns the query, after the listing.
QString ReadServerCollation(AdoQuery& query);

// The comparison of the server's names, case-insensitive when unknown.
NameComparison ServerNameComparison(AdoQuery& query);

} // namespace orvandel::cli
