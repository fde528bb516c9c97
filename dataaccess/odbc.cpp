#include "dataaccess/odbc.h"

#include "dataaccess/tls_config.h"

#ifdef _WIN32
#define NOMINMAX // std::min and std::max below
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace orvandel {
namespace odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the layer hands QString's UTF-16 to the W entry points");

namespace {

SQLWCHAR* Wide(const QString& text)
{
    // The W entry points take non-const pointers but never write through the input ones.
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.utf16()));
}

// Unit for unit: QString::fromUtf16 would take a leading U+FEFF or U+FFFE
// for a byte-order mark, drop it and, for U+FFFE, swap the rest.
QString FromWide(const SQLWCHAR* text, qsizetype length)
{
    return QString(reinterpret_cast<const QChar*>(text), length);
}

// The loader's last failure, in the system's words.
QString LoaderError()
{
#ifdef _WIN32
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, GetLastError(), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const QString text = QString::fromWCharArray(buffer ? buffer : L"").trimmed();
    LocalFree(buffer);
    return text;
#else
    const char* why = dlerror();
    return QString::fromLocal8Bit(why ? why : "not found");
#endif
}

// A library without one of the entry points the layer calls.
class MissingEntryPoint : public DataAccessError {
public:
    MissingEntryPoint(const QString& text, const char* name) : DataAccessError(text), name_(name) {}
    const char* name() const { return name_; }

private:
    const char* name_;
};

template <typename F>
void Resolve(void* handle, const QString& path, F& slot, const char* name)
{
#ifdef _WIN32
    void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
    const QString why = symbol ? QString() : LoaderError();
#else
    dlerror();
    void* symbol = dlsym(handle, name);
    QString why = symbol ? QString() : LoaderError();
    // dlsym also searches the libraries this one depends on: a driver linked
    // against the driver manager would hand out the driver manager's entry
    // points, which take none of the driver's handles.
    link_map* map = nullptr;
    Dl_info info{};
    if (symbol && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && dladdr(symbol, &info) && info.dli_fname
        && map->l_name && std::strcmp(info.dli_fname, map->l_name) != 0) {
        why = QStringLiteral("the one found is %1's").arg(QString::fromLocal8Bit(info.dli_fname));
        symbol = nullptr;
    }
#endif
    if (!symbol)
        throw MissingEntryPoint(QStringLiteral("%1 has no entry point %2: %3").arg(path, QLatin1String(name), why), name);
    slot = reinterpret_cast<F>(symbol);
}

// A failure after which the driver has already ended the batch: reading on
// would only repeat the error (a lost connection, a time-out or a cancel that
// the driver has seen through, a statement it no longer considers running).
bool EndsBatch(const std::vector<DiagRecord>& records)
{
    for (const DiagRecord& r : records) {
        if (r.sqlState.startsWith(QLatin1String("08")) || r.sqlState == QLatin1String("HYT00")
            || r.sqlState == QLatin1String("HYT01") || r.sqlState == QLatin1String("HY008")
            || r.sqlState == QLatin1String("HY010"))
            return true;
    }
    return false;
}

constexpr const char* kTruncated = "01004";

// FreeTDS numbers its own messages from 20000; the server's are below.
bool IsLibraryRecord(const DiagRecord& r) { return r.nativeError >= 20000; }

} // namespace

std::shared_ptr<const Library> Library::Load(const QString& path)
{
    // Loaded once and never unloaded: FreeTDS keeps process-wide state (its
    // TLS library, iconv descriptors) that does not survive dlclose.
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<const Library>> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(path); it != loaded.end())
        return it->second;

    // Windows: the system's driver manager or its SQL Server driver, by the
    // same function table (odbc_target.cpp names them).
#ifdef _WIN32
    void* handle = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.utf16()));
