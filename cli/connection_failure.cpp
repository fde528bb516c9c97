#include "cli/connection_failure.h"

#include "dataaccess/errors.h"

#include <algorithm>

namespace orvandel::cli {

bool NeverReachedServer(const DataAccessError& e)
{
    if (e.kind().login || dynamic_cast<const DataLinkError*>(&e))
        return true;
    // IM: the driver manager's own states, raised before any driver speaks
    // to a server (the data layer's check of the data source says IM002 too).
    // 08001: the client could not make a connection at all.
    return std::any_of(e.records().begin(), e.records().end(), [](const DiagRecord& r) {
        return r.sqlState.startsWith(QLatin1String("IM")) || r.sqlState == QLatin1String("08001");
    });
}

} // namespace orvandel::cli
