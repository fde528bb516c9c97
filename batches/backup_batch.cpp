#include "batches/backup_batch.h"

#include "batches/name_list.h"

#include <QStringBuilder>

#include <algorithm>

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

// What a file's name may not hold on Windows or Linux, besides the control
// characters; each becomes kReplacement, and so does each dot of a pair.
constexpr char16_t kRefused[] = u"\\/:*?\"<>|";
constexpr QChar kReplacement = u'_';

// The C0 controls, which Windows refuses, and DEL.
bool IsControl(char16_t u)
{
    return u < 0x20 || u == 0x7F;
}

bool IsRefused(QChar c)
{
    return IsControl(c.unicode()) || QStringView(kRefused).contains(c);
}

bool HoldsRefused(QStringView text)
{
    return std::any_of(text.begin(), text.end(), IsRefused) || text.contains(QLatin1String(".."));
}

QString SafeFileName(QString name)
{
    for (QChar& c : name)
        if (IsRefused(c))
            c = kReplacement;
    // Left to right, as the server's REPLACE goes: "..." gives "__.".
    return name.replace(QLatin1String(".."), QString(2, kReplacement));
}

// A '?' goes as NCHAR(63): no batch holds a character that a driver could
// take for a parameter marker.
QString TsqlChar(char16_t c)
{
    if (IsControl(c) || c == u'?')
        return QStringLiteral("NCHAR(%1)").arg(int(c));
    return QStringLiteral("N'%1'").arg(QChar(c));
}

// The server's form of SafeFileName(@dbname), made from the same characters.
// Binary, so that every code point is compared as itself: under another
// collation some control characters weigh nothing and would match anywhere.
QString SafeFileNameExpression()
{
    QString expression = QStringLiteral("@dbname collate Latin1_General_BIN2");
    const QString replacement = TsqlChar(kReplacement.unicode());
    const auto wrap = [&](const QString& what, const QString& with) {
        expression = QStringLiteral("REPLACE(%1, %2, %3)").arg(expression, what, with);
    };
    for (const char16_t* c = kRefused; *c; ++c)
        wrap(TsqlChar(*c), replacement);
    for (char16_t c = 1; c < 0x20; ++c)
        wrap(TsqlChar(c), replacement);
    wrap(TsqlChar(0x7F), replacement);
    wrap(QStringLiteral("N'..'"), QStringLiteral("N'%1'").arg(QString(2, kReplacement)));
    return expression;
}

QString FolderWithSeparator(const QString& folder, QChar separator)
{
    // Windows takes either slash; on Linux a backslash is a file name's own character.
    const bool ends = folder.endsWith(separator) || (separator == kWindowsSeparator && folder.endsWith(u'/'));
    return ends ? folder : folder + separator;
}

} // namespace

QString BackupSuffix(TBackupKind kind)
{
    return QString::fromLatin1(TextOf(kind).suffix);
}

bool FileNameAltered(const QString& database)
{
    return HoldsRefused(database);
}

QString BackupFileStem(const QString& folder, const QString& database, QChar separator)
{
    return FolderWithSeparator(folder, separator) + SafeFileName(database);
}

QString BuildBackupBatch(NameFilter names, const QString& folder, TBackupKind kind, QChar separator)
{
    // A list of plain names gives the batch it always gave: the quoting adds
    // no character a file name refuses, nor a pair of dots, so the list holds
    // one exactly when a name does, and only then does the batch carry the
    // replacing expression. Names in a table always get it: that batch is new
    // anyway, and a whole instance's names need not be looked through again.
    static const QString safeName = SafeFileNameExpression();
    const bool altered = !names.head.isEmpty() || HoldsRefused(names.list);
    // sysname and nvarchar(4000) so that no name or path is cut on assignment:
    // a cut name would back up another database, a cut path would lose its suffix.
    // The cursor is local, so a batch that ends early leaves nothing behind on
    // the connection to clash with the next one.
    const KindText text = TextOf(kind);
    const QString tail = QLatin1String(" order by name")
        % QLatin1String(" open mycursor")
        % QLatin1String(" fetch next from mycursor into @dbname")
        % QLatin1String(" while @@FETCH_STATUS = 0 begin")
        % QLatin1String(" set @fileName = ") % UnicodeLiteral(FolderWithSeparator(folder, separator))
        % QLatin1String(" + ") % (altered ? safeName : QStringLiteral("@dbname")) % QLatin1String(" + ")
        % QLatin1String("REPLACE(REPLACE(REPLACE(CONVERT(VARCHAR, GETDATE(), 120), '-', ''), ' ', ''), ':', '')")
        % QLatin1String(" + '") % QLatin1String(text.suffix) % QLatin1String("'")
        % QLatin1Char(' ') % QLatin1String(text.statement)
        % QLatin1String(" fetch next from mycursor into @dbname")
        % QLatin1String(" end")
        % QLatin1String(" close mycursor")
        % QLatin1String(" deallocate mycursor");
    return std::move(names).Enclose(
        u"declare @fileName nvarchar(4000), @dbname sysname"
        u" declare mycursor cursor local scroll for select name from master..sysdatabases where ",
        u"name", tail);
}

QString BuildBackupBatch(QString quotedNameList, const QString& folder, TBackupKind kind, QChar separator)
{
    return BuildBackupBatch(NameFilter{{}, std::move(quotedNameList)}, folder, kind, separator);
}

} // namespace orvandel
