#pragma once
// ODBC handles, their owners, and the diagnostics of every call.
//
// The layer does not link an ODBC library: it loads one at run time, on the
// first connection that needs it, into a table of entry points. Here the SQL
// Server providers go through db-lib (dblib.h); where ODBC serves them (on
// Windows) the library is the FreeTDS driver itself. Provider MSDASQL loads
// the driver its DSN= or DRIVER= names in odbc.ini and odbcinst.ini
// (OdbcDriverLibrary) and calls it directly too, with the data link's ODBC
// string: unixODBC's driver manager (2.3.11) answers SQLMoreResults with
// SQL_NO_DATA on its own once SQLExecDirect has returned SQL_ERROR, so a batch
// whose first statement fails would look finished, and freeing the statement
// would make the driver cancel the rest; the driver, called directly, reads on
// to the end. Only on Windows does MSDASQL go through the driver manager.
//
// Threading: an environment, its connections and statements belong to the
// thread that uses them; only Api::Cancel may be called from another thread.

#include "dataaccess/batch_result.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"

#include <sql.h>
#include <sqlext.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvandel {

namespace odbc {

// The entry points the layer uses, all taken from one library.
struct Api {
    SQLRETURN(SQL_API* AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN(SQL_API* FreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN(SQL_API* SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* SetConnectAttrW)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* GetConnectAttrW)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
    SQLRETURN(SQL_API* DriverConnectW)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                       SQLSMALLINT*, SQLUSMALLINT) = nullptr;
    SQLRETURN(SQL_API* Disconnect)(SQLHDBC) = nullptr;
    SQLRETURN(SQL_API* SetStmtAttrW)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* ExecDirectW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* NumResultCols)(SQLHSTMT, SQLSMALLINT*) = nullptr;
    SQLRETURN(SQL_API* DescribeColW)(SQLHSTMT, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                                     SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) = nullptr;
    SQLRETURN(SQL_API* Fetch)(SQLHSTMT) = nullptr;
    SQLRETURN(SQL_API* GetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN(SQL_API* MoreResults)(SQLHSTMT) = nullptr;
    SQLRETURN(SQL_API* Cancel)(SQLHSTMT) = nullptr;
    SQLRETURN(SQL_API* GetDiagRecW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                    SQLSMALLINT, SQLSMALLINT*) = nullptr;
    SQLRETURN(SQL_API* GetDiagFieldW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                                      SQLSMALLINT*) = nullptr;
    // The library is FreeTDS's driver, which ranks a call's records (DriverRank).
    bool ranksRecords = false;
};

// A loaded driver or driver manager with its entry points.
class Library {
public:
    // Loads the library (once per path for the life of the process) and all its
    // entry points. Throws DataAccessError carrying the system's message.
    static std::shared_ptr<const Library> Load(const QString& path);

    const Api& api() const { return api_; }
    const QString& path() const { return path_; }

private:
    Library() = default;
    QString path_;
    Api api_;
};

// The driver manager, for targets that go through it: unixODBC's, or Windows' own.
#ifdef _WIN32
inline constexpr const char* kDriverManagerLibrary = "odbc32.dll";
#else
inline constexpr const char* kDriverManagerLibrary = "libodbc.so.2";
#endif

// Frees one handle of its type; a connection is disconnected first.
template <SQLSMALLINT Type>
struct FreeHandle {
    const Api* api = nullptr;
    void operator()(void* handle) const noexcept
    {
        if (!api || !handle)
            return;
        if constexpr (Type == SQL_HANDLE_DBC)
            api->Disconnect(handle);
        api->FreeHandle(Type, handle);
    }
};

using Env = std::unique_ptr<void, FreeHandle<SQL_HANDLE_ENV>>;
using Dbc = std::unique_ptr<void, FreeHandle<SQL_HANDLE_DBC>>;
using Stmt = std::unique_ptr<void, FreeHandle<SQL_HANDLE_STMT>>;

// SQL Server's fields of a diagnostic record. FreeTDS 1.3's driver has no
// severity field; it answers the message state with the class, and answers
// numeric fields only when given their size.
inline constexpr SQLSMALLINT kDiagSsMsgState = -1150;
inline constexpr SQLSMALLINT kDiagSsSeverity = -1151;
inline constexpr SQLSMALLINT kDiagSsLine = -1154;

// "[unixODBC][FreeTDS][SQL Server]Login failed" -> "Login failed". Stops after
// "[SQL Server]": what follows is the server's own text, brackets and all.
QString StripVendorPrefixes(const QString& message);

// Severity 10 and below, or, where the driver gives no severity, an SQLSTATE
// of class 01 (which is how drivers mark the server's informational messages).
bool IsInformational(const DiagRecord& record);

// FreeTDS's driver hands the records of one call back ranked, as ODBC asks:
// by row, then by what it keeps as the message state, which is the class, the
// highest first, with a selection sort that swaps, so that records of equal
// class change places too. Which record moves where depends only on where
// each rank stood, so the order can be undone, supposing the server sent a
// call's records by rising class (a statement's progress before its failure)
// and the driver's own records (row 0) last. A call holds one statement's
// records when statements end with DONE, as a real server ends them.
struct DriverRank {
    int row = 0;      // SQL_DIAG_ROW_NUMBER; 0 for the driver's own records
    int rank = 0;     // the driver's message state: the class, 0 where it has none
    qint32 native = 0;
    QString sqlState;
};
// For each place of the driver's order, the place it came from.
std::vector<std::size_t> DriverRankOrder(const std::vector<DriverRank>& ranks);
// Puts records (as the driver handed them back, ranks alike) in the server's
// order; false, leaving them as they are, where the driver's ranking cannot
// have made that order from the supposed one.
bool UndoDriverRanking(std::vector<DiagRecord>& records, std::vector<DriverRank> ranks);

// Every diagnostic record the handle holds after a call, in order; a record
// repeated back to back, state and line included, is kept once. inServerOrder:
// a driver's ranking of the records is undone (DriverRank).
std::vector<DiagRecord> ReadDiagnostics(const Api& api, SQLSMALLINT type, SQLHANDLE handle,
                                        bool inServerOrder = false);

// The one checker every ODBC call goes through. Each record is marked an
// error or information once, here. With a listener, every record goes to it
// in the order it came and none is kept (a statement's stream); without one,
// the records are kept, errors apart from information (a login, a set-up call).
class Diagnostics {
public:
    explicit Diagnostics(const Api& api, MessageHandler onMessage = {}) : api_(&api), onMessage_(std::move(onMessage)) {}

