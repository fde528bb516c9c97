#include "dataaccess/query.h"

#include "dataaccess/command_text.h"
#include "dataaccess/dblib.h"
#include "dataaccess/odbc.h"
#include "dataaccess/odbc_target.h"
#include "dataaccess/tls_config.h"

#include <atomic>
#include <optional>
#include <mutex>

namespace orvandel {

EnvironmentFactory DefaultEnvironmentFactory()
{
    // Nothing is loaded at start: each client library comes with the first
    // connection that needs it.
    return [] { return std::make_shared<OdbcEnvironment>(); };
}

namespace {

// One open connection, whichever client library holds it.
class ServerConnection {
public:
    virtual ~ServerConnection() = default;
    // storage: an emptied row set whose memory the new rows may reuse.
    virtual BatchOutcome Run(const CommandText& text, bool keepFirstRowSet, int timeoutSeconds,
                             const MessageHandler& onMessage, const std::atomic<bool>& cancel, RowSet storage) = 0;
    // Any thread, while Run runs.
    virtual void Cancel() = 0;
};

class DblibServer final : public ServerConnection {
public:
    DblibServer(const OdbcTarget& target, const std::atomic<bool>& cancel) : connection_(target, cancel) {}
    BatchOutcome Run(const CommandText& text, bool keepFirstRowSet, int timeoutSeconds, const MessageHandler& onMessage,
                     const std::atomic<bool>& cancel, RowSet storage) override
    {
        return connection_.Run(text, keepFirstRowSet, timeoutSeconds, onMessage, cancel, std::move(storage));
    }
    // The flag the connection watches is the request itself; the nudge makes
    // it look now.
    void Cancel() override { connection_.Nudge(); }

private:
    DblibConnection connection_;
};

class OdbcServer final : public ServerConnection {
public:
    OdbcServer(OdbcEnvironment& environment, const OdbcTarget& target) : connection_(environment, target) {}

    BatchOutcome Run(const CommandText& text, bool keepFirstRowSet, int timeoutSeconds, const MessageHandler& onMessage,
                     const std::atomic<bool>& cancel, RowSet) override
    {
        const odbc::Api& api = connection_.api();
        odbc::Stmt stmt = connection_.NewStatement();
        odbc::Diagnostics setup(api);
        setup.Require(api.SetStmtAttrW(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)),
                                       SQL_IS_UINTEGER),
                      SQL_HANDLE_STMT, stmt.get(), "SQLSetStmtAttr");
        {
            std::lock_guard lock(mutex_);
            running_ = stmt.get();
            cancelSent_ = false;
        }
        struct Clear {
            OdbcServer& s;
            ~Clear()
            {
                std::lock_guard lock(s.mutex_);
                s.running_ = SQL_NULL_HANDLE;
            }
        };
        BatchOutcome outcome;
        {
            const Clear clear{*this};
            // A cancel that came between the check and the statement's start.
            if (cancel.load()) {
                std::lock_guard lock(mutex_);
                api.Cancel(stmt.get());
                cancelSent_ = true;
            }
            // The driver takes the text whole, as UTF-16.
            const QString whole = text.Joined();
            text.Sent();
            outcome = odbc::RunBatch(api, connection_.handle(), stmt.get(), whole, keepFirstRowSet, onMessage);
        }
        // FreeTDS's driver finishes a cancel that lands between two of its
        // calls there and then: the next call says no more results, with no
        // HY008 to tell it from the batch's end.
        bool sent = false;
        {
            std::lock_guard lock(mutex_);
            sent = cancelSent_;
        }
        if (outcome.ending == BatchOutcome::Ending::Completed && sent && cancel.load())
            outcome.ending = BatchOutcome::Ending::Cancelled;
        stmt.reset();
        // The driver reports its own query time-out as a cancel (HY008): it
        // is one only when the user asked for it.
        if (outcome.ending == BatchOutcome::Ending::Cancelled && !cancel.load() && timeoutSeconds > 0)
            outcome.ending = BatchOutcome::Ending::TimedOut;
        if (outcome.anyError && connection_.Dead()) {
            outcome.connectionLost = true;
            if (outcome.ending == BatchOutcome::Ending::Completed)
                outcome.ending = BatchOutcome::Ending::ConnectionLost;
        }
        return outcome;
    }

    void Cancel() override
    {
        // The statement is freed only after running_ is cleared under the lock.
        std::lock_guard lock(mutex_);
        if (running_ != SQL_NULL_HANDLE) {
            connection_.api().Cancel(running_);
            cancelSent_ = true;
        }
    }

private:
    OdbcConnection connection_;
    std::mutex mutex_;
    SQLHSTMT running_ = SQL_NULL_HANDLE;
    bool cancelSent_ = false; // to the statement under way, under mutex_
};

