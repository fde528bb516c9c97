#pragma once
// What a test server says of itself and of the machine it runs on: its
// edition, version and platform, its default backup folder, and its folders,
// with what the login may read of them. The TDS test server answers the
// program's questions of these from its host (a Windows 2019 Standard
// Edition until told otherwise), as a real server does:
//  - the facts query (recognised by SERVERPROPERTY('EngineEdition')): before
//    2005 the batch fails to compile at BEGIN TRY (156); before 2017 there is
//    no sys.dm_os_host_info, so a batch that reads it outside dynamic SQL
//    fails (208); a login whose SELECT on the view was revoked has the error
//    caught by the query's TRY and gets NULL; a property the server does not
//    know (InstanceDefaultBackupPath) is NULL;
//  - sys.dm_os_enumerate_filesystem(path, '*'): 2017 on (208 before), with
//    VIEW SERVER STATE (300 and 297 without);
//  - EXEC master.sys.xp_dirtree path, 1, 0 (229 without EXECUTE), and
//    EXEC master.sys.xp_fixeddrives: each a row set, its return status and DONEPROC.
// A folder the host does not hold lists empty, as both do for a path that
// does not exist.

#include "tests/support/tds_script.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace orvandel::tds {

struct ServerHost {
    int engineEdition = 2;                    // 2 Standard, 3 Enterprise, 4 Express, 8 Managed Instance
    QString productVersion = QStringLiteral("15.0.2000.5");
    QString platform = QStringLiteral("Windows"); // host_platform, from 2017 on
    bool mayReadHostInfo = true;
    QString defaultBackupPath;                // empty: NULL
    // Each folder by its path, without a trailing separator but a root's,
    // with the names of its subfolders. A Windows server's drives are the
    // first letters of its roots ("C:\").
    std::map<QString, QStringList> folders;
    bool mayEnumerate = true; // VIEW SERVER STATE
    bool mayDirtree = true;   // EXECUTE on xp_dirtree

    int Major() const { return productVersion.section(u'.', 0, 0).toInt(); }
    bool Linux() const { return Major() >= 14 && platform == QLatin1String("Linux"); }
};

// Whether the batch is one the host answers.
bool IsHostQuery(const QString& sql);
// The reply, or nullopt for a batch that is not the host's. serverName:
// SERVERPROPERTY('ServerName').
std::optional<Script> AnswerHost(const ServerHost& host, const QString& serverName, const QString& sql);

} // namespace orvandel::tds