#else
    void* handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!handle)
        throw DataAccessError(QStringLiteral("Cannot load %1: %2").arg(path, LoaderError()));
    std::shared_ptr<Library> library(new Library);
    library->path_ = path;
    Api& a = library->api_;
    Resolve(handle, path, a.AllocHandle, "SQLAllocHandle");
    Resolve(handle, path, a.FreeHandle, "SQLFreeHandle");
    Resolve(handle, path, a.SetEnvAttr, "SQLSetEnvAttr");
    Resolve(handle, path, a.SetConnectAttrW, "SQLSetConnectAttrW");
    Resolve(handle, path, a.GetConnectAttrW, "SQLGetConnectAttrW");
    Resolve(handle, path, a.DriverConnectW, "SQLDriverConnectW");
    Resolve(handle, path, a.Disconnect, "SQLDisconnect");
    Resolve(handle, path, a.SetStmtAttrW, "SQLSetStmtAttrW");
    Resolve(handle, path, a.ExecDirectW, "SQLExecDirectW");
    Resolve(handle, path, a.NumResultCols, "SQLNumResultCols");
    Resolve(handle, path, a.DescribeColW, "SQLDescribeColW");
    Resolve(handle, path, a.Fetch, "SQLFetch");
    Resolve(handle, path, a.GetData, "SQLGetData");
    Resolve(handle, path, a.MoreResults, "SQLMoreResults");
    Resolve(handle, path, a.Cancel, "SQLCancel");
    Resolve(handle, path, a.GetDiagRecW, "SQLGetDiagRecW");
    Resolve(handle, path, a.GetDiagFieldW, "SQLGetDiagFieldW");
    // FreeTDS's driver, called directly, ranks each call's records (see DriverRank).
    a.ranksRecords = QFileInfo(path).fileName().startsWith(QLatin1String("libtdsodbc"));
    loaded.emplace(path, library);
    return library;
}

QString StripVendorPrefixes(const QString& message)
{
    qsizetype at = 0;
    while (at < message.size() && message.at(at) == QLatin1Char('[')) {
        const qsizetype close = message.indexOf(QLatin1Char(']'), at);
        if (close < 0)
            break;
        const bool server = QStringView(message).mid(at + 1, close - at - 1) == QLatin1String("SQL Server");
        at = close + 1;
        if (server)
            break;
    }
    return message.mid(at);
}

bool IsInformational(const DiagRecord& record)
{
    if (record.severity > 0)
        return record.severity <= 10;
    return record.sqlState.startsWith(QLatin1String("01"));
}

