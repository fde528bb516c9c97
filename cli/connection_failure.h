#pragma once
// Which failures of a server's first statement mean it was never reached:
// exit status 3, not 1.

namespace orvandel {
class DataAccessError;
}

namespace orvandel::cli {

// The login was refused, the data link file could not be used, or the
// driver manager knows no such data source or driver (SQLSTATE IM0xx), or no
// connection could be made (08001): nothing reached a server.
bool NeverReachedServer(const DataAccessError& e);

} // namespace orvandel::cli
