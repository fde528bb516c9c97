#include "tests/support/cli_listing.h"

#include <QStringList>

namespace orvandel::tds {

bool IsCliListing(const QString& sql)
{
    return sql.contains(QLatin1String("sys.databases"), Qt::CaseInsensitive)
        && sql.contains(QLatin1String("is_in_standby"), Qt::CaseInsensitive)
        && sql.contains(QLatin1String("serverproperty('Collation')"), Qt::CaseInsensitive);
}

Script CliListingReply(const std::vector<ListingRow>& rows, const QString& collation, ListingBranch branch)
{
    // The columns as the listing converts them: bits as int, names and
    // descriptions as nvarchar.
    Script s{ColMetadata({NVarChar(QStringLiteral("name"), 128, false), NVarChar(QStringLiteral("state"), 60),
                          Int(QStringLiteral("read_only")), Int(QStringLiteral("standby")),
                          NVarChar(QStringLiteral("recovery_model"), 60), Int(QStringLiteral("snapshot"), false),
                          NVarChar(QStringLiteral("ag_role"), 60), Int(QStringLiteral("backup_preferred")),
                          NVarChar(QStringLiteral("collation"), 128)})};
    for (const ListingRow& r : rows)
        s.push_back(Row({r.name, r.state, std::int32_t(r.readOnly), std::int32_t(r.standby), r.recovery,
                         std::int32_t(r.snapshot), r.role.isEmpty() ? Value(Null) : Value(r.role),
                         r.preferred ? Value(std::int32_t(*r.preferred)) : Value(Null),
                         collation.isEmpty() ? Value(Null) : Value(collation)}));
    if (branch == ListingBranch::Dynamic) {
        s.push_back(DoneInProc(DoneFlags::Count, std::uint64_t(rows.size()), 0xC1));
        s.push_back(DoneProc(DoneFlags::Final, 0, 0xE0));
        s.push_back(Done(DoneFlags::Final, 0, 0));
    } else {
        s.push_back(Done(DoneFlags::Count, std::uint64_t(rows.size()), 0xC1));
    }
    return s;
}

std::vector<ListingRow> PlainListingRows(const QStringList& names)
{
    std::vector<ListingRow> rows;
    rows.reserve(std::size_t(names.size()));
    for (const QString& name : names) {
        ListingRow r;
        r.name = name;
        for (const char* simple : {"master", "msdb", "tempdb"})
            if (name.compare(QLatin1String(simple), Qt::CaseInsensitive) == 0)
                r.recovery = QStringLiteral("SIMPLE");
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace orvandel::tds
