#include "batches/log_shrink_batch.h"

#include "batches/name_list.h"

#include <QStringBuilder>

namespace orvandel {

QString BuildLogShrinkBatch(NameFilter names)
{
    // Names are quoted by the server (QUOTENAME, REPLACE), from the catalogue's
    // own values. nvarchar(max): a dynamic text cut on assignment could end
    // before the switch back to FULL and leave a database in SIMPLE.
    static constexpr QStringView head = u"declare @logName sysname"
                                        u" declare @dbName sysname"
                                        u" declare @strSQL1 nvarchar(max)"
                                        u" declare @strSQL2 nvarchar(max)"
                                        u" declare @ParmDefinition nvarchar(500)"
                                        u" declare mycursor cursor local scroll for select name from master..sysdatabases where ";
    // Each turn starts from nothing: where the log file's name cannot be read
    // (the database is offline, say) the server's error stands for that
    // database, and no statement runs with the name the previous one had.
    static const QString tail = QLatin1String(" order by name")
        % QLatin1String(" open mycursor")
        % QLatin1String(" fetch next from mycursor into @dbName")
        % QLatin1String(" while @@FETCH_STATUS = 0 begin")
        % QLatin1String(" set @logName = null set @strSQL1 = null set @strSQL2 = null")
        % QLatin1String(" set @strSQL1 = N'select @logName1 = name from ' + QUOTENAME(@dbName) + N'.sys.database_files where file_id = 2'")
        % QLatin1String(" set @ParmDefinition = N'@logName1 sysname output'")
        % QLatin1String(" exec sp_executesql @strSQL1, @ParmDefinition, @logName1 = @logName output")
        % QLatin1String(" if @logName is not null begin")
        % QLatin1String(" set @strSQL2 = N'ALTER DATABASE ' + QUOTENAME(@dbName) + N' SET RECOVERY SIMPLE WITH NO_WAIT'")
        % QLatin1String(" + N' ALTER DATABASE ' + QUOTENAME(@dbName) + N' SET RECOVERY SIMPLE'")
        % QLatin1String(" + N' USE ' + QUOTENAME(@dbName)")
        % QLatin1String(" + N' DBCC SHRINKFILE (N''' + REPLACE(@logName, N'''', N'''''') + N''', 11, TRUNCATEONLY)'")
        % QLatin1String(" + N' ALTER DATABASE ' + QUOTENAME(@dbName) + N' SET RECOVERY FULL WITH NO_WAIT'")
        % QLatin1String(" + N' ALTER DATABASE ' + QUOTENAME(@dbName) + N' SET RECOVERY FULL'")
        % QLatin1String(" exec (@strSQL2)")
        % QLatin1String(" end")
        % QLatin1String(" fetch next from mycursor into @dbName")
        % QLatin1String(" end")
        % QLatin1String(" close mycursor")
        % QLatin1String(" deallocate mycursor");
    return std::move(names).Enclose(head, u"name", tail);
}

QString BuildLogShrinkBatch(QString quotedNameList)
{
    return BuildLogShrinkBatch(NameFilter{{}, std::move(quotedNameList)});
}

} // namespace orvandel
