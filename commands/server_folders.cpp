#include "commands/server_folders.h"

#include "batches/name_list.h"
#include "commands/outcome.h"
#include "dataaccess/core_text.h"

#include <exception>

namespace orvandel {

namespace {

bool IsSeparator(QChar c, QChar separator)
{
    // A Windows server takes both; on Linux '\' is a character of a name.
    return c == separator || (separator == u'\\' && c == u'/');
}

// A root keeps its separator ("C:\", "/"); any other folder loses a trailing one.
QString WithoutTrailingSeparator(QString folder, QChar separator)
{
    while (folder.size() > 1 && IsSeparator(folder.back(), separator)
           && !(separator == u'\\' && folder.size() == 3 && folder.at(1) == u':'))
        folder.chop(1);
    return folder;
}

QStringList Column(AdoQuery& query, const char* name)
{
    QStringList values;
    for (query.First(); !query.Eof(); query.Next())
        values << query.FieldByName(QLatin1String(name)).AsString();
    return values;
}

// Runs one listing query; a failure of the server is its refusal.
FolderListing Run(AdoQuery& query, const QString& sql, const char* column)
{
    FolderListing listing;
    try {
        query.SqlClear();
        query.SqlAdd(sql);
        query.Open();
        listing.folders = Column(query, column);
        query.SqlClear();
    } catch (const DataAccessError&) {
        query.SqlClear();
        listing.folders.clear();
        listing.refusal = FailureText(std::current_exception());
    }
    listing.folders.removeAll(QString());
    listing.folders.removeAll(QStringLiteral("."));
    listing.folders.removeAll(QStringLiteral(".."));
    listing.folders.sort(Qt::CaseInsensitive);
    return listing;
}

} // namespace

QString EnumerateFoldersQuery(const QString& path)
{
    return QStringLiteral("select convert(nvarchar(260), file_or_directory_name) as name"
                          " from sys.dm_os_enumerate_filesystem(%1, N'*') where is_directory = 1"
                          " order by file_or_directory_name")
        .arg(UnicodeLiteral(path));
}

QString DirtreeFoldersQuery(const QString& path)
{
    return QStringLiteral("exec master.sys.xp_dirtree %1, 1, 0").arg(UnicodeLiteral(path));
}

QString DrivesQuery()
{
    return QStringLiteral("exec master.sys.xp_fixeddrives");
}

QString ServerFolders::Title() const
{
    return facts_.serverName.isEmpty() ? CoreText("服务器上的文件夹")
                                       : CoreText("服务器 %1 上的文件夹").arg(facts_.serverName);
}

QString ServerFolders::StartFolder(const QString& pathBox) const
{
    if (!facts_.defaultBackupFolder.isEmpty())
        return WithoutTrailingSeparator(facts_.defaultBackupFolder, Separator());
    if (!pathBox.trimmed().isEmpty())
        return WithoutTrailingSeparator(pathBox, Separator());
    return Separator() == u'/' ? QStringLiteral("/") : QString();
}

QString ServerFolders::Parent(const QString& folder) const
{
    const QChar separator = Separator();
    const QString top = separator == u'/' ? QStringLiteral("/") : QString();
    const QString f = WithoutTrailingSeparator(folder, separator);
    const bool driveRoot = separator == u'\\' && f.size() <= 3 && f.size() >= 2 && f.at(1) == u':';
    if (f.isEmpty() || f == top || driveRoot)
        return top;
    qsizetype cut = f.size() - 1;
    while (cut >= 0 && !IsSeparator(f.at(cut), separator))
        --cut;
    if (cut <= 0)
        return top;
    if (separator == u'\\' && cut == 2 && f.at(1) == u':')
        return f.left(3); // "C:\"
    return f.left(cut);
}

QString ServerFolders::Child(const QString& folder, const QString& name) const
{
    if (folder.isEmpty())
        return name; // a drive, as xp_fixeddrives names it, with its root made below
    const QChar separator = Separator();
    return IsSeparator(folder.back(), separator) ? folder + name : folder + separator + name;
}

FolderListing ServerFolders::List(AdoQuery& query, const QString& folder)
{
    // Its backups go to URLs alone: no folder of its is one to choose.
    if (facts_.ManagedInstance())
        return {{}, ManagedInstanceBackupText()};
    if (folder.isEmpty() && Separator() == u'\\') {
        // The top of a Windows server: its drives, each as its root folder.
        FolderListing drives = Run(query, DrivesQuery(), "drive");
        for (QString& d : drives.folders)
            d = d.left(1) + QStringLiteral(":\\");
        return drives;
    }
    const QString path = folder.isEmpty() ? QStringLiteral("/") : folder;
    QString viewRefusal;
    if (facts_.HasFilesystemView() && !viewRefused_) {
        FolderListing listing = Run(query, EnumerateFoldersQuery(path), "name");
        if (!listing.Refused())
            return listing;
        viewRefused_ = true;
        viewRefusal = listing.refusal;
    }
    FolderListing listing = Run(query, DirtreeFoldersQuery(path), "subdirectory");
    if (listing.Refused() && !viewRefusal.isEmpty())
        listing.refusal = viewRefusal + QLatin1Char('\n') + listing.refusal;
    return listing;
}

FolderBrowse BeginFolderBrowse(AdoQuery& query, const QString& pathBox)
{
    FolderBrowse b{ServerFolders(ReadServerFacts(query)), {}, {}};
    b.start = b.folders.StartFolder(pathBox);
    b.first = b.folders.List(query, b.start);
    return b;
}

QString ServerFoldersRefusedText(const ServerFacts& facts, const QString& why)
{
    const QString refused = facts.serverName.isEmpty()
                                ? CoreText("服务器不允许列出它的文件夹：%1").arg(why)
                                : CoreText("服务器 %1 不允许列出它的文件夹：%2").arg(facts.serverName, why);
    return refused + QLatin1Char('\n')
           + CoreText("接下来显示的是本机的文件夹；备份文件由服务器写入它自己机器上的这个路径。");
}

QString ClientFoldersCaption()
{
    return CoreText("文件夹（本机的文件夹）");
}

} // namespace orvandel
