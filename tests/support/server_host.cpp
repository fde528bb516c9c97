#include "tests/support/server_host.h"

#include <QRegularExpression>

namespace orvandel::tds {

namespace {

bool Has(const QString& sql, const char* text)
{
    return sql.contains(QLatin1String(text), Qt::CaseInsensitive);
}

// The text of the first N'...' literal from `from` on.
std::optional<QString> LiteralAfter(const QString& sql, qsizetype from)
{
    const qsizetype open = sql.indexOf(QLatin1String("N'"), from);
    if (open < 0)
        return std::nullopt;
    QString text;
    for (qsizetype i = open + 2; i < sql.size(); ++i) {
        if (sql.at(i) != u'\'') {
            text += sql.at(i);
            continue;
        }
        if (i + 1 < sql.size() && sql.at(i + 1) == u'\'') {
            text += u'\'';
            ++i;
            continue;
        }
        return text;
    }
    return std::nullopt;
}

// The batch with its string literals taken out: what the compiler itself reads.
QString OutsideLiterals(const QString& sql)
{
    QString out;
    bool inside = false;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (c == u'\'') {
            if (inside && i + 1 < sql.size() && sql.at(i + 1) == u'\'') {
                ++i;
                continue;
            }
            inside = !inside;
            continue;
        }
        if (!inside)
            out += c;
    }
    return out;
}

QString Key(const ServerHost& host, QString path)
{
    const bool windows = !host.Linux();
    const auto separator = [&](QChar c) { return c == u'/' || (windows && c == u'\\'); };
    while (path.size() > 1 && separator(path.back()) && !(windows && path.size() == 3 && path.at(1) == u':'))
        path.chop(1);
    if (windows && path.size() == 2 && path.at(1) == u':')
        path += u'\\';
    return path;
}

QStringList Subfolders(const ServerHost& host, const QString& path)
{
    const auto it = host.folders.find(Key(host, path));
    QStringList names = it == host.folders.end() ? QStringList() : it->second;
    names.sort(Qt::CaseInsensitive);
    return names;
}

Step ReturnStatus(std::int32_t status)
{
    QByteArray bytes(1, char(0x79));
    for (int i = 0; i < 4; ++i)
        bytes += char((status >> (8 * i)) & 0xFF);
    return Raw(bytes);
}

Script Facts(const ServerHost& host, const QString& serverName, const QString& sql)
{
    const int major = host.Major();
    if (major < 9)
        return {Error(156, 1, 15, "Incorrect syntax near the keyword 'try'."), Done(DoneFlags::Error)};
    if (major < 14 && Has(OutsideLiterals(sql), "sys.dm_os_host_info") && !Has(OutsideLiterals(sql), "object_id("))
        return {Error(208, 1, 16, "Invalid object name 'sys.dm_os_host_info'."), Done(DoneFlags::Error)};
    Script s;
    bool platformRead = false;
    if (major >= 14 && Has(sql, "exec sp_executesql")) {
        // The assignment runs in sp_executesql; a revoked SELECT raises an
        // error the query's CATCH takes, so the client hears nothing of it.
        if (host.mayReadHostInfo) {
            s.push_back(DoneInProc(DoneFlags::Count, 1));
            platformRead = true;
        }
        s.push_back(ReturnStatus(0));
        s.push_back(DoneProc());
    }
    const auto orNull = [](const QString& v) -> Value { return v.isEmpty() ? Value(Null) : Value(v); };
    s.push_back(ColMetadata({NVarChar("server_name", 128), NVarChar("engine_edition", 30),
                             NVarChar("product_version", 128), NVarChar("host_platform", 256),
                             NVarChar("default_backup_path", 260)}));
    // InstanceDefaultBackupPath is 2019's; before it the property is unknown, NULL.
    s.push_back(Row({serverName, QString::number(host.engineEdition), host.productVersion,
                     platformRead ? orNull(host.platform) : Value(Null),
                     major >= 15 ? orNull(host.defaultBackupPath) : Value(Null)}));
    s.push_back(Done(DoneFlags::Count, 1));
    return s;
}

Script Enumerate(const ServerHost& host, const QString& sql)
{
    if (host.Major() < 14)
        return {Error(208, 1, 16, "Invalid object name 'sys.dm_os_enumerate_filesystem'."), Done(DoneFlags::Error)};
    if (!host.mayEnumerate)
        return {Error(300, 1, 14, "VIEW SERVER STATE permission was denied on object 'server', database 'master'."),
                Error(297, 1, 16, "The user does not have permission to perform this action."),
                Done(DoneFlags::Error)};
    const std::optional<QString> path = LiteralAfter(sql, sql.indexOf(QLatin1String("enumerate_filesystem")));
    if (!path)
        return {Error(50000, 1, 16, "The host model could not read the path"), Done(DoneFlags::Error)};
    const QStringList names = Subfolders(host, *path);
    Script s{ColMetadata({NVarChar("name", 260)})};
    for (const QString& n : names)
        s.push_back(Row({n}));
    s.push_back(Done(DoneFlags::Count, std::uint64_t(names.size())));
    return s;
}

Script Dirtree(const ServerHost& host, const QString& sql)
{
    if (!host.mayDirtree)
        return {Error(229, 1, 14,
                      "The EXECUTE permission was denied on the object 'xp_dirtree', database 'mssqlsystemresource', "
                      "schema 'sys'."),
                Done(DoneFlags::Error)};
    const std::optional<QString> path = LiteralAfter(sql, sql.indexOf(QLatin1String("xp_dirtree")));
    if (!path)
        return {Error(50000, 1, 16, "The host model could not read the path"), Done(DoneFlags::Error)};
    const QStringList names = Subfolders(host, *path);
    Script s{ColMetadata({NVarChar("subdirectory", 255), Int("depth")})};
    for (const QString& n : names)
        s.push_back(Row({n, 1}));
    s.push_back(DoneInProc(DoneFlags::Count, std::uint64_t(names.size())));
    s.push_back(ReturnStatus(0));
    s.push_back(DoneProc());
    return s;
}

Script Drives(const ServerHost& host)
{
    Script s{ColMetadata({NVarChar("drive", 1), Int("MB free")})};
    std::uint64_t n = 0;
    for (const auto& [path, names] : host.folders)
        if (path.size() == 3 && path.at(1) == u':') {
            s.push_back(Row({path.left(1), 10240}));
            ++n;
        }
    s.push_back(DoneInProc(DoneFlags::Count, n));
    s.push_back(ReturnStatus(0));
    s.push_back(DoneProc());
    return s;
}

} // namespace

bool IsHostQuery(const QString& sql)
{
    const QString t = sql.trimmed();
    return Has(t, "serverproperty('EngineEdition')") || Has(t, "sys.dm_os_enumerate_filesystem(")
           || t.startsWith(QLatin1String("exec master.sys.xp_dirtree"), Qt::CaseInsensitive)
           || t.compare(QLatin1String("exec master.sys.xp_fixeddrives"), Qt::CaseInsensitive) == 0;
}

std::optional<Script> AnswerHost(const ServerHost& host, const QString& serverName, const QString& sql)
{
    if (!IsHostQuery(sql))
        return std::nullopt;
    const QString t = sql.trimmed();
    if (Has(t, "serverproperty('EngineEdition')"))
        return Facts(host, serverName, t);
    if (Has(t, "sys.dm_os_enumerate_filesystem("))
        return Enumerate(host, t);
    if (Has(t, "xp_dirtree"))
        return Dirtree(host, t);
    return Drives(host);
}

} // namespace orvandel::tds