std::vector<std::size_t> DriverRankOrder(const std::vector<DriverRank>& ranks)
{
    // The driver's own selection sort, on indexes: by row, a transaction's
    // error of class 10 and above at once, then the higher class; a swap
    // puts each pick in place.
    const auto transaction = [](const DriverRank& r) {
        switch (r.native) {
        case 1205: case 1211: case 2625: case 3309: case 7112: case 266: case 277:
        case 611: case 628: case 3902: case 3903: case 3906: case 3908: case 6401:
            return true;
        default:
            return r.sqlState == QLatin1String("25000") || r.sqlState == QLatin1String("S1012")
                || r.sqlState == QLatin1String("08007");
        }
    };
    std::vector<std::size_t> order(ranks.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (std::size_t settled = 0; settled < order.size(); ++settled) {
        std::size_t best = settled;
        for (std::size_t current = settled; current < order.size(); ++current) {
            const DriverRank& b = ranks[order[best]];
            const DriverRank& c = ranks[order[current]];
            if (b.row < c.row)
                continue;
            if (b.row > c.row) {
                best = current;
                continue;
            }
            if (transaction(c) && c.rank >= 10) {
                best = current;
                break;
            }
            if (c.rank > ranks[order[best]].rank)
                best = current;
        }
        std::swap(order[settled], order[best]);
    }
    return order;
}

bool UndoDriverRanking(std::vector<DiagRecord>& records, std::vector<DriverRank> ranks)
{
    if (records.size() != ranks.size() || records.size() < 2)
        return false;
    // Where each rank stood as the server sent them: a statement's
    // information before its errors, by rising class, the driver's own
    // records (row 0) last.
    std::vector<DriverRank> sent = ranks;
    std::stable_sort(sent.begin(), sent.end(), [](const DriverRank& a, const DriverRank& b) {
        const bool aOwn = a.row == 0, bOwn = b.row == 0;
        if (aOwn != bOwn)
            return bOwn;
        return a.rank < b.rank;
    });
    const std::vector<std::size_t> order = DriverRankOrder(sent);
    // Only where that ranking gives what the driver handed back.
    for (std::size_t j = 0; j < order.size(); ++j)
        if (sent[order[j]].rank != ranks[j].rank || sent[order[j]].row != ranks[j].row)
            return false;
    std::vector<DiagRecord> inOrder(records.size());
    for (std::size_t j = 0; j < order.size(); ++j)
        inOrder[order[j]] = std::move(records[j]);
    records = std::move(inOrder);
    return true;
}

std::vector<DiagRecord> ReadDiagnostics(const Api& api, SQLSMALLINT type, SQLHANDLE handle, bool inServerOrder)
{
    std::vector<DiagRecord> all;
    std::vector<DriverRank> ranks;
    std::vector<SQLWCHAR> text(512);
    for (SQLSMALLINT number = 1;; ++number) {
        SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = api.GetDiagRecW(type, handle, number, state, &native, text.data(),
                                       static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<std::size_t>(length) + 1);
            rc = api.GetDiagRecW(type, handle, number, state, &native, text.data(),
                                 static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        DiagRecord record;
        record.sqlState = FromWide(state, SQL_SQLSTATE_SIZE);
        record.nativeError = native;
        SQLINTEGER severity = 0;
        if (SQL_SUCCEEDED(api.GetDiagFieldW(type, handle, number, kDiagSsSeverity, &severity, sizeof severity, nullptr)))
            record.severity = severity;
        SQLINTEGER msgState = 0;
        if (!SQL_SUCCEEDED(api.GetDiagFieldW(type, handle, number, kDiagSsMsgState, &msgState, sizeof msgState, nullptr)))
            msgState = 0;
        SQLUSMALLINT line = 0;
        if (!SQL_SUCCEEDED(api.GetDiagFieldW(type, handle, number, kDiagSsLine, &line, sizeof line, nullptr)))
            line = 0;
        // FreeTDS's driver keeps the class where the message state belongs.
        if (api.ranksRecords && record.severity == 0)
            record.severity = int(msgState);
        else
            record.state = int(msgState);
        record.line = int(line);
        const qsizetype size = std::min<qsizetype>(length, static_cast<qsizetype>(text.size()) - 1);
        record.message = StripVendorPrefixes(FromWide(text.data(), std::max<qsizetype>(size, 0)));
        if (inServerOrder && api.ranksRecords) {
            SQLINTEGER row = 0;
            if (!SQL_SUCCEEDED(api.GetDiagFieldW(type, handle, number, SQL_DIAG_ROW_NUMBER, &row, sizeof row, nullptr))
                || row < 0)
                row = 0;
            ranks.push_back({int(row), int(msgState), native, record.sqlState});
        }
        all.push_back(std::move(record));
    }
    if (inServerOrder && api.ranksRecords)
        UndoDriverRanking(all, std::move(ranks));

    // Only a record identical to the one just before it in every field, the
    // server's message state and line included, is a repetition; the same
    // error from two statements of a batch is output.
    std::vector<DiagRecord> records;
    records.reserve(all.size());
    for (DiagRecord& record : all) {
        const bool repeated = !records.empty() && records.back().state == record.state
            && records.back().line == record.line && records.back().sqlState == record.sqlState
            && records.back().nativeError == record.nativeError && records.back().severity == record.severity
            && records.back().message == record.message;
        if (!repeated)
            records.push_back(std::move(record));
    }
    return records;
}

SQLRETURN Diagnostics::Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    last_.clear();
    if (rc != SQL_SUCCESS_WITH_INFO && rc != SQL_ERROR)
        return rc;
    last_ = ReadDiagnostics(*api_, type, handle, bool(onMessage_));
    // A failed call always has its error: FreeTDS marks its own client-side
    // failures (20017 "Unexpected EOF from the server") with state 01000. Only
    // those records become the error then; the server's own messages of the
    // same call (progress read just before a drop) stay messages.
    bool anyError = false;
    for (const DiagRecord& r : last_)
        anyError = anyError || !IsInformational(r);
    bool anyLibraryRecord = false;
    for (const DiagRecord& r : last_)
        anyLibraryRecord = anyLibraryRecord || IsLibraryRecord(r);
    for (DiagRecord& r : last_) {
        const bool promoted = rc == SQL_ERROR && !anyError && (anyLibraryRecord ? IsLibraryRecord(r) : true);
        r.error = !IsInformational(r) || promoted;
        anyError_ = anyError_ || r.error;
        if (r.sqlState.startsWith(QLatin1String("08")))
            lost_ = true;
        if (!onMessage_) {
            (r.error ? errors_ : messages_).push_back(r);
            continue;
        }
        // The driver's own record of a cancel or a time-out is how the
        // statement ended, not a word of the server's: handed on, it would
        // read as the last database's error.
        if (r.sqlState == QLatin1String("HY008")) {
            ending_ = Ending::Cancelled;
            continue;
        }
        if (r.sqlState == QLatin1String("HYT00") || r.sqlState == QLatin1String("HYT01")) {
            ending_ = Ending::TimedOut;
            continue;
        }
        // A listener's failure must not cut the batch short: that would
        // make the server cancel the rest of it.
        try {
            onMessage_(r);
        } catch (...) {
        }
    }
    return rc;
}

void Diagnostics::Require(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* call)
{
    Check(rc, type, handle);
    if (SQL_SUCCEEDED(rc))
        return;
    std::vector<DiagRecord> failed;
    for (const DiagRecord& r : last_)
        if (!IsInformational(r))
            failed.push_back(r);
    if (failed.empty())
        failed = last_;
    const QString text = failed.empty()
        ? QStringLiteral("%1 failed with return code %2").arg(QLatin1String(call)).arg(rc)
        : JoinMessages(failed);
    throw DataAccessError(text, std::move(failed));
}

namespace {

// One column of the current row as text. Long values arrive in pieces, each
// marked by the driver with a truncation warning that is not the server's.
SQLRETURN GetText(const Api& api, SQLHSTMT stmt, SQLUSMALLINT column, std::vector<SQLWCHAR>& buffer,
                  Diagnostics& diag, QString& value)
{
    value.clear();
    for (;;) {
        SQLLEN indicator = 0;
        const SQLLEN bytes = static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR));
        SQLRETURN rc = api.GetData(stmt, column, SQL_C_WCHAR, buffer.data(), bytes, &indicator);
        if (rc == SQL_NO_DATA)
            return SQL_SUCCESS;
        if (rc == SQL_SUCCESS) {
            if (indicator == SQL_NULL_DATA)
                return rc;
            const auto length = static_cast<qsizetype>(indicator / sizeof(SQLWCHAR));
            if (value.isEmpty())
                value = FromWide(buffer.data(), length);
            else
                value.append(QStringView(reinterpret_cast<const char16_t*>(buffer.data()), length));
            return rc;
        }
        if (rc == SQL_SUCCESS_WITH_INFO) {
            std::vector<DiagRecord> records = ReadDiagnostics(api, SQL_HANDLE_STMT, stmt);
            bool truncated = false;
            for (const DiagRecord& r : records)
                truncated = truncated || r.sqlState == QLatin1String(kTruncated);
            if (!truncated) {
                // Not a piece: whatever the driver said is output, kept as any other.
                diag.Check(rc, SQL_HANDLE_STMT, stmt);
                if (indicator != SQL_NULL_DATA && indicator >= 0)
                    value.append(FromWide(buffer.data(), static_cast<qsizetype>(indicator / sizeof(SQLWCHAR))));
                return SQL_SUCCESS;
            }
            value.append(FromWide(buffer.data(), static_cast<qsizetype>(buffer.size() - 1)));
            if (buffer.size() < 65536)
                buffer.resize(buffer.size() * 4);
            continue;
        }
        return diag.Check(rc, SQL_HANDLE_STMT, stmt);
    }
}

