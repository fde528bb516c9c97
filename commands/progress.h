#pragma once
// What the server's messages say about a maintenance batch: which of the
// checked databases it works on now, how far that database's backup has
// come, how many databases it is done with, and each database's turn with
// the errors that came in it. Qt Core only.
//
// The batch walks the checked databases in the server's name order, which is
// the check list's order, since the listing asks for the names in that order.
// A backup tells its database's name only at its end (the percentages come
// first), so the database that runs now is the next checked one until the
// server names another. A turn ends with the server's word of success or
// failure (3014, 3013; a shrink's 2528); every error belongs to the turn in
// which it arrives, or to the checked database its text names in quotes.
// Messages are read by number and by the numbers and names in their texts,
// so a server that speaks another language is read alike.
//
// With a verify after each backup, a turn that backed up ends at the batch's
// own verify mark (kVerifiedPrint, kVerifyFailedPrint) instead, so that the
// verify's errors, its 3013 among them, stay with the database. The batch's
// clean-up mark (kCleanUpPrint) ends the databases' turns: every message after
// it is the clean-up's.

#include "commands/progress_status.h"
#include "commands/server_messages.h"
#include "dataaccess/errors.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace orvandel {

struct ProgressMessage {
    enum class Kind {
        Other,          // shown, but says nothing about progress
        Percent,        // percent: how far the current database's backup has come
        NamesDatabase,  // database: the database the backup works on
        EntersDatabase, // database: the database a log shrink turns to
        BackupEnded,    // the current database's backup has ended, well or not
        ShrinkEnded,    // the current database's shrink has ended
    };
    Kind kind = Kind::Other;
    int percent = -1;
    QString database;
};

// Reads one message. Texts in the server's own language are understood as far
// as the number and the quoted name go: the English texts are parsed exactly,
// others by their first number (percentages) or by the first quoted name among
// `databases` (names). Returns Kind::Other for anything else.
ProgressMessage ParseProgressMessage(const DiagRecord& record, const QStringList& databases = {});

enum class VerifyMark : quint8 {
    None,   // no verify mark came in the turn
    Held,   // kVerifiedPrint
    Failed, // kVerifyFailedPrint
};

// One checked database's turn of a batch, as the server's messages told it.
struct DatabaseTurn {
    bool reached = false;           // a message of the server came in its turn
    bool ended = false;             // the server said it ended, well or not
    bool backedUp = false;          // its backup's success (3014) came in it
    VerifyMark verify = VerifyMark::None;
    std::vector<DiagRecord> errors; // the errors that belong to it, in the order they came
};

enum class CleanUpFileState : quint8 {
    Deleted,     // kDeletedPrint
    NotDeleted,  // kNotDeletedPrint
    Unconfirmed, // kUnconfirmedPrint
};

struct CleanUpFile {
    QString path;
    CleanUpFileState state = CleanUpFileState::Deleted;
};

// What came after the batch's clean-up mark.
struct CleanUpMessages {
    bool began = false;             // the mark came
    QString folder;                 // as the mark wrote it
    std::vector<CleanUpFile> files; // in the order the marks came
    std::vector<DiagRecord> errors; // the errors after the mark
};

// The line a front end shows for one message: an error set apart by its
// number ("错误 3201：..."), information as the server wrote it.
QString MessageLine(const DiagRecord& record);

// Follows one batch through its messages, errors included. Not thread-safe:
// the thread that runs the batch feeds it.
class BatchProgress {
public:
    BatchProgress() = default;
    // databases: the checked databases, in the order the batch visits them.
    // verify: the batch verifies each backup, and a turn that backed up
    // ends at its verify mark.
    explicit BatchProgress(QStringList databases, bool verify = false);

    // Takes the next message or error of the batch, in the server's order;
    // returns true when what Current(), Percent() or Done() say has changed.
    bool Take(const DiagRecord& record);
    // The turn of the checked database at this index (databases' order).
    DatabaseTurn Turn(qsizetype index) const;
    const CleanUpMessages& CleanUp() const { return cleanUp_; }

    // The database the batch works on now; empty before a plan or when all are done.
    QString Current() const;
    // How far the current database's backup has come, 0 to 100; 0 until the
    // server reports a percentage for it.
    int Percent() const { return percent_; }
    // How many of the checked databases the batch has finished with.
    int Done() const { return done_; }
    int Total() const { return int(databases_.size()); }

private:
    // seen: the server said the turn ended; else a later message showed it.
    void EndTurn(bool seen);
    qsizetype IndexOf(const QString& name) const;
    qsizetype CurrentIndex() const;
    const QString& CurrentName() const;
    void Reached(qsizetype index);
    // A mark of the batch's own PRINT; false: not one.
    bool TakeMark(const DiagRecord& record);

    QStringList databases_;
    QHash<QString, qsizetype> index_; // built once: a whole instance is 32,767 names
    int done_ = 0;
    int percent_ = 0;
    QString named_; // the current database as the server named it, until its turn ends
    qsizetype namedAt_ = -1; // IndexOf(named_), looked up once
    std::vector<quint8> turns_; // per database: kReached, kEnded, kBackedUp, kVerified, kVerifyFailed
    bool verify_ = false;
    bool awaitingVerify_ = false; // the current turn backed up; its verify mark has not come
    CleanUpMessages cleanUp_;
    QHash<qsizetype, std::vector<DiagRecord>> errors_; // only the databases that had errors
};


// What a running command tells whoever shows it. Called on the thread that
// runs the command.
class CommandListener {
public:
    virtual ~CommandListener() = default;
    // Each message and error of the server, in the order it came; a front
    // end shows it as MessageLine words it, errors apart.
    virtual void Line(const DiagRecord& record) = 0;
    // The command's position changed.
    virtual void Status(const ProgressStatus& status) = 0;
    // The file the whole log of this run goes to; empty: none.
    virtual QString LogFile() const { return {}; }
};

// Hears nothing: for callers that show no progress.
class SilentListener final : public CommandListener {
public:
    void Line(const DiagRecord&) override {}
    void Status(const ProgressStatus&) override {}
};

} // namespace orvandel