[[noreturn]] void ThrowCancelledBeforeSending()
{
    FailureKind kind;
    kind.ending = Ending::Cancelled;
    kind.beforeSending = true;
    throw DataAccessError(QStringLiteral("The statement was cancelled before it was sent."), {}, kind);
}

// The batch's errors, and how it ended; the words for the user are made
// where the command is worded.
[[noreturn]] void ThrowFailure(const BatchOutcome& outcome, std::vector<DiagRecord> errors, int timeoutSeconds)
{
    QString text = JoinMessages(errors);
    if (text.isEmpty()) {
        switch (outcome.ending) {
        case Ending::Cancelled:
            text = QStringLiteral("The statement was cancelled.");
            break;
        case Ending::TimedOut:
            text = QStringLiteral("The statement did not end within %1 seconds.").arg(timeoutSeconds);
            break;
        case Ending::ConnectionLost:
            text = QStringLiteral("The connection to the server was lost.");
            break;
        case Ending::ProtocolError:
            text = QStringLiteral("The server's reply could not be read; the connection was dropped.");
            break;
        case Ending::Completed:
            break;
        }
    }
    FailureKind kind;
    kind.ending = outcome.ending;
    kind.timeoutSeconds = timeoutSeconds;
    throw DataAccessError(text, std::move(errors), kind);
}

} // namespace

struct AdoQuery::Impl {
    std::shared_ptr<OdbcEnvironment> environment;
    QStringList sql;
    QString connectionString;
    int commandTimeout = 30;
    std::optional<std::chrono::steady_clock::time_point> loginsBy;

    // Cancel() may run on any thread while the statement's thread reads and
    // replaces the connection.
    std::mutex connectionMutex;
    std::shared_ptr<ServerConnection> connection;
    // Where the first connection of this connection string went. A run keeps
    // to that server: after a drop it connects there again, whatever the
    // data link file names by then.
    std::optional<OdbcTarget> target;
    // The user's request to stop, remembered until the next command starts.
    std::atomic<bool> cancelRequested{false};
    // Abandon: every statement from now on is cancelled.
    std::atomic<bool> abandoned{false};
    // A cancel asked while a read-back runs; reset when one starts.
    std::atomic<bool> readBackCancel{false};

    bool active = false;
    RowSet rows;
    std::size_t rowCount = 0; // of rows, asked on every Next
    std::size_t row = 0;
    bool eof = true;
    // The column FieldByName found last: the window asks for the same one on every row.
    mutable qsizetype lastColumn = -1;
    mutable QString lastColumnName;
    std::vector<DiagRecord> messages;

    // readBack: runs after the command's cancel, watching only readBackCancel.
    BatchOutcome Run(const orvandel::CommandText& text, bool keepFirstRowSet, int timeoutSeconds,
                     const MessageHandler& onMessage, bool readBack = false);
    void OpenRows(bool readBack);
    // The open row set's column of that name, found as FieldByName finds it;
    // throws DataAccessError when there is none.
    qsizetype ColumnIndex(const QString& name) const;
    // cancel: the flag that stops the login, if one is made.
    std::shared_ptr<ServerConnection> Connect(const std::atomic<bool>& cancel);
    void Drop()
    {
        std::lock_guard lock(connectionMutex);
        connection.reset();
    }
};

std::shared_ptr<ServerConnection> AdoQuery::Impl::Connect(const std::atomic<bool>& cancel)
{
    {
        std::lock_guard lock(connectionMutex);
        if (connection)
            return connection;
    }
    // The file is read until a connection has been made; from then on the
    // run's server is the one it named.
    const OdbcTarget resolved = target ? *target : ResolveConnectionString(connectionString);
    std::shared_ptr<ServerConnection> made;
    if (resolved.via == OdbcTarget::Via::DbLib)
        made = std::make_shared<DblibServer>(resolved, cancel);
    else {
        // The driver's login cannot be interrupted: a cancel asked while it
        // ran is the reason it ended, whatever the driver says, and nothing was sent.
        OdbcTarget login = resolved;
        if (loginsBy) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(*loginsBy - std::chrono::steady_clock::now());
            if (left.count() > 0 && (login.loginTimeoutSeconds <= 0 || left.count() < login.loginTimeoutSeconds))
                login.loginTimeoutSeconds = int(left.count());
        }
        try {
            made = std::make_shared<OdbcServer>(*environment, login);
        } catch (const DataAccessError&) {
            if (cancel.load())
                ThrowCancelledBeforeSending();
            throw;
        }
    }
    std::lock_guard lock(connectionMutex);
    if (!target)
        target = resolved;
    connection = made;
    return made;
}

