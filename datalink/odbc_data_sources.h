#pragma once
// The ODBC data sources the driver manager knows, for the ODBC provider's
// connection page.

#include <QString>
#include <vector>

namespace orvandel::datalink {

struct OdbcDataSource {
    QString name;
    QString driver; // the description SQLDataSources gives: the driver's name
};

// The user's data sources, then the system's, as unixODBC's SQLDataSources
// lists them. Throws orvandel::DataAccessError when the driver manager answers
// with an error.
std::vector<OdbcDataSource> OdbcDataSources();

} // namespace orvandel::datalink
