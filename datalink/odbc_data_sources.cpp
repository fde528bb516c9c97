#include "datalink/odbc_data_sources.h"

#include "dataaccess/errors.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <dlfcn.h>

#include <algorithm>
#include <iterator>

namespace orvandel::datalink {

namespace {

// The driver manager is loaded, not linked, as the data access layer loads it:
// linked into the process, its SQL* symbols would take the place of the
// FreeTDS driver's own, which the layer calls directly.
constexpr const char* kDriverManager = "libodbc.so.2";

struct DriverManager {
    SQLRETURN(SQL_API* AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN(SQL_API* FreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN(SQL_API* SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN(SQL_API* DataSourcesW)(SQLHENV, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLWCHAR*,
                                     SQLSMALLINT, SQLSMALLINT*) = nullptr;
};

template <typename F>
void Resolve(void* handle, F& slot, const char* name)
{
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (!slot)
        throw DataAccessError(QStringLiteral("%1 has no entry point %2.")
                                  .arg(QLatin1String(kDriverManager), QLatin1String(name)));
}

const DriverManager& Load()
{
    // Loaded once and kept, as the data access layer keeps its libraries.
    static const DriverManager dm = [] {
        void* handle = dlopen(kDriverManager, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            throw DataAccessError(QStringLiteral("Cannot load the ODBC driver manager %1: %2")
                                      .arg(QLatin1String(kDriverManager), QString::fromLocal8Bit(why ? why : "")));
        }
        DriverManager d;
        Resolve(handle, d.AllocHandle, "SQLAllocHandle");
        Resolve(handle, d.FreeHandle, "SQLFreeHandle");
        Resolve(handle, d.SetEnvAttr, "SQLSetEnvAttr");
        Resolve(handle, d.DataSourcesW, "SQLDataSourcesW");
        return d;
    }();
    return dm;
}

QString FromWide(const SQLWCHAR* text, SQLSMALLINT length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

} // namespace

std::vector<OdbcDataSource> OdbcDataSources()
{
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));
    const DriverManager& dm = Load();
    SQLHANDLE env = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(dm.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw DataAccessError(QStringLiteral("The ODBC driver manager cannot allocate an environment."));
    struct Free {
        const DriverManager& dm;
        SQLHANDLE env;
        ~Free() { dm.FreeHandle(SQL_HANDLE_ENV, env); }
    } guard{dm, env};
    dm.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

    std::vector<OdbcDataSource> sources;
    SQLWCHAR name[SQL_MAX_DSN_LENGTH * 4 + 1];
    SQLWCHAR driver[512];
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT driverLength = 0;
        const SQLRETURN rc = dm.DataSourcesW(env, direction, name, SQLSMALLINT(std::size(name)), &nameLength, driver,
                                             SQLSMALLINT(std::size(driver)), &driverLength);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            throw DataAccessError(QStringLiteral("The ODBC driver manager cannot list its data sources."));
        sources.push_back({FromWide(name, std::min<SQLSMALLINT>(nameLength, std::size(name) - 1)),
                           FromWide(driver, std::min<SQLSMALLINT>(driverLength, std::size(driver) - 1))});
    }
    return sources;
}

} // namespace orvandel::datalink
