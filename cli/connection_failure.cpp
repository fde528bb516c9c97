#include "cli/connection_failure.h"

#include "dataaccess/errors.h"

#include <algorithm>

namespace orvandel::cli {

bool NeverReachedServer(const DataAccessError& e)
{
    if (e.kind().login || dynamic_cast<const DataLinkError*>(&e))
        return true;
    // Only before anything was sent: a statement's own IM or 08 state
    // later is a lost connection, not an unknown server.
    if (!e.kind().beforeSending)
        return false;
    return std::any_of(e.records().begin(), e.records().end(), [](const DiagRecord& r) {
        return r.sqlState.startsWith(QLatin1String("IM")) || r.sqlState == QLatin1String("08001");
    });
}

} // namespace orvandel::cli
