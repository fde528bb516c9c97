#include "cli/server_collation.h"

#include "dataaccess/errors.h"
#include "dataaccess/query.h"

namespace orvandel::cli {

QString ReadServerCollation(AdoQuery& query)
{
    try {
        query.SqlClear();
        query.SqlAdd(QString::fromLatin1(kCollationQuery));
        query.Open();
        if (query.RecordCount() == 0)
            return {};
        query.First();
        const Field value = query.FieldByName(QStringLiteral("collation"));
        return value.Unconvertible() ? QString() : value.AsString();
    } catch (const DataAccessError&) {
        // A server that will not say is compared as the defaults are; the
        // listing already proved the connection.
        return {};
    }
}

NameComparison ServerNameComparison(AdoQuery& query)
{
    return ComparisonOfCollation(ReadServerCollation(query));
}

} // namespace orvandel::cli
