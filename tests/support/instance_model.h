#pragma once
// A model of a SQL Server instance behind the TDS test server: each
// database's recovery model, state, availability-group role, permissions,
// backup base and log chain, and msdb's backup history (this run's backups
// and other jobs'). The server hands it every batch; it runs the batch's
// statements against the databases and answers as a real server does, turn
// by turn, with the documented numbers, classes, states and texts.
//
//   using namespace orvandel::tds;
//   TdsTestServer server;
//   InstanceModel instance;            // master, model, msdb, tempdb
//   instance.Add({.name = "Sales", .recovery = RecoveryModel::Simple});
//   instance.Attach(server);           // the catalogue and every batch
//   ... RunBackup(...) ...
//   instance.ThisRunBackups();         // the files this run wrote
//   instance.Messages();               // every message, with its database
//
// What it reads. The batches are run by a small T-SQL interpreter, not
// matched as text, so that their shape may change:
//  - declare of variables (sysname and (n)varchar(n|max) cut on assignment,
//    as the server cuts), of table variables, of a cursor over
//    `select name from master..sysdatabases` (or master.sys.databases) with
//    `where name in (N'a', ...)` or `where name in (select name from @t)`;
//  - insert into @t [(name)] values (N'a'), ... ; open, fetch next ... into,
//    close, deallocate, @@FETCH_STATUS;
//  - while, if/else with =, <>, is [not] null, not, and, or; begin ... end;
//  - set @v = expression, select @v = expression; expressions of literals,
//    variables, +, REPLACE, QUOTENAME, ISNULL, COALESCE, LEFT, RIGHT, LEN,
//    LTRIM, RTRIM, UPPER, LOWER, NCHAR, CHAR, CAST, CONVERT (styles 112, 120,
//    121, 126 of GETDATE() / SYSDATETIME()); NULL propagates through + as on
//    the server, so a NULL piece makes a dynamic text NULL and EXEC of it runs
//    nothing;
//  - BACKUP DATABASE | LOG <db> TO DISK = <expr> [WITH options], the options
//    DIFFERENTIAL, COPY_ONLY, COMPRESSION (refused on an edition without it),
//    STATS [= n] acting and the others (INIT, CHECKSUM, ...) accepted; each
//    backup a file of the model's disk;
//  - RESTORE VERIFYONLY FROM DISK = <expr> [WITH CHECKSUM]: 3262 for a
//    backup file on the disk, 3189 for a damaged one, 3201 (error 2) for
//    none, each failure followed by 3013; @@ERROR, the last statement's
//    error number, and @@ROWCOUNT; PRINT as information, number 0, class 0;
//  - table variables of columns (a binary collation compares exactly),
//    insert ... values | select ... from @a a join @b b on ... | exec
//    master.sys.xp_dirtree <folder>, 1, 1 (the model's files directly in the
//    folder, a folder beneath it as one row of file 0), update ... set ...
//    [from ... join ...] [where ...], delete from @t, exists (select * from
//    @t where ...), cursors over a table variable's columns in the order of
//    one, exec master.dbo.xp_delete_file 0, <path> (a backup file goes, any
//    other stays and nothing is said); CASE, LIKE, <, >, arithmetic,
//    DATALENGTH, SUBSTRING, STUFF, ISDATE, DATEADD(day | second, ...),
//    CONVERT(datetime, 'yyyymmdd hh:mi:ss');
//  - exec (<expr>), exec sp_executesql <stmt>, <params>, @p = @v output;
//    inside them ALTER DATABASE <db> SET RECOVERY SIMPLE | FULL | BULK_LOGGED
//    [WITH NO_WAIT], USE <db>, DBCC SHRINKFILE (<file>, <size> [,
//    TRUNCATEONLY]), and `select @v = name from <db>.sys.database_files where
//    file_id = 2`;
//  - orvandel-cli's listing (cli_listing.h), recognised by what it reads and
//    answered from the databases' states, the version, the permission and
//    the collation above;
//  - the catalogue query and the records queries, recognised by what they
//    read (master..sysdatabases alone; msdb's backupset; master_files): their
//    columns are their aliases, in their order; conditions on the backup
//    type (`type = 'D'`), on the finish and start time (`>= dateadd(second,
//    -n, getdate())`) and on the file (`physical_device_name like|= N'...'`)
//    are applied, the rest of the query's text is not interpreted.
//  - what a suite sends to make and remove databases of its own: CREATE
//    DATABASE <name>, DROP DATABASE <name>[, ...], ALTER DATABASE <name> SET
//    SINGLE_USER | MULTI_USER [WITH ROLLBACK IMMEDIATE], ALTER DATABASE
//    <name> MODIFY FILE (NAME = <file>, NEWNAME = <file> | SIZE = <n>KB|MB|GB),
//    exec msdb.dbo.sp_delete_database_backuphistory @database_name = <name>,
//    exec master.dbo.xp_delete_file 0, <file>; and its queries of
//    sys.databases (name, recovery_model, state, created, log_chain),
//    sys.master_files (name, log_name, pages: the file_id 2) and msdb's
//    backupset (name, file, type, copy_only), each with `<name column> like
//    N'...'`, and of sys.databases also `create_date < dateadd(hour|day, -n,
//    getdate())`.
// Before a batch runs, an `in (...)` list of more literals than InListLimit()
// refuses it whole with 8623, and an insert of more than 1,000 rows with
// 10738, as the server's compiler does. Anything else it cannot read is
// answered with error 50000 naming what it could not read, never silently.
//
// Each BACKUP, ALTER, USE, DBCC, select and insert of the batch ends in DONE,
// of EXEC'd text in DONEINPROC, with DONE_ERROR where it raised an error;
// sp_executesql ends in DONEPROC, the batch in a DONE of its own; the server
// adds DONE_MORE to all but the last. Declarations, assignments and cursor
// moves send nothing. A message is an ERROR token from class 11 up, else
// INFO; USE sends the ENVCHANGE of the database and 5701, and the end of the
// EXEC'd text the ENVCHANGE back.
//
// Threading: every call may be made from any thread; the server's
// connection threads call Answer().

