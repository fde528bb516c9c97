#pragma once
// The server's message numbers the program reads: progress while a
// maintenance batch runs, and the outcome of each database's backup.

#include <QtGlobal>

namespace orvandel {

enum class ServerMessageNumber : qint32 {
    PercentProcessed = 3211,     // "10 percent processed."
    PagesProcessed = 4035,       // "Processed 328 pages for database 'model', file 'modeldev' on file 1."
    BackupSucceeded = 3014,      // "BACKUP DATABASE successfully processed 329 pages in ..."
    BackupTerminated = 3013,     // "BACKUP DATABASE is terminating abnormally." ends a failed backup's errors
    NoCurrentDatabaseBackup = 4214, // "BACKUP LOG cannot be performed because there is no current database backup."
    DatabaseContextChanged = 5701, // "Changed database context to 'model'."
    DbccCompleted = 2528,        // "DBCC execution completed. If DBCC printed error messages, ..."
};

constexpr bool IsMessage(qint32 nativeError, ServerMessageNumber number)
{
    return nativeError == qint32(number);
}

} // namespace orvandel