QStringList ColumnNames(const Api& api, SQLHSTMT stmt, SQLSMALLINT count, Diagnostics& diag)
{
    QStringList names;
    std::vector<SQLWCHAR> name(256);
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(count); ++c) {
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLRETURN rc = diag.Check(api.DescribeColW(stmt, c, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                                   &length, &type, &size, &digits, &nullable),
                                  SQL_HANDLE_STMT, stmt);
        if (SQL_SUCCEEDED(rc) && length >= static_cast<SQLSMALLINT>(name.size())) {
            name.resize(static_cast<std::size_t>(length) + 1);
            rc = diag.Check(api.DescribeColW(stmt, c, name.data(), static_cast<SQLSMALLINT>(name.size()), &length,
                                             &type, &size, &digits, &nullable),
                            SQL_HANDLE_STMT, stmt);
        }
        names.append(SQL_SUCCEEDED(rc) ? FromWide(name.data(), length) : QString());
    }
    return names;
}

} // namespace

bool ConnectionDead(const Api& api, SQLHDBC dbc)
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = api.GetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

BatchOutcome RunBatch(const Api& api, SQLHDBC dbc, SQLHSTMT stmt, const QString& text, bool keepFirstRowSet,
                      const MessageHandler& onMessage)
{
    BatchOutcome out;
    // Every record goes to the listener, none is kept here.
    Diagnostics diag(api, onMessage ? onMessage : MessageHandler([](const DiagRecord&) {}));
    bool ended = false;
    auto failedForGood = [&](SQLRETURN rc) {
        // An error without any record gives no sign of progress; stop rather than loop.
        if (rc == SQL_INVALID_HANDLE
            || (rc == SQL_ERROR && (diag.last().empty() || EndsBatch(diag.last()))))
            ended = true;
        // FreeTDS reports a connection lost between results as HY000 "Unknown
        // error", again at every call; the connection's state tells it apart.
        if (rc == SQL_ERROR && !ended && ConnectionDead(api, dbc)) {
            ended = true;
            out.connectionLost = true;
        }
        return ended;
    };

    // By length: the layer itself never ends a batch at a NUL.
    SQLRETURN rc = diag.Check(api.ExecDirectW(stmt, Wide(text), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT,
                              stmt);
    while (!failedForGood(rc)) {
        if (SQL_SUCCEEDED(rc)) {
            SQLSMALLINT columns = 0;
            if (SQL_SUCCEEDED(diag.Check(api.NumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt)) && columns > 0) {
                const bool keep = keepFirstRowSet && !out.firstRowSet;
                RowSet rows;
                std::vector<SQLWCHAR> buffer(512);
                QString value;
                if (keep)
                    rows.columns = ColumnNames(api, stmt, columns, diag);
                for (;;) {
                    SQLRETURN fetched = diag.Check(api.Fetch(stmt), SQL_HANDLE_STMT, stmt);
                    if (fetched == SQL_NO_DATA || failedForGood(fetched) || !SQL_SUCCEEDED(fetched))
                        break;
                    if (!keep)
                        continue;
                    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
                        if (failedForGood(GetText(api, stmt, c, buffer, diag, value)))
                            break;
                        rows.Append(value);
                    }
                    if (ended)
                        break;
                }
                if (keep)
                    out.firstRowSet = std::move(rows);
                if (ended)
                    break;
            }
        }
        rc = diag.Check(api.MoreResults(stmt), SQL_HANDLE_STMT, stmt);
        if (rc == SQL_NO_DATA)
            break;
    }
    out.anyError = diag.anyError();
    out.connectionLost = out.connectionLost || diag.lostConnection();
    out.ending = diag.ending();
    if (out.ending == BatchOutcome::Ending::Completed && out.connectionLost)
        out.ending = BatchOutcome::Ending::ConnectionLost;
    return out;
}

} // namespace odbc

