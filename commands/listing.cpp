#include "commands/listing.h"

#include "commands/outcome.h"

#include <QHash>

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

namespace {

// The columns every version has, and the collation on each row: the batch
// hands back one row set, and the collation belongs to the same round trip.
const char* const kCommonColumns =
    "d.name as name, d.state_desc as state, convert(int, d.is_read_only) as read_only, "
    "convert(int, d.is_in_standby) as standby, d.recovery_model_desc as recovery_model, "
    "case when d.source_database_id is null then 0 else 1 end as snapshot";
const char* const kCollationColumn = "convert(nvarchar(128), serverproperty('Collation')) as collation";

QString Quoted(const QString& sql)
{
    return QStringLiteral("N'") + QString(sql).replace(u'\'', QStringLiteral("''")) + u'\'';
}

DatabaseCondition::State StateNamed(const QString& state)
{
    static const QHash<QString, DatabaseCondition::State> states = {
        {QStringLiteral("ONLINE"), DatabaseCondition::State::Online},
        {QStringLiteral("RESTORING"), DatabaseCondition::State::Restoring},
        {QStringLiteral("RECOVERING"), DatabaseCondition::State::Recovering},
        {QStringLiteral("RECOVERY_PENDING"), DatabaseCondition::State::RecoveryPending},
        {QStringLiteral("SUSPECT"), DatabaseCondition::State::Suspect},
        {QStringLiteral("EMERGENCY"), DatabaseCondition::State::Emergency},
        {QStringLiteral("OFFLINE"), DatabaseCondition::State::Offline},
    };
    // A server that says nothing is taken at its word that it has the database.
    if (state.isEmpty())
        return DatabaseCondition::State::Online;
    return states.value(state.trimmed().toUpper(), DatabaseCondition::State::Other);
}

DatabaseCondition::Role RoleNamed(const QString& role)
{
    const QString r = role.trimmed().toUpper();
    if (r.isEmpty())
        return DatabaseCondition::Role::None;
    if (r == u"PRIMARY")
        return DatabaseCondition::Role::Primary;
    if (r == u"SECONDARY")
        return DatabaseCondition::Role::Secondary;
    if (r == u"RESOLVING")
        return DatabaseCondition::Role::Resolving;
    return DatabaseCondition::Role::Unknown;
}

DatabaseCondition::Recovery RecoveryNamed(const QString& model)
{
    const QString m = model.trimmed().toUpper();
    if (m == u"FULL")
        return DatabaseCondition::Recovery::Full;
    if (m == u"BULK_LOGGED")
        return DatabaseCondition::Recovery::BulkLogged;
    if (m == u"SIMPLE")
        return DatabaseCondition::Recovery::Simple;
    return DatabaseCondition::Recovery::Unknown;
}

bool Flag(const QString& value)
{
    return value.trimmed() == u"1";
}

} // namespace

QString CliListingQuery()
{
    const QString common = QString::fromLatin1(kCommonColumns);
    const QString collation = QString::fromLatin1(kCollationColumn);
    // Availability groups came with version 11; their views need VIEW
    // SERVER STATE. A database in a group whose role cannot be read is
    // said to be in one, its role UNKNOWN.
    const QString withRoles =
        QStringLiteral("select %1, case when d.replica_id is null then null else isnull(r.role_desc, N'UNKNOWN') "
                       "end as ag_role, case when d.replica_id is null then null else "
                       "convert(int, sys.fn_hadr_backup_is_preferred_replica(d.name)) end as backup_preferred, %2 "
                       "from master.sys.databases d left join master.sys.dm_hadr_availability_replica_states r "
                       "on r.replica_id = d.replica_id and r.is_local = 1 order by d.name")
            .arg(common, collation);
    const QString membership =
        QStringLiteral("select %1, case when d.replica_id is null then null else N'UNKNOWN' end as ag_role, "
                       "convert(int, null) as backup_preferred, %2 from master.sys.databases d order by d.name")
            .arg(common, collation);
    const QString plain = QStringLiteral("select %1, convert(nvarchar(60), null) as ag_role, "
                                         "convert(int, null) as backup_preferred, %2 from master.sys.databases d "
                                         "order by d.name")
                              .arg(common, collation);
    return QStringLiteral("declare @version int, @roles int "
                          "set @version = convert(int, parsename(convert(nvarchar(128), "
                          "serverproperty('ProductVersion')), 4)) "
                          "set @roles = has_perms_by_name(null, null, 'VIEW SERVER STATE') "
                          "if @version >= 11 and @roles = 1 exec sp_executesql %1 "
                          "else if @version >= 11 exec sp_executesql %2 "
                          "else %3")
        .arg(Quoted(withRoles), Quoted(membership), plain);
}

ServerListing ReadServerListing(AdoQuery& query, const DataLinkPath& dataLink)
{
    query.SqlClear();
    query.SetConnectionString(dataLink.ConnectionString());
    query.SqlAdd(CliListingQuery());
    query.Open();
    ServerListing out;
    if (query.RecordCount() == 0)
        return out;
    AdoQuery::ColumnValues names = query.ValuesByName(QStringLiteral("name"));
    const TextList states = query.ValuesByName(QStringLiteral("state")).values;
    const TextList readOnly = query.ValuesByName(QStringLiteral("read_only")).values;
    const TextList standby = query.ValuesByName(QStringLiteral("standby")).values;
    const TextList snapshot = query.ValuesByName(QStringLiteral("snapshot")).values;
    const TextList recovery = query.ValuesByName(QStringLiteral("recovery_model")).values;
    const TextList roles = query.ValuesByName(QStringLiteral("ag_role")).values;
    const TextList preferred = query.ValuesByName(QStringLiteral("backup_preferred")).values;
    query.First();
    const Field collation = query.FieldByName(QStringLiteral("collation"));
    out.collation = collation.Unconvertible() ? QString() : collation.AsString().trimmed();
    out.conditions.reserve(std::size_t(names.values.size()));
    for (qsizetype i = 0; i < names.values.size(); ++i) {
        DatabaseCondition c;
        c.state = StateNamed(states.at(i));
        c.readOnly = Flag(readOnly.at(i));
        c.standby = Flag(standby.at(i));
        c.snapshot = Flag(snapshot.at(i));
        c.recovery = RecoveryNamed(recovery.at(i));
        c.role = RoleNamed(roles.at(i));
        c.preferredForBackup = preferred.at(i).trimmed() != u"0";
        out.conditions.push_back(c);
    }
    out.databases = DatabaseList(std::move(names.values), std::move(names.unconvertible));
    return out;
}

} // namespace orvandel