#include "tests/support/tds_script.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvandel::tds {

class TdsTestServer;

enum class RecoveryModel { Full, BulkLogged, Simple };
enum class DatabaseState { Online, Offline, Restoring, Standby, Snapshot, ReadOnly, RecoveryPending, Suspect };
enum class AgRole { None, Primary, Secondary, ReadableSecondary };

// How the server names a recovery model: FULL, BULK_LOGGED, SIMPLE.
QString RecoveryModelName(RecoveryModel model);

struct ModelDatabase {
    QString name;
    RecoveryModel recovery = RecoveryModel::Full;
    DatabaseState state = DatabaseState::Online;
    AgRole ag = AgRole::None;
    bool mayBackUp = true; // BACKUP DATABASE and BACKUP LOG permission
    bool mayAlter = true;  // ALTER permission on the database
    // A database in regular care by default: a full backup taken, the log
    // backup chain unbroken.
    bool hasFullBackup = true; // a base for a differential backup
    bool logChain = true;      // last_log_backup_lsn is set: a base for a log backup
    QString dataFile;          // logical names; empty: the name, and the name + "_log"
    QString logFile;
    qint64 dataPages = 328;
    qint64 logPages = 1024;    // the log file's size, in 8 KB pages
    qint64 logUsedPages = 1000; // in use until a SIMPLE checkpoint truncates the log
    qint64 logMinimumPages = 128; // the least a shrink leaves
    // sys.fn_hadr_backup_is_preferred_replica on this replica (a database in
    // a group; any other is always preferred).
    bool preferredBackupReplica = true;
    QDateTime created;          // sys.databases.create_date; null: as old as the instance
};

// One row of msdb.dbo.backupset with its media family's device.
struct BackupSetRow {
    QString database;
    char type = 'D'; // D full, I differential, L log
    QString file;
    qint64 sizeBytes = 0;
    QDateTime start;
    QDateTime finish;
    bool copyOnly = false;
    bool thisRun = false; // false: another job's, seeded by the test
    qint64 setId = 0;     // backup_set_id, given by the model in the order rows come
};

// A message the model sent, with the database whose turn it belonged to
// (empty: the batch's, before any turn).
struct ModelMessage {
    QString database;
    std::int32_t number = 0;
    std::uint8_t severity = 0;
    QString text;
};

// A file on the server's disk: a backup the model wrote, or one the test put
// there (another job's, a user's, another kind).
struct ModelFile {
    QString path;      // as the server names it
    QDateTime written;
    bool backup = true; // false: its header is not a backup's
    bool damaged = false; // a verify finds the backup set damaged (3189)
};

// A DBCC SHRINKFILE the model ran: the database it ran in, the file it named,
// and whether a file of that database was shrunk.
struct ShrinkAttempt {
    QString database;
    QString file;
    bool shrunk = false;
};

class InstanceModel {
public:
    // The system databases as an instance has them: master, msdb and tempdb
    // in SIMPLE recovery, model in FULL.
    InstanceModel();
    ~InstanceModel();
    InstanceModel(const InstanceModel&) = delete;
    InstanceModel& operator=(const InstanceModel&) = delete;