BatchOutcome AdoQuery::Impl::Run(const orvandel::CommandText& text, bool keepFirstRowSet, int timeoutSeconds,
                                 const MessageHandler& onMessage, bool readBack)
{
    if (connectionString.trimmed().isEmpty())
        throw DataAccessError(QStringLiteral("Missing Connection or ConnectionString"));
    messages.clear();
    if (abandoned.load())
        cancelRequested.store(true);
    if (readBack)
        readBackCancel.store(abandoned.load());
    const std::atomic<bool>& cancel = readBack ? readBackCancel : cancelRequested;
    // A read-back after a connection the cancel cost logs in again.
    const std::shared_ptr<ServerConnection> server = Connect(cancel);
    // Once the user has cancelled, nothing is sent.
    if (cancel.load())
        ThrowCancelledBeforeSending();
    // The errors are the failure's words; each also reaches the listener in
    // its place, which is where a command reads it.
    std::vector<DiagRecord> errors;
    const MessageHandler listen = [&](const DiagRecord& r) {
        if (r.error)
            errors.push_back(r);
        else if (!onMessage)
            messages.push_back(r);
        if (onMessage)
            onMessage(r);
    };
    // The last listing's memory serves the next one: 32,767 names need no
    // growing array again.
    BatchOutcome outcome = server->Run(text, keepFirstRowSet, timeoutSeconds, listen, cancel,
                                       keepFirstRowSet ? std::move(rows) : RowSet{});
    if (outcome.connectionLost)
        Drop();
    if (outcome.ending != BatchOutcome::Ending::Completed || outcome.anyError)
        ThrowFailure(outcome, std::move(errors), timeoutSeconds);
    return outcome;
}

AdoQuery::AdoQuery(QObject* parent) : AdoQuery(DefaultEnvironmentFactory(), parent) {}

AdoQuery::AdoQuery(EnvironmentFactory factory, QObject* parent) : QObject(parent), d_(std::make_unique<Impl>())
{
    d_->environment = factory();
    // What a killed run left of its private FreeTDS configuration goes at the
    // start; nothing is made before a connection needs it.
    FreeTdsTlsConfig::Process().Prepare();
    if (!d_->environment)
        throw DataAccessError(QStringLiteral("Error creating object.  Please verify that the Microsoft Data Access "
                                             "Components 2.1 (or later) have been properly installed"));
}

AdoQuery::~AdoQuery() = default;

const QStringList& AdoQuery::Sql() const { return d_->sql; }

void AdoQuery::SqlClear()
{
    Close();
    d_->sql.clear();
}

void AdoQuery::SqlAdd(const QString& line)
{
    Close();
    d_->sql.append(line);
}

QString AdoQuery::CommandText() const
{
    QString text;
    for (const QString& line : d_->sql)
        text += line + QStringLiteral("\r\n");
    return text;
}

QString AdoQuery::ConnectionString() const { return d_->connectionString; }

void AdoQuery::SetConnectionString(const QString& value)
{
    if (value == d_->connectionString)
        return;
    if (d_->active)
        throw DataAccessError(QStringLiteral("Cannot change the connection string of an open query"));
    d_->connectionString = value;
    d_->Drop();
    d_->target.reset();
}

void AdoQuery::Open()
{
    if (!d_->active)
        d_->OpenRows(false);
}

void AdoQuery::ReadBack()
{
    if (!d_->active)
        d_->OpenRows(true);
}

void AdoQuery::Impl::OpenRows(bool readBack)
{
    orvandel::CommandText text = LinesText(sql);
    // A read-back's query names every checked database: it need not stay
    // while its rows come.
    if (readBack)
        text.OnSent([this] { sql.clear(); });
    odbc::BatchOutcome outcome = Run(text, true, commandTimeout, {}, readBack);
    if (!outcome.firstRowSet)
        throw DataAccessError(QStringLiteral("CommandText does not return a result set"));
    rows = std::move(*outcome.firstRowSet);
    rowCount = rows.rowCount();
    active = true;
    row = 0;
    eof = rowCount == 0;
}

void AdoQuery::Close()
{
    d_->active = false;
    // The rows go; the room they took stays for the next listing.
    d_->rows.Clear();
    d_->rowCount = 0;
    d_->row = 0;
    d_->eof = true;
}

