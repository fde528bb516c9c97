#pragma once
// The server's own folders, for the folder browser: the backup file is
// written by the server, into a folder as the server's machine resolves it,
// so the folders worth choosing from are the server's. Qt Core only; the
// dialog that shows them is platform/'s.

#include "commands/server_facts.h"
#include "dataaccess/query.h"

#include <QString>
#include <QStringList>

namespace orvandel {

// One folder's subfolders, by name, sorted; or why the server would not list them.
struct FolderListing {
    QStringList folders;
    QString refusal; // empty: listed

    bool Refused() const { return !refusal.isEmpty(); }
};

// The queries, one line each, the path as an exact Unicode literal. An
// empty path is the top: the drives of a Windows server, '/' of a Linux one.
QString EnumerateFoldersQuery(const QString& path);  // sys.dm_os_enumerate_filesystem, 2017 on
QString DirtreeFoldersQuery(const QString& path);    // master.sys.xp_dirtree path, 1, 0
QString DrivesQuery();                                // master.sys.xp_fixeddrives

// What the browser says and where it starts, from the server's facts.
class ServerFolders {
public:
    explicit ServerFolders(ServerFacts facts) : facts_(std::move(facts)) {}

    const ServerFacts& Facts() const { return facts_; }
    QChar Separator() const { return facts_.Separator(); }
    // "服务器 <name> 上的文件夹".
    QString Title() const;
    // The server's default backup folder where it names one, else the path
    // box's text, else the top.
    QString StartFolder(const QString& pathBox) const;
    // The folder that holds this one; the top's is the top ("").
    QString Parent(const QString& folder) const;
    // The subfolder's path, with one separator between.
    QString Child(const QString& folder, const QString& name) const;

    // Runs on the thread that owns the query. The filesystem view where the
    // server has it and it has not refused it before, else xp_dirtree; a
    // refusal of the view is remembered, so that each later folder takes one
    // round trip. Refused when both refuse, and on a Managed Instance, which
    // is asked nothing; the program's own faults throw.
    FolderListing List(AdoQuery& query, const QString& folder);

private:
    ServerFacts facts_;
    bool viewRefused_ = false;
};

// What a click in the folder box begins with: the server's facts, where the
// browser starts (StartFolder of the path box) and that folder's listing; a
// refused listing means the browser is not shown. Runs on the thread that
// owns the query.
struct FolderBrowse {
    ServerFolders folders;
    QString start;
    FolderListing first;
    bool firstUnread = true; // the browser has not yet been handed `first`
};
FolderBrowse BeginFolderBrowse(AdoQuery& query, const QString& pathBox);

// The line the window shows before the client's own folder dialog, when the
// server would not list its folders: "服务器 <name> 不允许列出它的文件夹（<why>）。下面选择的是本机的文件夹，…".
QString ServerFoldersRefusedText(const ServerFacts& facts, const QString& why);
// The client dialog's caption where no connection exists, and where the server refused.
QString ClientFoldersCaption();

} // namespace orvandel
