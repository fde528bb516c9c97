#pragma once
// The query component behind qry1: one statement text, one connection, and the
// rows of the last opened statement.
//
// The component belongs to the thread that uses it; only Cancel() may be called from another thread.

#include "dataaccess/errors.h"
#include "dataaccess/text_list.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace orvandel {

class OdbcEnvironment; // dataaccess/odbc.h

// Creates the data-access environment; the component calls it once, in its
// constructor. Tests hand in one that throws to exercise the start-up failure.
using EnvironmentFactory = std::function<std::shared_ptr<OdbcEnvironment>()>;
EnvironmentFactory DefaultEnvironmentFactory();

// One column of the current row: its text, read when the field was taken.
class Field {
public:
    explicit Field(QString value, bool unconvertible = false)
        : value_(std::move(value)), unconvertible_(unconvertible)
    {
    }
    QString AsString() const { return value_; }
    // True when the client library replaced characters of this cell it could
    // not convert (db-lib writes '?' for each): AsString() is then not the
    // server's text, and may equal another value's.
    bool Unconvertible() const { return unconvertible_; }

private:
    QString value_;
    bool unconvertible_ = false;
};

class AdoQuery : public QObject {
public:
    // Throws DataAccessError when the environment cannot be created.
    explicit AdoQuery(QObject* parent = nullptr);
    AdoQuery(EnvironmentFactory factory, QObject* parent);
    ~AdoQuery() override;

    // The statement as lines. Any change closes the component; the command
    // text is the lines, each followed by CR LF.
    const QStringList& Sql() const;
    void SqlClear();
    void SqlAdd(const QString& line);
    QString CommandText() const;

    // Setting the value it already has changes nothing. A different value is
    // only allowed while closed (DataAccessError otherwise) and drops the connection.
    QString ConnectionString() const;
    void SetConnectionString(const QString& value);

    // Connects when there is no connection yet, sends the command text and
    // keeps the first result that has a row set. Opening an open component does nothing.
    void Open();
    // Opens as Open does, also after this command was cancelled: what a
    // command reads back of the server's state once its batch has ended. The
    // command's cancel still holds for every other statement; only a cancel
    // asked while the read-back runs stops it. Its lines go once the client
    // library holds them, as ExecuteSql's do.
    void ReadBack();
    void Close();
    bool Active() const;
    void SetActive(bool active);

    void First();
    bool Eof() const;
    // Rows of the open statement; 0 when closed.
    std::size_t RecordCount() const;
    void Next();
    Field FieldByName(const QString& name) const;
    // Every row's value of one column at once, in row order, and the rows whose
    // value the client library could not convert whole (as Field's
    // Unconvertible), ascending. The cursor stays where it is. A one-column
    // row set's values are its cells, shared rather than copied.
    struct ColumnValues {
        TextList values;
        std::vector<qsizetype> unconvertible;
    };
    ColumnValues ValuesByName(const QString& name) const;

    // Runs the command text as a command that returns no rows, reading every
    // result to the end of the batch, under CommandTimeout(). Raises all
    // errors of the batch together; its informational messages are in Messages().
    void ExecSQL();

    // Runs the text as a command that returns no rows, reading every result
    // to the end of the batch, with this time-out in seconds (0: none). The
    // statement lines and CommandTimeout() are neither used nor changed.
    // onMessage hears every message and error of the batch as it arrives, in
    // the server's order. Throws DataAccessError when the batch was cut short
    // or had errors: how it ended, and its errors (each also heard by
    // onMessage in its place), for the words of the failure.
    void Execute(const QString& text, int timeoutSeconds, const MessageHandler& onMessage);
    // Runs the statement lines as Execute runs a text, sent from where they
    // lie: the command text is never built whole beside them. Once the
    // client library holds them the lines go (Sql() is then empty): a
    // batch of megabytes is not kept while it runs for hours.
    void ExecuteSql(int timeoutSeconds, const MessageHandler& onMessage);

    // Seconds; 30 by default, 0 means no limit. The time-out of Open and
    // ExecSQL: the listing's.
    int CommandTimeout() const;
    void SetCommandTimeout(int seconds);

    // A login started before this time ends by it at the latest, whatever
    // the data link's Connect Timeout: the driver's login cannot be
    // cancelled. One started later has the data link's own limit.
    void LimitLogins(std::chrono::steady_clock::time_point by);

    // A new command starts: a cancel asked for an earlier one is forgotten.
    // The front end calls it at the start of each command, before its first
    // statement, never between two statements of one command.
    void StartCommand();
    // Any thread: asks the server to stop the running statement. The request
    // holds until StartCommand: every later statement of the command is
    // cancelled before it is sent.
    void Cancel();
    // Any thread: cancels the running statement, a login under way included,
    // and every later one; the component is of no further use.
    void Abandon();

    bool Connected() const;
    // Informational messages of the last statement, in order, unless a
    // listener given to Execute heard them.
    const std::vector<DiagRecord>& Messages() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace orvandel