    // Adds the database, or replaces the one of that name.
    void Add(ModelDatabase database);
    void Remove(const QString& name);
    void Change(const QString& name, const std::function<void(ModelDatabase&)>& change);
    std::optional<ModelDatabase> Database(const QString& name) const;
    // In the server's name order.
    std::vector<ModelDatabase> Databases() const;
    QStringList Names() const;

    // Another job's backup, in the history before the run.
    void AddHistory(BackupSetRow row);
    std::vector<BackupSetRow> History() const;
    std::vector<BackupSetRow> ThisRunBackups() const;

    // A folder the server's account cannot write to (operating-system error
    // 5, access denied) or that does not exist (3, path not found).
    void RefuseFolder(const QString& folder, int osError = 5);
    // An edition without backup compression: WITH COMPRESSION fails each
    // database with 1844 naming the edition, e.g. "Express Edition (64-bit)".
    void RefuseCompression(const QString& edition);
    // Every backup of the database this model writes from now on is damaged:
    // its verify finds it so (3189, 3013).
    void DamageBackupsOf(const QString& database);
    // After the database's backup succeeds the server sends what it has and
    // falls silent until the client's attention; the batch goes no further.
    void SilenceAfterBackupOf(const QString& database);
    // The server's disk: the backups written, and the files a test put there.
    void AddFile(ModelFile file);
    std::vector<ModelFile> Files() const;
    // A file the server's account may not delete: xp_delete_file gives
    // error 22049 and leaves it.
    void LockFile(const QString& path);
    // Every path xp_delete_file was asked to delete, in order.
    QStringList DeleteAttempts() const;
    // Literals an IN list may hold before the compiler gives up (8623).
    void SetInListLimit(int literals);
    int InListLimit() const;
    void SetServerName(const QString& name);
    // SERVERPROPERTY('Collation'); SQL_Latin1_General_CP1_CI_AS unless set.
    // The model's own name lookups stay case-insensitive: the program under
    // test compares the names it sends.
    void SetCollation(const QString& collation);
    // The major version of SERVERPROPERTY('ProductVersion'), 16 unless set:
    // below 11 the availability-group views and sys.databases.replica_id do
    // not exist, and a batch that names them outside dynamic text does not
    // compile (207, 208, 4121).
    void SetMajorVersion(int major);
    // Whether the login holds VIEW SERVER STATE (the availability-group
    // views' permission; 300 and 297 without it). Held unless set.
    void SetViewServerState(bool held);

    // A backup of a database whose name matches this LIKE pattern starts and
    // never ends: the batch waits there for the client's attention, and
    // nothing after it runs. How a slow database looks to a cancel.
    void HoldBackupsOf(const QString& likePattern);
    // The backup files the server holds on its disks: each one a backup
    // wrote, less those xp_delete_file removed.
    QStringList BackupFilesOnDisk() const;

    // What the batches did, in order; forgets nothing until ClearRecords.
    std::vector<ModelMessage> Messages() const;
    std::vector<ModelMessage> MessagesFor(const QString& database) const;
    std::vector<ShrinkAttempt> Shrinks() const;
    void ClearRecords();

    // The reply to one batch. Never nullopt: a batch it cannot read is
    // answered with error 50000.
    std::optional<Script> Answer(const QString& sql);
    // Gives the server the model's names and makes it the batch handler.
    void Attach(TdsTestServer& server);

    struct Impl; // instance_model.cpp
private:
    std::unique_ptr<Impl> d_;
};

// The documented texts, shared by the model and the tests that check it.
namespace server_text {
QString BackupTerminating(bool log);                      // 3013
QString CannotOpenDevice(const QString& file, int osError); // 3201
QString NotAllowedWhileSimple();                          // 4208
QString NoCurrentDatabaseBackup();                        // 4214
QString NotOnTempdb();                                    // 3147
QString NoDifferentialBase(const QString& database);      // 3035
QString OnlyFullBackupOfMaster();                         // 3024
QString NotOnSnapshot();                                  // 3002
QString InStandby(const QString& database);               // 3036
QString Offline(const QString& database);                 // 942
QString InRestore(const QString& database);               // 927
QString PermissionDenied(const QString& statement, const QString& database); // 262
QString NotOnSecondary();                                 // 3059
QString QueryPlanResources();                             // 8623
QString AlterFailed();                                    // 5069
QString MayNotAlter(const QString& database);             // 5011
QString DbccCompleted();                                  // 2528
QString MarkedSuspect(const QString& database);           // 926
QString RecoveryPending(const QString& database);         // 945
QString VerifyTerminating();                              // 3013 of RESTORE VERIFYONLY
QString BackupSetValid();                                 // 3262
QString BackupSetDamaged();                               // 3189
QString CompressionNotSupported(const QString& edition);  // 1844
} // namespace server_text

} // namespace orvandel::tds
