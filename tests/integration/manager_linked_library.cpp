// A shared library with no ODBC function of its own that links the driver
// manager: dlsym on it finds the driver manager's SQLAllocHandle and the
// rest. The query tests name it as a data source's driver, which must be
// refused rather than called through the driver manager.

#include <sql.h>

extern "C" __attribute__((visibility("default"))) SQLRETURN OrvandelAllocEnvironment(SQLHANDLE* env)
{
    return SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
}
