#include "datalink/odbc_data_sources.h"

#include "dataaccess/errors.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace orvandel::datalink {

namespace {

QString FromWide(const SQLWCHAR* text, SQLSMALLINT length, std::size_t capacity)
{
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), capacity - 1);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), static_cast<qsizetype>(n));
}

struct FreeEnv {
    void operator()(void* env) const noexcept { SQLFreeHandle(SQL_HANDLE_ENV, env); }
};

} // namespace

std::vector<OdbcDataSource> OdbcDataSources()
{
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "names come back as UTF-16");
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
        throw DataAccessError(QStringLiteral("The ODBC driver manager cannot allocate an environment."));
    const std::unique_ptr<void, FreeEnv> env(handle);
    SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

    std::vector<OdbcDataSource> sources;
    SQLWCHAR name[SQL_MAX_DSN_LENGTH * 4 + 1];
    SQLWCHAR driver[512];
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT driverLength = 0;
        const SQLRETURN rc = SQLDataSourcesW(env.get(), direction, name, SQLSMALLINT(std::size(name)), &nameLength,
                                             driver, SQLSMALLINT(std::size(driver)), &driverLength);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            throw DataAccessError(QStringLiteral("The ODBC driver manager cannot list its data sources."));
        sources.push_back({FromWide(name, nameLength, std::size(name)), FromWide(driver, driverLength, std::size(driver))});
    }
    return sources;
}

} // namespace orvandel::datalink
