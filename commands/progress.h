#pragma once
// What the server's messages say about a maintenance batch's progress: which
// of the checked databases it works on now, how far that database's backup
// has come, and how many databases it is done with. Qt Core only.
//
// The batch walks the checked databases in the server's name order, which is
// the check list's order, since the listing asks for the names in that order.
// A backup tells its database's name only at its end (the percentages come
// first), so the database that runs now is the next checked one until the
// server names another.

#include "commands/progress_status.h"
#include "commands/server_messages.h"
#include "dataaccess/errors.h"

#include <QHash>
#include <QString>
#include <QStringList>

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

// Follows one batch through its messages. Not thread-safe: the thread that
// runs the batch feeds it.
class BatchProgress {
public:
    BatchProgress() = default;
    // databases: the checked databases, in the order the batch visits them.
    explicit BatchProgress(QStringList databases);

    // Takes the next message of the batch; returns true when what Current(),
    // Percent() or Done() say has changed.
    bool Take(const DiagRecord& record);

    // The database the batch works on now; empty before a plan or when all are done.
    QString Current() const;
    // How far the current database's backup has come, 0 to 100; 0 until the
    // server reports a percentage for it.
    int Percent() const { return percent_; }
    // How many of the checked databases the batch has finished with.
    int Done() const { return done_; }
    int Total() const { return int(databases_.size()); }

private:
    void EndTurn();
    qsizetype IndexOf(const QString& name) const;
    const QString& CurrentName() const;

    QStringList databases_;
    QHash<QString, qsizetype> index_; // built once: a whole instance is 32,767 names
    int done_ = 0;
    int percent_ = 0;
    QString named_; // the current database as the server named it, until its turn ends
    qsizetype namedAt_ = -1; // IndexOf(named_), looked up once
};


// What a running command tells whoever shows it. Called on the thread that
// runs the command.
class CommandListener {
public:
    virtual ~CommandListener() = default;
    // Each message of the server, in the order it came.
    virtual void Line(const QString& text) = 0;
    // The command's position changed.
    virtual void Status(const ProgressStatus& status) = 0;
    // The file the whole log of this run goes to; empty: none.
    virtual QString LogFile() const { return {}; }
};

// Hears nothing: for callers that show no progress.
class SilentListener final : public CommandListener {
public:
    void Line(const QString&) override {}
    void Status(const ProgressStatus&) override {}
};

} // namespace orvandel
