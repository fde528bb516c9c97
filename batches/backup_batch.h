#pragma once
// The backup batch: one line of T-SQL whose cursor walks the checked databases
// in name order on the server and backs each up to a file of its own.

#include "batches/name_list.h"

#include <QString>
#include <QStringView>

namespace orvandel {

enum class TBackupKind { bkFull, bkDifferential, bkLog };

// "_FULL.bak", "_DIFF.bak", "_LOG.bak".
QString BackupSuffix(TBackupKind kind);

// The separator between the folder and the file's name on a Windows server;
// a Linux server's is '/'.
inline constexpr QChar kWindowsSeparator = u'\\';

// Whether the database's name, in the file's name, has characters replaced:
// those that Windows or Linux refuse in a file name (\ / : * ? " < > |),
// control characters (U+0001 to U+001F, U+007F) and each pair of dots, every
// one of them by '_'. The BACKUP statement always names the database exactly.
bool FileNameAltered(const QString& database);

// The path of this database's file up to the server's time and the suffix:
// the folder, the separator unless the folder already ends with one, and the
// database's name as the file's name holds it.
QString BackupFileStem(const QString& folder, const QString& database, QChar separator = kWindowsSeparator);

// What an operator may ask of a backup beyond its kind. The defaults ask for
// nothing, and the batch is then the plain one, to the byte.
struct BackupOptions {
    bool copyOnly = false; // COPY_ONLY: moves neither the differential base nor the log chain
    bool checksum = false; // CHECKSUM on the backup, and on its verify
    bool compress = false; // COMPRESSION; an edition without it refuses each database itself
    bool verify = false;   // RESTORE VERIFYONLY of each file its backup wrote
    // Above 0: after the last turn, delete this run's kind's files in the
    // folder that are older than this many days, for the databases whose
    // turns succeeded. 0: no clean-up.
    int keepDays = 0;

    bool Any() const { return copyOnly || checksum || compress || verify || keepDays != 0; }
};

// The most days a clean-up may keep: the server's datetime reaches back to 1753.
inline constexpr int kMaxKeepDays = 36500;

// Throws DataAccessError, in the user's words, for options the server would
// not carry out as asked: COPY_ONLY with a differential (the server ignores
// it and takes an ordinary differential backup), a negative number of days or
// one above kMaxKeepDays. Nothing is sent.
void RequireBackupOptions(TBackupKind kind, const BackupOptions& options);

// What the batch prints when options ask for it, each as one informational
// message (number 0, severity 0) whose text is the mark followed by a full
// path; the path is the rest of the text, whatever it holds (PRINT keeps
// 4,000 characters; the server takes no backup path near that long). A
// database's turn runs:
//   - its BACKUP, as without options: the server's messages, ending with 3014
//     when the backup succeeded or with the errors and 3013 when it failed;
//   - with verify, and only when the backup succeeded (@@ERROR read right after
//     it, so no TRY/CATCH hides the server's own messages): RESTORE VERIFYONLY
//     of the file, whose messages follow, 3262 "The backup set on file 1 is
//     valid." when it holds, else the errors (3201, 3241, 3189, ...) and 3013
//     "VERIFY DATABASE is terminating abnormally."; then kVerifiedPrint or
//     kVerifyFailedPrint with the file's path, which ends the verify's messages.
//     A failed verify is a failed turn. Without the mark the verify did not
//     run: the backup failed, or the batch stopped.
// With keepDays, once every turn has ended and only if one succeeded:
//   - kCleanUpPrint with the folder's path: every message after it belongs to
//     the clean-up, not to a database (an error of xp_dirtree or
//     xp_delete_file, say);
//   - for each file it chose, in name order, with the file's path:
//     kDeletedPrint when the folder, listed again after the deletions, no
//     longer holds it; kNotDeletedPrint when it still does (xp_delete_file
//     leaves a file whose header is not a backup's, and says nothing);
//     kUnconfirmedPrint when that listing failed or came back empty, though
//     the folder holds this run's own files.
// A file is chosen when it is a file directly in the folder, its name is
// exactly the name BackupFileStem gives a database (without the folder)
// whose every turn in this run succeeded, then
// fourteen digits that are a time of the server's clock (yyyymmddhhmmss, from
// 1753 on) more than keepDays days before the server's GETDATE(), and the
// kind's suffix; names are compared code unit for code unit.
inline constexpr QStringView kVerifiedPrint = u"orvandel: verified: ";
inline constexpr QStringView kVerifyFailedPrint = u"orvandel: verify failed: ";
inline constexpr QStringView kCleanUpPrint = u"orvandel: clean-up in: ";
inline constexpr QStringView kDeletedPrint = u"orvandel: deleted: ";
inline constexpr QStringView kNotDeletedPrint = u"orvandel: not deleted: ";
inline constexpr QStringView kUnconfirmedPrint = u"orvandel: deletion unconfirmed: ";

// The batch for the checked names, the folder as the server resolves it, the
// kind, and the server's separator. Each file is
// BackupFileStem(folder, database, separator) + <yyyymmddhhmmss> + <suffix>,
// the time being the server's when that database's turn comes. Names passed
// as a temporary become the batch in their own storage.
QString BuildBackupBatch(NameFilter names, const QString& folder, TBackupKind kind,
                         QChar separator = kWindowsSeparator);
// The same for a list of literals as BuildQuotedNameList makes it.
QString BuildBackupBatch(QString quotedNameList, const QString& folder, TBackupKind kind,
                         QChar separator = kWindowsSeparator);
// With options, checked first with RequireBackupOptions, which may throw.
QString BuildBackupBatch(NameFilter names, const QString& folder, TBackupKind kind, const BackupOptions& options,
                         QChar separator = kWindowsSeparator);
QString BuildBackupBatch(QString quotedNameList, const QString& folder, TBackupKind kind,
                         const BackupOptions& options, QChar separator = kWindowsSeparator);

} // namespace orvandel
