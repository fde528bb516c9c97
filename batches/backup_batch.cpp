#include "batches/backup_batch.h"

#include "batches/name_list.h"

namespace orvandel {

namespace {

struct KindText {
    const char* suffix;
    const char* statement;
};

// STATS = 10: the server reports every tenth percent, which the progress dialog shows.
KindText TextOf(TBackupKind kind)
{
    switch (kind) {
    case TBackupKind::bkFull:
        return {"_FULL.bak", "BACKUP DATABASE @dbname to disk = @fileName WITH INIT, STATS = 10"};
    case TBackupKind::bkDifferential:
        return {"_DIFF.bak", "BACKUP DATABASE @dbname to disk = @fileName WITH INIT, DIFFERENTIAL, STATS = 10"};
    case TBackupKind::bkLog:
        return {"_LOG.bak", "BACKUP LOG @dbname to disk = @fileName WITH INIT, STATS = 10"};
    }
    return {"", ""};
}

QString BackupStatement(TBackupKind kind)
{
    return QString::fromLatin1(TextOf(kind).statement);
}

} // namespace

QString BackupSuffix(TBackupKind kind)
{
    return QString::fromLatin1(TextOf(kind).suffix);
}

QString BuildBackupBatch(const QString& quotedNameList, const QString& folder, TBackupKind kind)
{
    // sysname and nvarchar(4000) so that no name or path is cut on assignment:
    // a cut name would back up another database, a cut path would lose its suffix.
    // The cursor is local, so a batch that ends early leaves nothing behind on
    // the connection to clash with the next one.
    const QString timestamp = QStringLiteral(
        "REPLACE(REPLACE(REPLACE(CONVERT(VARCHAR, GETDATE(), 120), '-', ''), ' ', ''), ':', '')");
    return QStringLiteral("declare @fileName nvarchar(4000), @dbname sysname")
        + QStringLiteral(" declare mycursor cursor local scroll for select name from master..sysdatabases where name in (")
        + quotedNameList + QStringLiteral(") order by name")
        + QStringLiteral(" open mycursor")
        + QStringLiteral(" fetch next from mycursor into @dbname")
        + QStringLiteral(" while @@FETCH_STATUS = 0 begin")
        + QStringLiteral(" set @fileName = ") + UnicodeLiteral(folder + QLatin1Char('\\')) + QStringLiteral(" + @dbname + ")
        + timestamp + QStringLiteral(" + '") + BackupSuffix(kind) + QStringLiteral("'")
        + QLatin1Char(' ') + BackupStatement(kind)
        + QStringLiteral(" fetch next from mycursor into @dbname")
        + QStringLiteral(" end")
        + QStringLiteral(" close mycursor")
        + QStringLiteral(" deallocate mycursor");
}

} // namespace orvandel