    SQLRETURN Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle);
    // As Check, and throws when the call failed: for calls after which nothing can go on.
    void Require(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* call);

    // Kept only without a listener.
    const std::vector<DiagRecord>& errors() const { return errors_; }
    const std::vector<DiagRecord>& messages() const { return messages_; }
    // The records of the last checked call only.
    const std::vector<DiagRecord>& last() const { return last_; }
    // Whether an error came, the connection was reported lost (SQLSTATE 08),
    // and, with a listener, the driver's word for a cancel or a time-out.
    bool anyError() const { return anyError_; }
    bool lostConnection() const { return lost_; }
    Ending ending() const { return ending_; }

private:
    const Api* api_;
    MessageHandler onMessage_;
    bool anyError_ = false;
    bool lost_ = false;
    Ending ending_ = Ending::Completed;
    std::vector<DiagRecord> errors_;
    std::vector<DiagRecord> messages_;
    std::vector<DiagRecord> last_;
};


using RowSet = orvandel::RowSet;
using BatchOutcome = orvandel::BatchOutcome;

// Sends the text on the statement and reads every result to the end of the
// batch: row sets (the first one kept when asked, the others read past), row
// counts, messages and errors, also after a statement of the batch failed. Stops
// early only where the driver has already ended the batch: a time-out, a
// cancel, a lost connection.
// onMessage sees each message and error as soon as it is read, in order.
BatchOutcome RunBatch(const Api& api, SQLHDBC dbc, SQLHSTMT stmt, const QString& text, bool keepFirstRowSet,
                      const MessageHandler& onMessage = {});

// The driver's own view of the connection.
bool ConnectionDead(const Api& api, SQLHDBC dbc);

} // namespace odbc

// The data-access environment: the FreeTDS driver's entry points and an ODBC 3
// environment handle, plus, on first use, the same for another library a
// target names (an MSDASQL data link's driver; Windows' driver manager).
class OdbcEnvironment {
public:
    // Loads nothing: each library is loaded on the first connection that needs it.
    OdbcEnvironment();
    // Loads the driver library at once. Throws DataAccessError with the
    // system's message when the library or the environment cannot be had.
    explicit OdbcEnvironment(const QString& driverLibrary);
    ~OdbcEnvironment();
    OdbcEnvironment(const OdbcEnvironment&) = delete;
    OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;

    struct Backend {
        std::shared_ptr<const odbc::Library> library;
        odbc::Env env;
    };
    // The backend a target connects through, created on first use. Throws
    // DataAccessError when the library cannot be found, loaded or used; for an
    // MSDASQL target its one record says so with what the data link names.
    const Backend& For(const OdbcTarget& target);

private:
    QString driverLibrary_; // for Via::Driver targets that name none; empty: FreeTdsDriverLibrary()
    std::vector<std::unique_ptr<Backend>> backends_;
};

// An open connection of one backend.
class OdbcConnection {
public:
    // Connects with the target's login time-out. Throws DataAccessError with all
    // the driver's records and nothing of the password; DataLinkError, before
    // anything is sent, when a certificate check the target needs cannot be
    // set up (tls_config.h).
    OdbcConnection(OdbcEnvironment& environment, const OdbcTarget& target);

    const odbc::Api& api() const { return *api_; }
    SQLHDBC handle() const { return dbc_.get(); }
    odbc::Stmt NewStatement() const;
    // The driver's own view, asked after a failure.
    bool Dead() const;

private:
    const odbc::Api* api_;
    odbc::Dbc dbc_;
};

// The component's EnvironmentFactory (dataaccess/query.h) for a given driver
// library; DefaultEnvironmentFactory() is this one for FreeTdsDriverLibrary().
// A failure surfaces as the start-up error "Error creating object.  Please
// verify that the Microsoft Data Access Components 2.1 (or later) have been
// properly installed", with the system's text in its one record.
std::function<std::shared_ptr<OdbcEnvironment>()> EnvironmentFactoryFor(const QString& driverLibrary);

} // namespace orvandel
