#include "batches/log_shrink_batch.h"

namespace orvandel {

QString BuildLogShrinkBatch(const QString& quotedNameList)
{
    // Names are quoted by the server (QUOTENAME, REPLACE), from the catalogue's
    // own values. nvarchar(max): a dynamic text cut on assignment could end
    // before the switch back to FULL and leave a database in SIMPLE.
    return QStringLiteral("declare @logName sysname")
        + QStringLiteral(" declare @dbName sysname")
        + QStringLiteral(" declare @strSQL1 nvarchar(max)")
        + QStringLiteral(" declare @strSQL2 nvarchar(max)")
        + QStringLiteral(" declare @ParmDefinition nvarchar(500)")
        + QStringLiteral(" declare mycursor cursor local scroll for select name from master..sysdatabases where name in (")
        + quotedNameList + QStringLiteral(") order by name")
        + QStringLiteral(" open mycursor")
        + QStringLiteral(" fetch next from mycursor into @dbName")
        + QStringLiteral(" while @@FETCH_STATUS = 0 begin")
        + QStringLiteral(" set @strSQL1 = N'select @logName1 = name from ' + QUOTENAME(@dbName) + N'.sys.database_files where file_id = 2'")
        + QStringLiteral(" set @ParmDefinition = N'@logName1 sysname output'")
        + QStringLiteral(" exec sp_executesql @strSQL1, @ParmDefinition, @logName1 = @logName output")
        + QStringLiteral(" set @strSQL2 = N'ALTER DATABASE ' + QUOTENAME(@dbName) + N' SET RECOVERY SIMPLE WITH NO_WAIT'")
        + QStringLiteral(" + N' ALTER DATABASE ' + QUOTENAME(@dbName) + N' SET RECOVERY SIMPLE'")
        + QStringLiteral(" + N' USE ' + QUOTENAME(@dbName)")
        + QStringLiteral(" + N' DBCC SHRINKFILE (N''' + REPLACE(@logName, N'''', N'''''') + N''', 11, TRUNCATEONLY)'")
        + QStringLiteral(" + N' ALTER DATABASE ' + QUOTENAME(@dbName) + N' SET RECOVERY FULL WITH NO_WAIT'")
        + QStringLiteral(" + N' ALTER DATABASE ' + QUOTENAME(@dbName) + N' SET RECOVERY FULL'")
        + QStringLiteral(" exec (@strSQL2)")
        + QStringLiteral(" fetch next from mycursor into @dbName")
        + QStringLiteral(" end")
        + QStringLiteral(" close mycursor")
        + QStringLiteral(" deallocate mycursor");
}

} // namespace orvandel
