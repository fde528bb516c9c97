#include "batches/backup_batch.h"

#include "batches/name_list.h"
#include "dataaccess/core_text.h"
#include "dataaccess/errors.h"

#include <QStringBuilder>

#include <algorithm>

namespace orvandel {

namespace {

struct KindText {
    const char* suffix;
    const char* verb;
    bool differential;
};

KindText TextOf(TBackupKind kind)
{
    switch (kind) {
    case TBackupKind::bkFull:
        return {"_FULL.bak", "BACKUP DATABASE", false};
    case TBackupKind::bkDifferential:
        return {"_DIFF.bak", "BACKUP DATABASE", true};
    case TBackupKind::bkLog:
        return {"_LOG.bak", "BACKUP LOG", false};
    }
    return {"", "", false};
}

// STATS = 10: the server reports every tenth percent, which the progress dialog shows.
QString BackupStatement(const KindText& text, const BackupOptions& options)
{
    QString statement = QLatin1String(text.verb) + QLatin1String(" @dbname to disk = @fileName WITH INIT");
    if (text.differential)
        statement += QLatin1String(", DIFFERENTIAL");
    if (options.copyOnly)
        statement += QLatin1String(", COPY_ONLY");
    if (options.checksum)
        statement += QLatin1String(", CHECKSUM");
    if (options.compress)
        statement += QLatin1String(", COMPRESSION");
    return statement + QLatin1String(", STATS = 10");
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

namespace {

constexpr QLatin1StringView kTimestamp(
    "REPLACE(REPLACE(REPLACE(CONVERT(VARCHAR, GETDATE(), 120), '-', ''), ' ', ''), ':', '')");

QString Print(QStringView mark, const QString& rest)
{
    return QLatin1String("print ") + UnicodeLiteral(mark.toString()) + QLatin1String(" + ") + rest;
}

// After the BACKUP: its outcome in @error, read at once, then the verify of
// what it wrote, and the turn's stem in @stems for the clean-up, failed when
// either failed. A stem two databases share (a:b and a_b) stays failed once
// one of them failed: their files cannot be told apart.
QString TurnAfterBackup(const BackupOptions& options, const QString& nameExpression)
{
    QString turn = QStringLiteral(" set @error = @@ERROR");
    if (options.verify) {
        turn += QLatin1String(" if @error = 0 begin RESTORE VERIFYONLY FROM DISK = @fileName");
        if (options.checksum)
            turn += QLatin1String(" WITH CHECKSUM");
        turn += QLatin1String(" set @error = @@ERROR if @error = 0 ") % Print(kVerifiedPrint, QStringLiteral("@fileName"))
            % QLatin1String(" else ") % Print(kVerifyFailedPrint, QStringLiteral("@fileName")) % QLatin1String(" end");
    }
    if (options.keepDays > 0)
        turn += QLatin1String(" set @stem = ") % nameExpression
            % QLatin1String(" if exists (select * from @stems where stem = @stem) begin if @error <> 0 update @stems"
                            " set failed = 1 where stem = @stem end else insert into @stems (stem, failed) values"
                            " (@stem, case when @error = 0 then 0 else 1 end)");
    return turn;
}

// The join's condition that picks the files to delete, over f, a row of the
// folder's listing, and s, a stem of this run.
QString CleanUpCondition(TBackupKind kind, int keepDays)
{
    const QString suffix = BackupSuffix(kind);
    const QString tail = QString::number(14 + suffix.size());
    const QString digits = QStringLiteral("substring(f.name, datalength(s.stem) / 2 + 1, 14)");
    // yyyymmdd hh:mi:ss, which the server reads alike under every language and
    // date format.
    const QString time = QStringLiteral("stuff(stuff(stuff(%1, 13, 0, N':'), 11, 0, N':'), 9, 0, N' ')").arg(digits);
    // The stem is sought by the name's length less the tail, so that the
    // primary key finds it. "=" pads the shorter text with blanks, so the
    // lengths are compared too, and the digits and the suffix are read where
    // this stem puts them. The CASEs keep LEFT from a negative length and
    // CONVERT from a text that is no time.
    return QStringLiteral("s.failed = 0 and s.stem = case when datalength(f.name) / 2 > %1 then left(f.name,"
                          " datalength(f.name) / 2 - %1) end and datalength(f.name) = datalength(s.stem) + %2"
                          " and f.isfile = 1 and %3 not like N'%[^0-9]%' and case when isdate(%4) = 1 then"
                          " convert(datetime, %4) end < dateadd(day, -%5, getdate()) and right(f.name, %6) = %7")
        .arg(tail, QString::number(2 * (14 + suffix.size())), digits, time, QString::number(keepDays),
             QString::number(suffix.size()), UnicodeLiteral(suffix));
}

// After the last turn, only when a turn succeeded. The folder is listed
// once for all databases: a listing in every turn would read a folder of a
// whole instance's files once for each of its databases.
QString CleanUp(const QString& folderLiteral, TBackupKind kind, int keepDays)
{
    const QString listing = QLatin1String(" insert into @files (name, depth, isfile) exec master.sys.xp_dirtree ")
        % folderLiteral % QLatin1String(", 1, 1");
    return QLatin1String(" if exists (select * from @stems where failed = 0) begin ")
        % Print(kCleanUpPrint, folderLiteral) % listing
        % QLatin1String(" insert into @old (name) select f.name from @files f join @stems s on ")
        % CleanUpCondition(kind, keepDays)
        % QLatin1String(" option (recompile)"
                        " declare oldcursor cursor local fast_forward for select name from @old order by name"
                        " open oldcursor fetch next from oldcursor into @file"
                        " while @@FETCH_STATUS = 0 begin set @path = ")
        % folderLiteral
        % QLatin1String(" + @file exec master.dbo.xp_delete_file 0, @path fetch next from oldcursor into @file end"
                        " close oldcursor deallocate oldcursor delete from @files")
        % listing
        // The folder still holds this run's own files: a second listing that
        // fails or comes back empty proves nothing either way.
        % QLatin1String(" select @error = @@ERROR, @listed = @@ROWCOUNT if @error <> 0 set @listed = 0"
                        " update o set present = 1 from @old o join @files f on f.name = o.name"
                        " and datalength(f.name) = datalength(o.name) option (recompile)"
                        " declare gonecursor cursor local fast_forward for select name, present from @old order by name"
                        " open gonecursor fetch next from gonecursor into @file, @present"
                        " while @@FETCH_STATUS = 0 begin if @listed = 0 ")
        % Print(kUnconfirmedPrint, folderLiteral + QLatin1String(" + @file"))
        % QLatin1String(" else if @present = 0 ") % Print(kDeletedPrint, folderLiteral + QLatin1String(" + @file"))
        % QLatin1String(" else ") % Print(kNotDeletedPrint, folderLiteral + QLatin1String(" + @file"))
        % QLatin1String(" fetch next from gonecursor into @file, @present end close gonecursor deallocate gonecursor end");
}

} // namespace

void RequireBackupOptions(TBackupKind kind, const BackupOptions& options)
{
    if (options.copyOnly && kind == TBackupKind::bkDifferential)
        throw DataAccessError(CoreText("差异备份不能是仅复制备份（COPY_ONLY）：服务器会忽略 COPY_ONLY，"
                                       "照常做差异备份，因此未执行任何操作"));
    if (options.keepDays < 0 || options.keepDays > kMaxKeepDays)
        throw DataAccessError(CoreText("保留天数 %1 无效：应为 1 到 %2 之间的整数，因此未执行任何操作")
                                  .arg(options.keepDays)
                                  .arg(kMaxKeepDays));
}

QString BuildBackupBatch(NameFilter names, const QString& folder, TBackupKind kind, const BackupOptions& options,
                         QChar separator)
{
    RequireBackupOptions(kind, options);
    // A list of plain names gives the batch it always gave: the quoting adds
    // no character a file name refuses, nor a pair of dots, so the list holds
    // one exactly when a name does, and only then does the batch carry the
    // replacing expression. Names in a table always get it: that batch is new
    // anyway, and a whole instance's names need not be looked through again.
    static const QString safeName = SafeFileNameExpression();
    const bool altered = !names.head.isEmpty() || HoldsRefused(names.list);
    const QString nameExpression = altered ? safeName : QStringLiteral("@dbname");
    const QString folderLiteral = UnicodeLiteral(FolderWithSeparator(folder, separator));
    const bool verify = options.verify;
    const bool keep = options.keepDays > 0;
    // sysname and nvarchar(4000) so that no name or path is cut on assignment:
    // a cut name would back up another database, a cut path would lose its suffix.
    // The cursor is local, so a batch that ends early leaves nothing behind on
    // the connection to clash with the next one.
    QString head = QStringLiteral("declare @fileName nvarchar(4000), @dbname sysname");
    if (verify || keep)
        head += QLatin1String(", @error int");
    if (keep)
        head += QLatin1String(", @stem sysname, @file nvarchar(255), @path nvarchar(4000), @present bit, @listed int"
                              " declare @stems table (stem sysname collate Latin1_General_BIN2 primary key,"
                              " failed bit not null)"
                              " declare @files table (name nvarchar(255) collate Latin1_General_BIN2, depth int,"
                              " isfile int)"
                              " declare @old table (name nvarchar(255) collate Latin1_General_BIN2 primary key,"
                              " present bit not null default 0)");
    head += QLatin1String(" declare mycursor cursor local scroll for select name from master..sysdatabases where ");
    const KindText text = TextOf(kind);
    const QString tail = QLatin1String(" order by name")
        % QLatin1String(" open mycursor")
        % QLatin1String(" fetch next from mycursor into @dbname")
        % QLatin1String(" while @@FETCH_STATUS = 0 begin")
        % QLatin1String(" set @fileName = ") % folderLiteral
        % QLatin1String(" + ") % nameExpression % QLatin1String(" + ") % kTimestamp
        % QLatin1String(" + '") % QLatin1String(text.suffix) % QLatin1String("'")
        % QLatin1Char(' ') % BackupStatement(text, options)
        % (verify || keep ? TurnAfterBackup(options, nameExpression) : QString())
        % QLatin1String(" fetch next from mycursor into @dbname")
        % QLatin1String(" end")
        % QLatin1String(" close mycursor")
        % QLatin1String(" deallocate mycursor")
        % (keep ? CleanUp(folderLiteral, kind, options.keepDays) : QString());
    return std::move(names).Enclose(head, u"name", tail);
}

QString BuildBackupBatch(QString quotedNameList, const QString& folder, TBackupKind kind,
                         const BackupOptions& options, QChar separator)
{
    return BuildBackupBatch(NameFilter{{}, std::move(quotedNameList)}, folder, kind, options, separator);
}

QString BuildBackupBatch(NameFilter names, const QString& folder, TBackupKind kind, QChar separator)
{
    return BuildBackupBatch(std::move(names), folder, kind, BackupOptions{}, separator);
}

QString BuildBackupBatch(QString quotedNameList, const QString& folder, TBackupKind kind, QChar separator)
{
    return BuildBackupBatch(NameFilter{{}, std::move(quotedNameList)}, folder, kind, BackupOptions{}, separator);
}

} // namespace orvandel
