#pragma once
// The connect command: the server's databases, listed on the connection that
// the run keeps, and the list as the batches take it.

#include "batches/name_list.h"
#include "connection/database_list.h"
#include "dataaccess/query.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace orvandel {

// ReadDatabaseList, its failure thrown as CommandFailure in the user's words.
DatabaseList ListDatabases(AdoQuery& query, const DataLinkPath& dataLink);
DatabaseList ListDatabases(AdoQuery& query, const QString& initString);

// Every row with its mark, in the list's order. Made on the thread that sends
// them: a whole instance's 32,767 strings are not the window's to make.
std::vector<CheckListItem> CheckListItems(const DatabaseList& list);

// The checked names in the list's order, as the batches walk them.
QStringList CheckedNames(const DatabaseList& list);

// What sys.databases says of one database, beside its name: enough to tell
// which backups and shrinks the server would refuse before anything is sent.
// Small on purpose: a whole instance has 32,767 of them.
struct DatabaseCondition {
    enum class State : quint8 {
        Online,
        Restoring,
        Recovering,
        RecoveryPending,
        Suspect,
        Emergency,
        Offline,
        Other, // a state this program does not know by name (COPYING, OFFLINE_SECONDARY, ...)
    };
    // The local replica's role in an availability group.
    enum class Role : quint8 {
        None,      // in no availability group
        Unknown,   // in one, but the server would not say which role (no VIEW SERVER STATE)
        Primary,
        Secondary,
        Resolving,
    };
    enum class Recovery : quint8 { Full, BulkLogged, Simple, Unknown };
    State state = State::Online;
    Role role = Role::None;
    Recovery recovery = Recovery::Unknown;
    bool readOnly = false;
    bool standby = false;   // restored WITH STANDBY: read-only between restores
    bool snapshot = false;  // a database snapshot (source_database_id is set)
    // sys.fn_hadr_backup_is_preferred_replica: false only when the server
    // said this replica is not the preferred one for backups.
    bool preferredForBackup = true;
};

// The CLI's listing: the names in the server's order (the window's order),
// each database's condition and the server's collation, all in one round
// trip. The text asks the server's version and permissions inside the batch
// and reaches the availability-group views only through dynamic SQL where
// they exist and may be read, so that it compiles on every version.
QString CliListingQuery();

struct ServerListing {
    DatabaseList databases;
    std::vector<DatabaseCondition> conditions; // one per name, in the list's order
    QString collation; // SERVERPROPERTY('Collation'); empty: the server did not say
};

// Sets the connection string of the data link file, runs CliListingQuery()
// once and returns what it read. Runs on the thread that owns the query;
// throws what the data layer throws, as ReadDatabaseList does.
ServerListing ReadServerListing(AdoQuery& query, const DataLinkPath& dataLink);

} // namespace orvandel
