#pragma once
// How the editor reaches the server: one call that logs in with an init
// string and lists the databases. Tests hand the editor a fake.

#include <QString>
#include <QStringList>
#include <memory>

namespace orvandel::datalink {

class DatabaseProbe {
public:
    virtual ~DatabaseProbe() = default;
    // Connects with the init string and returns the server's database names
    // in its order. Throws orvandel::DataAccessError with what the server or
    // the driver said. Runs on a worker thread of the editor and blocks until
    // the login time-out at most; it touches no widget.
    virtual QStringList ListDatabases(const QString& initString) = 0;
};

// The connect command's listing (commands/listing.h) on a query
// component of its own, one fresh connection per call.
std::unique_ptr<DatabaseProbe> MakeQueryProbe();

} // namespace orvandel::datalink
