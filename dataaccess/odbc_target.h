#pragma once
// From a data link's init string to what the ODBC layer connects with.

#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_model.h"

#include <QString>
#include <vector>

namespace orvandel {

struct OdbcTarget {
    enum class Via {
        Driver,        // an ODBC driver library, called directly: FreeTDS's (SQL Server providers on
                       // Windows), or the one an MSDASQL data link names (elsewhere)
        DriverManager, // the system's driver manager (provider MSDASQL on Windows)
        DbLib,         // FreeTDS's db-lib (SQL Server providers; dataaccess/dblib.h)
    };
    Via via = Via::Driver;
    QString library;                  // the shared library to load; empty: looked up when connecting
    // Provider MSDASQL, Via::Driver: the driver as the ODBC string names it, by
    // whichever of DSN= and DRIVER= comes first (as unixODBC reads it); the
    // other is empty. The library is looked up when connecting (OdbcDriverLibrary).
    QString dataSourceName;
    QString driverName;
    bool NamesOdbcDriver() const { return !dataSourceName.isEmpty() || !driverName.isEmpty(); }
    QString connectionString;         // for SQLDriverConnect; may hold the password
    // The same pairs as people see them: any password as "***", long values cut
    // short. Made by WriteOdbcConnectionString from the same pieces.
    QString connectionStringForDisplay;
    int loginTimeoutSeconds = 15;     // always given to the driver as SQL_ATTR_LOGIN_TIMEOUT

    // The log-on, for libraries that take it in pieces (Via::DbLib); the
    // password also for keeping it out of the driver's messages on every route.
    QString user;
    QString password;
    QString database;
    QString applicationName;
    bool integratedSecurity = false;

    // Where the server is (Via::Driver), as the connection string's SERVER= and PORT= say it.
    QString host;
    QString instance;                 // empty: none
    int port = 0;                     // 0: the browser service names the instance's port
    // The connection string after SERVER= and PORT=, for a connection that
    // names the server by a freetds.conf section instead (tls_config.h).
    QString loginKeywords;

    // TLS for Via::Driver. The connection string carries Encryption=require,
    // but FreeTDS 1.3 takes the trust store and the host name check only from
    // freetds.conf ("ca file", "check certificate hostname"), not from the
    // connection string; without them it accepts any certificate. So when
    // caFile is set, OdbcConnection connects through a section of a private
    // freetds.conf holding both (tls_config.h), or not at all.
    bool encryptionRequired = false;
    // Asked for as strict: carried out as required, with the certificate always checked.
    bool strictEncryption = false;
    QString caFile;                   // PEM roots the server certificate must chain to; empty: trusted as is
    bool checkCertificateHostname = false;
};

struct OdbcConnectionText {
    QString connectionString; // for the driver
    QString display;          // for people
};

// The one writer of ODBC connection strings: each pair as keyword=value; with
// FreeTDS 1.3's reading of braces (a braced value runs to the first "};", a
// "}" inside is not doubled), and from the same pairs the text shown to people.
// Throws DataLinkError, naming the pair by its "what" and never quoting its
// value, when a value cannot reach the driver whole: one holding "};" (it
// would end the value and start a keyword of the value's choosing) or NUL.
// path is only used in messages.
OdbcConnectionText WriteOdbcConnectionString(const std::vector<OdbcPair>& pairs, const QString& path);

// What a program adds to every data link it resolves: set once at its start,
// before any connection; the defaults are the window's.
struct LoginDefaults {
    // Sent at login when the data link names none (Application Name, or APP= in its ODBC string).
    QString applicationName = QStringLiteral("Orvandel");
    // For a link that is no integrated log-on and holds no password of its
    // own; empty: none. Never shown: the display masks it as any password.
    QString password;
    // A data link file that holds a password its group or others may read is refused.
    bool refuseReadableSecrets = false;
};
void SetLoginDefaults(LoginDefaults defaults);
LoginDefaults CurrentLoginDefaults();

// The keys of an ODBC string that make FreeTDS's driver (or a driver
// manager) write files: its trace (DumpFile, DumpFileAppend, DebugFlags) and
// a saved file data source (SaveFile). A data link holding one is refused.
bool IsFileWritingOdbcKeyword(const QString& keyword);

// "FILE NAME=<path>" -> the path. Throws DataAccessError when the string names no file.
QString DataLinkPathOf(const QString& programConnectionString);

// Reads the init string's properties as the data link model does
// (ReadDataLink) and maps the link to a target. Throws DataLinkError with a
// message that says what to fix (unknown provider, no Data Source, a value
// that is no flag, naming its keyword, a field of the login longer than the
// login carries, in the link or in its ODBC string, ...); path is only used in
// messages. Neither loads nor opens anything: a driver named by its library
// (DRIVER={/lib.so}, DRIVER={./lib.so}, DRIVER={lib.so}) and a key that
// makes the driver write files (IsFileWritingOdbcKeyword) are refused here,
// naming them. What the link leaves out, CurrentLoginDefaults() fills in.
OdbcTarget ResolveTarget(const ConnectionProperties& init, const QString& path);

// A "FILE NAME=<path>" string reads that file (at every call) and resolves its
// init string; any other string is taken as an init string itself. With
// refuseReadableSecrets, a file holding a password (its own, or PWD= in its
// ODBC string) whose mode lets its group or others read it is refused,
// naming the file and its mode.
OdbcTarget ResolveConnectionString(const QString& programConnectionString);

// Provider MSDASQL: the driver library the target's data source or driver name
// stands for in the driver manager's configuration, read as unixODBC reads it
// through the installer library: a DSN's Driver= in the user's, else the
// system's, odbc.ini; a driver name's Driver64=, else Driver=, in odbcinst.ini;
// a bare file name looked up in the driver folder. Only what the configuration
// registers is loaded: a driver name odbcinst.ini knows, or a DSN's Driver=
// that is an absolute path. Throws DataAccessError naming what is missing
// (state IM002) or why the library is refused (IM003): a DSN's Driver= that
// is a relative path; a library that is no regular file (looked at, never
// opened: a FIFO would hang the loader); one owned by another user than root
// or the caller, or writable by its group or others, or in a folder that is.
// A library that does not exist is left to the loader to say so.
QString OdbcDriverLibrary(const OdbcTarget& target);

// The FreeTDS driver library as odbcinst.ini names it, else the build's fallback path.
QString FreeTdsDriverLibrary();

// An odbcinst.ini Driver= value as a library path: absolute as it is, a bare
// name (Debian writes "libtdsodbc.so") looked up in the driver folder, else the
// build's fallback path.
QString DriverLibraryPath(const QString& odbcinstDriver);

} // namespace orvandel
