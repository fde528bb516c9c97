#pragma once
// Data link files for tests that connect to the TDS test server.

#include "dataaccess/datalink_file.h"

#include <QFile>
#include <QString>
#include <stdexcept>

namespace orvandel::fixtures {

// Writes the file as the Windows data link editor would, readable by its
// owner alone as this system's editor saves it.
inline void WriteDataLinkFile(const QString& path, const QString& initString)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || f.write(EncodeDataLinkFile(initString)) < 0)
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A SQL Server login on the test server at this port. The password is quoted
// as the editor quotes it, so that ";" and "}" in it are tried too.
inline QString TestServerInitString(quint16 port, const QString& user, const QString& password)
{
    return QStringLiteral("Provider=SQLOLEDB.1;Password=\"%1\";Persist Security Info=True;User ID=%2;"
                          "Data Source=127.0.0.1,%3;Connect Timeout=5")
        .arg(QString(password).replace(QLatin1Char('"'), QLatin1String("\"\"")), user)
        .arg(port);
}

// The two ways a data link reaches a server: a SQL Server provider, which
// the program serves through db-lib, and MSDASQL, which hands its ODBC string
// to the data source's driver (here FreeTDS's). What holds on one must hold
// on the other.
enum class Route { SqlServerProvider, Msdasql };

inline const char* RouteName(Route route) { return route == Route::Msdasql ? "Msdasql" : "SqlServerProvider"; }

// The same login on either route. Through MSDASQL the password is braced, so
// it may hold ";" but not "}".
inline QString TestServerInitString(Route route, quint16 port, const QString& user, const QString& password)
{
    if (route == Route::SqlServerProvider)
        return TestServerInitString(port, user, password);
    return QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;"
                          "UID=%2;PWD={%3};TDS_Version=7.4;ClientCharset=UTF-8\";Connect Timeout=5")
        .arg(port)
        .arg(user, password);
}

} // namespace orvandel::fixtures
