#include "dataaccess/query.h"

#include "dataaccess/odbc.h"
#include "dataaccess/odbc_target.h"

#include <mutex>

namespace orvandel {

EnvironmentFactory DefaultEnvironmentFactory()
{
    return [] { return EnvironmentFactoryFor(FreeTdsDriverLibrary())(); };
}

struct AdoQuery::Impl {
    std::shared_ptr<OdbcEnvironment> environment;
    QStringList sql;
    QString connectionString;
    int commandTimeout = 30;
    std::unique_ptr<OdbcConnection> connection;

    bool active = false;
    odbc::RowSet rows;
    std::size_t row = 0;
    bool eof = true;
    std::vector<DiagRecord> messages;
    MessageHandler onMessage;

    // The statement that runs now, for Cancel from another thread; cleared
    // under the lock before the handle is freed.
    std::mutex runningMutex;
    SQLHSTMT running = SQL_NULL_HANDLE;
    const odbc::Api* runningApi = nullptr;

    odbc::BatchOutcome Run(const QString& text, bool keepFirstRowSet);
};

odbc::BatchOutcome AdoQuery::Impl::Run(const QString& text, bool keepFirstRowSet)
{
    if (connectionString.trimmed().isEmpty())
        throw DataAccessError(QStringLiteral("Missing Connection or ConnectionString"));
    messages.clear();
    if (!connection) {
        // The file is read again for every new connection, so an edit through
        // the data link editor counts from the next statement on.
        const OdbcTarget target = ResolveConnectionString(connectionString);
        connection = std::make_unique<OdbcConnection>(*environment, target);
    }
    const odbc::Api& api = connection->api();
    odbc::Stmt stmt = connection->NewStatement();
    odbc::Diagnostics setup(api);
    setup.Require(api.SetStmtAttrW(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(commandTimeout)), SQL_IS_UINTEGER),
                  SQL_HANDLE_STMT, stmt.get(), "SQLSetStmtAttr");

    struct Running {
        Impl& d;
        Running(Impl& impl, SQLHSTMT handle, const odbc::Api& api) : d(impl)
        {
            std::lock_guard lock(d.runningMutex);
            d.running = handle;
            d.runningApi = &api;
        }
        ~Running()
        {
            std::lock_guard lock(d.runningMutex);
            d.running = SQL_NULL_HANDLE;
            d.runningApi = nullptr;
        }
    };
    odbc::BatchOutcome outcome;
    {
        Running guard(*this, stmt.get(), api);
        outcome = odbc::RunBatch(api, connection->handle(), stmt.get(), text, keepFirstRowSet, onMessage);
    }
    stmt.reset();
    messages = outcome.messages;
    if (!outcome.errors.empty()) {
        // A connection the driver has given up on is of no further use; the
        // next statement connects again.
        if (outcome.connectionLost || connection->Dead())
            connection.reset();
        throw DataAccessError(odbc::JoinMessages(outcome.errors), outcome.errors);
    }
    return outcome;
}

AdoQuery::AdoQuery(QObject* parent) : AdoQuery(DefaultEnvironmentFactory(), parent) {}

AdoQuery::AdoQuery(EnvironmentFactory factory, QObject* parent) : QObject(parent), d_(std::make_unique<Impl>())
{
    d_->environment = factory();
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
    d_->connection.reset();
}

void AdoQuery::Open()
{
    if (d_->active)
        return;
    odbc::BatchOutcome outcome = d_->Run(CommandText(), true);
    if (!outcome.firstRowSet)
        throw DataAccessError(QStringLiteral("CommandText does not return a result set"));
    d_->rows = std::move(*outcome.firstRowSet);
    d_->active = true;
    First();
}

void AdoQuery::Close()
{
    d_->active = false;
    d_->rows = {};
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
    d_->eof = d_->rows.rowCount() == 0;
}

bool AdoQuery::Eof() const { return !d_->active || d_->eof; }

void AdoQuery::Next()
{
    if (!d_->active)
        throw DataAccessError(QStringLiteral("Cannot perform this operation on a closed query"));
    // As a data set does: Next on the last row sets Eof and stays on that row.
    if (d_->row + 1 < d_->rows.rowCount())
        ++d_->row;
    else
        d_->eof = true;
}

Field AdoQuery::FieldByName(const QString& name) const
{
    if (!d_->active)
        throw DataAccessError(QStringLiteral("Cannot perform this operation on a closed query"));
    const QStringList& columns = d_->rows.columns;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        if (columns.at(c).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (d_->rows.rowCount() == 0)
            return Field(QString());
        return Field(d_->rows.cells[d_->row * static_cast<std::size_t>(columns.size()) + static_cast<std::size_t>(c)]);
    }
    throw DataAccessError(QStringLiteral("Field '%1' not found").arg(name));
}

void AdoQuery::ExecSQL()
{
    d_->Run(CommandText(), false);
}

int AdoQuery::CommandTimeout() const { return d_->commandTimeout; }

void AdoQuery::SetCommandTimeout(int seconds)
{
    if (seconds < 0)
        throw DataAccessError(QStringLiteral("CommandTimeout cannot be negative"));
    d_->commandTimeout = seconds;
}

void AdoQuery::Cancel()
{
    std::lock_guard lock(d_->runningMutex);
    if (d_->running != SQL_NULL_HANDLE)
        d_->runningApi->Cancel(d_->running);
}

bool AdoQuery::Connected() const { return d_->connection != nullptr; }

const std::vector<DiagRecord>& AdoQuery::Messages() const { return d_->messages; }

void AdoQuery::SetMessageHandler(MessageHandler handler) { d_->onMessage = std::move(handler); }

} // namespace orvandel