OdbcEnvironment::OdbcEnvironment() = default;

OdbcEnvironment::OdbcEnvironment(const QString& driverLibrary) : driverLibrary_(driverLibrary)
{
    OdbcTarget target;
    target.via = OdbcTarget::Via::Driver;
    target.library = driverLibrary;
    For(target);
}

OdbcEnvironment::~OdbcEnvironment() = default;

const OdbcEnvironment::Backend& OdbcEnvironment::For(const OdbcTarget& target)
{
    const QString path = target.via == OdbcTarget::Via::DriverManager ? QString::fromLatin1(odbc::kDriverManagerLibrary)
        : target.NamesOdbcDriver()                                    ? OdbcDriverLibrary(target)
        : !target.library.isEmpty()                                   ? target.library
        : !driverLibrary_.isEmpty()                                   ? driverLibrary_
                                                                      : FreeTdsDriverLibrary();
    for (const auto& backend : backends_)
        if (backend->library->path() == path)
            return *backend;

    auto backend = std::make_unique<Backend>();
    if (target.NamesOdbcDriver()) {
        // What the data link names, said with the loader's words.
        const QString what = target.dataSourceName.isEmpty()
            ? QStringLiteral("The ODBC driver \"%1\"").arg(ShortForMessage(target.driverName))
            : QStringLiteral("The ODBC driver of data source \"%1\"").arg(ShortForMessage(target.dataSourceName));
        DiagRecord record;
        record.sqlState = QStringLiteral("IM003"); // the driver manager's "driver could not be loaded"
        try {
            backend->library = odbc::Library::Load(path);
        } catch (const odbc::MissingEntryPoint& e) {
            // Called directly, a driver must have the whole ODBC 3 Unicode API
            // itself: no driver manager makes up for an ANSI-only driver.
            record.message = QStringLiteral("%1 (%2) cannot be used: it has no %3. Provider MSDASQL calls the "
                                            "driver itself, not through the driver manager, and needs a driver with "
                                            "the ODBC 3 Unicode (W) functions.")
                                 .arg(what, path, QLatin1String(e.name()));
            throw DataAccessError(record.message, {record});
        } catch (const DataAccessError& e) {
            record.message = QStringLiteral("%1 cannot be used: %2").arg(what, e.message());
            throw DataAccessError(record.message, {record});
        }
    } else {
        backend->library = odbc::Library::Load(path);
    }
    const odbc::Api& api = backend->library->api();
    SQLHANDLE env = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw DataAccessError(QStringLiteral("%1 cannot allocate an ODBC environment").arg(path));
    backend->env = odbc::Env(env, {&api});
    odbc::Diagnostics diag(api);
    diag.Require(api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                 SQL_HANDLE_ENV, env, "SQLSetEnvAttr");
    backends_.push_back(std::move(backend));
    return *backends_.back();
}

