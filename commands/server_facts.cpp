#include "commands/server_facts.h"

#include "commands/outcome.h"
#include "dataaccess/core_text.h"

#include <exception>

namespace orvandel {

QChar ServerFacts::Separator() const
{
    return platform == ServerPlatform::Linux ? QChar(u'/') : QChar(u'\\');
}

QString ServerFactsQuery()
{
    // A login whose SELECT on the host's view was revoked gets an error
    // there: caught, so that the other facts still come back and the
    // platform is unknown. ProductVersion rather than ProductMajorVersion:
    // every version has it. A property the server does not know is NULL.
    return QStringLiteral(
        "declare @host nvarchar(256)"
        " if object_id(N'sys.dm_os_host_info') is not null begin"
        " begin try exec sp_executesql N'select @host = host_platform from sys.dm_os_host_info',"
        " N'@host nvarchar(256) output', @host = @host output end try"
        " begin catch set @host = null end catch end"
        " select convert(nvarchar(128), serverproperty('ServerName')) as server_name,"
        " convert(nvarchar(30), serverproperty('EngineEdition')) as engine_edition,"
        " convert(nvarchar(128), serverproperty('ProductVersion')) as product_version,"
        " @host as host_platform,"
        " convert(nvarchar(260), serverproperty('InstanceDefaultBackupPath')) as default_backup_path");
}

ServerFacts FactsFromRow(const ServerFactsRow& row)
{
    ServerFacts facts;
    bool editionRead = false;
    facts.engineEdition = row.engineEdition.trimmed().toInt(&editionRead);
    if (!editionRead) {
        facts.engineEdition = 0;
        facts.unknownReason = CoreText("服务器没有回答它的版本");
        return facts;
    }
    facts.known = true;
    facts.serverName = row.serverName;
    facts.majorVersion = row.majorVersion.section(u'.', 0, 0).toInt();
    const QString platform = row.hostPlatform.trimmed();
    // A boxed edition (1 to 4) before 2017 ran on Windows alone; the cloud's
    // editions report versions of their own.
    const bool boxed = facts.engineEdition >= 1 && facts.engineEdition <= 4;
    facts.platformKnown = !platform.isEmpty() || (boxed && facts.majorVersion > 0 && facts.majorVersion < 14);
    facts.platform = platform.compare(QLatin1String("Linux"), Qt::CaseInsensitive) == 0 ? ServerPlatform::Linux
                                                                                        : ServerPlatform::Windows;
    facts.defaultBackupFolder = row.defaultBackupPath;
    return facts;
}

ServerFacts ReadServerFacts(AdoQuery& query)
{
    ServerFactsRow row;
    try {
        query.SqlClear();
        query.SqlAdd(ServerFactsQuery());
        query.Open();
        if (query.RecordCount() != 1) {
            query.SqlClear();
            ServerFacts facts;
            facts.unknownReason = CoreText("服务器没有回答它的版本");
            return facts;
        }
        query.First();
        const auto column = [&](const char* name) { return query.FieldByName(QLatin1String(name)).AsString(); };
        row = {column("server_name"), column("engine_edition"), column("product_version"), column("host_platform"),
               column("default_backup_path")};
        query.SqlClear();
    } catch (const DataAccessError&) {
        query.SqlClear();
        ServerFacts facts;
        facts.unknownReason = FailureText(std::current_exception());
        return facts;
    }
    return FactsFromRow(row);
}

QString UnknownPlatformText(const ServerFacts& facts)
{
    if (facts.platformKnown)
        return {};
    if (!facts.known)
        return CoreText("无法读取服务器的平台，按 Windows 处理（路径分隔符 \\）：") + facts.unknownReason;
    return CoreText("服务器没有说明它的平台，按 Windows 处理（路径分隔符 \\）");
}

QString ManagedInstanceBackupText()
{
    return CoreText("服务器是 Azure SQL 托管实例，它只能备份到 URL，不能备份到磁盘上的文件夹：没有执行备份");
}

QString ManagedInstanceShrinkText()
{
    return CoreText("服务器是 Azure SQL 托管实例，它不允许更改恢复模式，无法按 SIMPLE 收缩日志：没有执行任何操作");
}

} // namespace orvandel
