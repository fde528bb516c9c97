#pragma once
// What a command must know of the server before it sends a batch: which
// engine it is (a Managed Instance takes no BACKUP TO DISK and no change of
// recovery model), the platform of its host (the separator of its paths),
// and its default backup folder. One query, one round trip.

#include "dataaccess/query.h"

#include <QChar>
#include <QString>

namespace orvandel {

enum class ServerPlatform { Windows, Linux };

struct ServerFacts {
    // False: the query failed or its answer was not whole; the rest is then
    // what an unknown server is taken for: Windows, not a Managed Instance,
    // no default folder. unknownReason says why, in the user's words.
    bool known = false;
    QString unknownReason;
    QString serverName;
    int engineEdition = 0;  // SERVERPROPERTY('EngineEdition'); 0: not read
    int majorVersion = 0;   // 13 for 2016, 14 for 2017, 15 for 2019 ...
    ServerPlatform platform = ServerPlatform::Windows;
    // The host's platform came from the server, or the version tells it:
    // before 2017 SQL Server ran on Windows alone.
    bool platformKnown = false;
    QString defaultBackupFolder; // empty: the server names none

    bool ManagedInstance() const { return engineEdition == kManagedInstanceEdition; }
    // '/' on Linux, '\' on Windows.
    QChar Separator() const;
    // Whether the server can list its folders with sys.dm_os_enumerate_filesystem.
    bool HasFilesystemView() const { return majorVersion >= 14; }

    static constexpr int kManagedInstanceEdition = 8;
};

// The query, one line. It compiles on every version: the host's view, which
// 2017 brought, is read through dynamic SQL only where it exists and the
// login may read server state; elsewhere its column is NULL.
QString ServerFactsQuery();

// The facts from the query's one row, its columns as text (NULL as empty).
struct ServerFactsRow {
    QString serverName, engineEdition, majorVersion, hostPlatform, defaultBackupPath;
};
ServerFacts FactsFromRow(const ServerFactsRow& row);

// Runs the query on the command's connection. A refusal, a missing row, a
// cancel: the facts are unknown, with the reason; the program's own faults throw.
// Runs on the thread that owns the query.
ServerFacts ReadServerFacts(AdoQuery& query);

// The separator of a server whose platform was not read: it is taken for Windows.
// The line that says so, where it matters: "无法确定服务器的平台，按 Windows 处理：<reason>".
QString UnknownPlatformText(const ServerFacts& facts);

// A command refused before anything was sent, because the server is a
// Managed Instance: the backup (no BACKUP TO DISK) and the log shrink (no
// change of recovery model).
QString ManagedInstanceBackupText();
QString ManagedInstanceShrinkText();

} // namespace orvandel