namespace {

QString WithoutPassword(QString text, const QString& password)
{
    // A very short password would match ordinary words of the message; drivers
    // do not echo it in any case, this only keeps a slip from reaching a screen.
    if (password.size() >= 4)
        text.replace(password, QStringLiteral("***"));
    return text;
}


} // namespace

OdbcConnection::OdbcConnection(OdbcEnvironment& environment, const OdbcTarget& target)
{
    // A certificate to be checked is checked by FreeTDS only through a
    // freetds.conf section; where none can be had, SectionFor throws and
    // nothing is sent to the server.
    const QString connectionString = NeedsCertificateCheck(target)
        ? ConnectionStringThroughSection(target, FreeTdsTlsConfig::Process().SectionFor(target))
        : target.connectionString;
    const OdbcEnvironment::Backend& backend = environment.For(target);
    api_ = &backend.library->api();
    odbc::Diagnostics diag(*api_);
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    diag.Require(api_->AllocHandle(SQL_HANDLE_DBC, backend.env.get(), &dbc), SQL_HANDLE_ENV, backend.env.get(),
                 "SQLAllocHandle");
    dbc_ = odbc::Dbc(dbc, {api_});
    // FreeTDS waits for a silent server without end unless given a login time-out.
    diag.Require(api_->SetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(target.loginTimeoutSeconds)),
                                       SQL_IS_UINTEGER),
                 SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr");
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = diag.Check(api_->DriverConnectW(dbc, nullptr, odbc::Wide(connectionString), SQL_NTS,
                                                         nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT),
                                    SQL_HANDLE_DBC, dbc);
    if (SQL_SUCCEEDED(rc))
        return;
    const QString& password = target.password;
    std::vector<DiagRecord> records = diag.errors().empty() ? diag.messages() : diag.errors();
    for (DiagRecord& r : records)
        r.message = WithoutPassword(r.message, password);
    QString text = records.empty()
        ? QStringLiteral("Cannot connect with %1").arg(target.connectionStringForDisplay)
        : JoinMessages(records);
    text = WithEncryptionFailure(target, records, text);
    FailureKind kind;
    kind.login = true;
    kind.beforeSending = true;
    kind.timeoutSeconds = target.loginTimeoutSeconds;
    kind.integratedSecurity = target.integratedSecurity;
    for (const DiagRecord& r : records)
        if (r.sqlState == QLatin1String("HYT00"))
            kind.ending = Ending::TimedOut;
    throw DataAccessError(WithoutPassword(text, password), std::move(records), kind);
}

odbc::Stmt OdbcConnection::NewStatement() const
{
    odbc::Diagnostics diag(*api_);
    SQLHANDLE stmt = SQL_NULL_HANDLE;
    diag.Require(api_->AllocHandle(SQL_HANDLE_STMT, dbc_.get(), &stmt), SQL_HANDLE_DBC, dbc_.get(), "SQLAllocHandle");
    return odbc::Stmt(stmt, {api_});
}

bool OdbcConnection::Dead() const { return odbc::ConnectionDead(*api_, dbc_.get()); }

std::function<std::shared_ptr<OdbcEnvironment>()> EnvironmentFactoryFor(const QString& driverLibrary)
{
    return [driverLibrary] {
        try {
            return std::make_shared<OdbcEnvironment>(driverLibrary);
        } catch (const DataAccessError& e) {
            DiagRecord cause;
            cause.message = e.message();
            throw DataAccessError(QStringLiteral("Error creating object.  Please verify that the Microsoft Data Access "
                                                 "Components 2.1 (or later) have been properly installed"),
                                  {cause});
        }
    };
}

} // namespace orvandel
