#include "batches/backup_batch.h"

#include "batches/name_list.h"

#include <QStringBuilder>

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

} // namespace

QString BackupSuffix(TBackupKind kind)
{
    return QString::fromLatin1(TextOf(kind).suffix);
}

QString BuildBackupBatch(QString quotedNameList, const QString& folder, TBackupKind kind)
{
    // sysname and nvarchar(4000) so that no name or path is cut on assignment:
    // a cut name would back up another database, a cut path would lose its suffix.
    // The cursor is local, so a batch that ends early leaves nothing behind on
    // the connection to clash with the next one.
    const KindText text = TextOf(kind);
    const QString tail = QLatin1String(") order by name")
        % QLatin1String(" open mycursor")
        % QLatin1String(" fetch next from mycursor into @dbname")
        % QLatin1String(" while @@FETCH_STATUS = 0 begin")
        % QLatin1String(" set @fileName = ") % UnicodeLiteral(folder + QLatin1Char('\\')) % QLatin1String(" + @dbname + ")
        % QLatin1String("REPLACE(REPLACE(REPLACE(CONVERT(VARCHAR, GETDATE(), 120), '-', ''), ' ', ''), ':', '')")
        % QLatin1String(" + '") % QLatin1String(text.suffix) % QLatin1String("'")
        % QLatin1Char(' ') % QLatin1String(text.statement)
        % QLatin1String(" fetch next from mycursor into @dbname")
        % QLatin1String(" end")
        % QLatin1String(" close mycursor")
        % QLatin1String(" deallocate mycursor");
    return EncloseList(std::move(quotedNameList),
        u"declare @fileName nvarchar(4000), @dbname sysname"
        u" declare mycursor cursor local scroll for select name from master..sysdatabases where name in (",
        tail);
}

} // namespace orvandel