bool AdoQuery::Active() const { return d_->active; }

void AdoQuery::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void AdoQuery::First()
{
    d_->row = 0;
    d_->eof = d_->rowCount == 0;
}

std::size_t AdoQuery::RecordCount() const { return d_->active ? d_->rowCount : 0; }

bool AdoQuery::Eof() const { return !d_->active || d_->eof; }

void AdoQuery::Next()
{
    if (!d_->active)
        throw DataAccessError(QStringLiteral("Cannot perform this operation on a closed query"));
    // As a data set does: Next on the last row sets Eof and stays on that row.
    if (d_->row + 1 < d_->rowCount)
        ++d_->row;
    else
        d_->eof = true;
}

qsizetype AdoQuery::Impl::ColumnIndex(const QString& name) const
{
    const QStringList& columns = rows.columns;
    qsizetype column = -1;
    // The same literal on every row: its data is the same, no need to compare.
    if (lastColumn >= 0 && (name.constData() == lastColumnName.constData() || name == lastColumnName)) {
        column = lastColumn;
    } else {
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (columns.at(c).compare(name, Qt::CaseInsensitive) == 0) {
                column = c;
                break;
            }
        }
        if (column < 0)
            throw DataAccessError(QStringLiteral("Field '%1' not found").arg(name));
        lastColumn = column;
        lastColumnName = name;
    }
    return column;
}

Field AdoQuery::FieldByName(const QString& name) const
{
    if (!d_->active)
        throw DataAccessError(QStringLiteral("Cannot perform this operation on a closed query"));
    const QStringList& columns = d_->rows.columns;
    const qsizetype column = d_->ColumnIndex(name);
    if (d_->rowCount == 0)
        return Field(QString());
    const std::size_t width = static_cast<std::size_t>(columns.size());
    const std::size_t cell = d_->row * width + static_cast<std::size_t>(column);
    return Field(d_->rows.Cell(cell), d_->rows.Unconvertible(cell));
}

AdoQuery::ColumnValues AdoQuery::ValuesByName(const QString& name) const
{
    if (!d_->active)
        throw DataAccessError(QStringLiteral("Cannot perform this operation on a closed query"));
    const qsizetype column = d_->ColumnIndex(name);
    return {d_->rows.Column(column), d_->rows.UnconvertibleRows(column)};
}

void AdoQuery::ExecSQL()
{
    d_->Run(LinesText(d_->sql), false, d_->commandTimeout, {});
}

void AdoQuery::Execute(const QString& text, int timeoutSeconds, const MessageHandler& onMessage)
{
    if (timeoutSeconds < 0)
        throw DataAccessError(QStringLiteral("CommandTimeout cannot be negative"));
    d_->Run(orvandel::CommandText(text), false, timeoutSeconds, onMessage);
}

void AdoQuery::ExecuteSql(int timeoutSeconds, const MessageHandler& onMessage)
{
    if (timeoutSeconds < 0)
        throw DataAccessError(QStringLiteral("CommandTimeout cannot be negative"));
    orvandel::CommandText text = LinesText(d_->sql);
    text.OnSent([this] { d_->sql.clear(); });
    d_->Run(text, false, timeoutSeconds, onMessage);
}

int AdoQuery::CommandTimeout() const { return d_->commandTimeout; }

void AdoQuery::SetCommandTimeout(int seconds)
{
    if (seconds < 0)
        throw DataAccessError(QStringLiteral("CommandTimeout cannot be negative"));
    d_->commandTimeout = seconds;
}

void AdoQuery::LimitLogins(std::chrono::steady_clock::time_point by)
{
    d_->loginsBy = by;
}

void AdoQuery::StartCommand()
{
    d_->cancelRequested.store(false);
    // Read after the reset, and Abandon sets the two the other way round:
    // an abandon that comes meanwhile is never lost.
    if (d_->abandoned.load())
        d_->cancelRequested.store(true);
}

void AdoQuery::Cancel()
{
    d_->cancelRequested.store(true);
    d_->readBackCancel.store(true);
    std::shared_ptr<ServerConnection> server;
    {
        std::lock_guard lock(d_->connectionMutex);
        server = d_->connection;
    }
    if (server)
        server->Cancel();
}

void AdoQuery::Abandon()
{
    d_->abandoned.store(true);
    Cancel();
}

bool AdoQuery::Connected() const
{
    std::lock_guard lock(d_->connectionMutex);
    return d_->connection != nullptr;
}

const std::vector<DiagRecord>& AdoQuery::Messages() const { return d_->messages; }

} // namespace orvandel
