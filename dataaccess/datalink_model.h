#pragma once
// The data link: what its init string says, read by ReadDataLink and written
// back by WriteDataLink, for the data layer's resolver (odbc_target.h) and
// the data link editor alike. Init strings themselves are read and written by
// ConnectionProperties, which keeps unknown keys in order; ODBC connection
// strings are read here, written by WriteOdbcConnectionString. Nothing here
// throws but the ODBC reader.

#include "dataaccess/connection_properties.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace orvandel {

// How the program connects through a provider: SQL Server providers go to
// FreeTDS, MSDASQL (and no provider at all, as in OLE DB) to the data
// source's ODBC driver; anything else cannot be used here.
enum class ProviderKind { SqlServer, Odbc, Unknown };
// The SQL Server providers count without a version or in version 1, MSDASQL in any.
ProviderKind KindOfProvider(const QString& provider);
// The SQL Server providers' names, without a version.
const QStringList& SqlServerProviderNames();
// MSOLEDBSQL19 encrypts unless told otherwise, and names its three modes.
bool EncryptsByDefault(const QString& provider);

// A flag as the providers read it: true for True, Yes, 1 (and the encryption
// modes Mandatory and Strict), false for False, No, 0 and Optional, case and
// blanks aside; std::nullopt for anything else.
std::optional<bool> ReadFlag(const QString& value);

// Connect Timeout as whole seconds, 0 for no limit, 15 when the link says
// nothing (an empty value included); std::nullopt when it is no such number.
std::optional<int> ReadConnectTimeout(const std::optional<QString>& value);
inline constexpr int kDefaultConnectTimeout = 15;

enum class Encryption { No, Yes, Strict };

struct ServerAddress {
    QString host;
    QString instance;
    int port = 0; // 0: the browser service names the instance's port
    enum class Problem {
        None,
        NoServer,       // nothing, or nothing but a port or an instance
        OtherProtocol,  // named pipes, VIA, the admin connection
        BadPort,        // port: the text after the comma
        EmptyInstance,
        LocalDb,
    } problem = Problem::None;
    QString portText; // with BadPort
};
// host, host\instance, host,port, host\instance,port, with tcp: or lpc: in
// front, [IPv6] in brackets; ".", "(local)", "localhost" and lpc: are the
// loopback. Without a port or an instance the port is 1433.
ServerAddress ParseServerAddress(const QString& dataSource);

// The settings whose values the reader may find but not understand.
enum class DataLinkField { PersistSecurityInfo, ConnectTimeout, Encryption, TrustServerCertificate };

// A value that is no flag (or, for the time-out, no number of seconds). The
// field then holds its default; the data layer refuses to connect with it
// (naming the keyword), and the editor shows the default but leaves the value
// in the file unless the user sets the field.
struct UnreadableValue {
    DataLinkField field;
    QString keyword; // as the reader looked it up, e.g. "Trust Server Certificate"
    QString value;   // as written
};

// What a data link says. ReadDataLink fills it from an init string's
// properties; WriteDataLink writes it back into them.
struct DataLink {
    // As written, trimmed. Without a Provider OLE DB takes the ODBC provider
    // (MSDASQL.1); a link that says nothing at all is the editor's new file.
    QString provider = QStringLiteral("SQLOLEDB.1");
    // The server (SQL Server providers: Data Source or a synonym) or the ODBC
    // data source name (MSDASQL: DSN, else Data Source); trimmed.
    QString dataSource;
    // Integrated Security=SSPI: the log-on is the user's Kerberos ticket.
    // Never with MSDASQL, which logs on with a user name and password only.
    bool integratedSecurity = false;
    QString user;              // User ID, as written
    QString password;          // Password, as written
    bool blankPassword = false; // Password is there and empty
    // The password may be saved: Persist Security Info=True, or the link holds
    // a password (it was saved with saving allowed, whatever it says).
    bool persistSecurityInfo = false;
    QString catalog;          // Initial Catalog, trimmed
    QString connectTimeout;   // Connect Timeout as written, trimmed; empty: not set
    QString applicationName;  // trimmed
    QString workstationId;    // trimmed
    Encryption encryption = Encryption::No; // the provider's default when the link says nothing
    bool trustServerCertificate = false;
    QString odbcString; // Extended Properties (MSDASQL's ODBC connection string), trimmed
    // The properties it was read from: every key, unknown ones included, in
    // their order and spelling. WriteDataLink starts from them.
    ConnectionProperties properties;
    std::vector<UnreadableValue> unreadable;

    ProviderKind Kind() const { return KindOfProvider(provider); }
    // Host, port and instance of dataSource.
    ServerAddress Server() const { return ParseServerAddress(dataSource); }
    // As ReadConnectTimeout reads connectTimeout.
    std::optional<int> ConnectTimeoutSeconds() const;
    // The unreadable value of the field; null when it was read (or absent).
    const UnreadableValue* Unreadable(DataLinkField field) const;
};

// The one reader of a data link. Empty properties (a new file) give the
// defaults above. Never throws: what cannot be read is listed in unreadable
// (an ODBC string the reader refuses is kept as text, and counts as holding a
// password).
DataLink ReadDataLink(const ConnectionProperties& init);

// The one writer: link.properties with every field written that differs from
// what they say, every other keyword kept as it is and where it was, so that
// an unchanged link gives its properties back untouched. Into empty
// properties (a new file) the provider and the log-on are always written.
// Keywords that are new are added after the others, in the order the Windows
// editor writes them: Provider, Integrated Security, Password, Persist
// Security Info, User ID, Initial Catalog, Data Source, Extended Properties,
// Connect Timeout, Application Name, Workstation ID, the encryption, Trust
// Server Certificate.
// Without persistSecurityInfo no password is written, neither the Password
// nor any password pair of the ODBC string (which is kept whole when the
// reader cannot read it; see ProblemForSave in the editor).
ConnectionProperties WriteDataLink(const DataLink& link);

// The init string's password keyword, for showing its value masked.
bool IsPasswordKeyword(const QString& keyword);

// LOGIN7 carries each of its texts in at most 128 UTF-16 units, and FreeTDS
// leaves a longer one out without a word: a login without its password.
inline constexpr qsizetype kLoginFieldLimit = 128;
// The login field an ODBC connection string's keyword fills, as FreeTDS's
// driver reads the string ("a user name" for UID, "a password" for PWD, ...);
// empty for one that fills none.
QString LoginFieldOfOdbcKeyword(const QString& keyword);

// One keyword=value pair of an ODBC connection string.
struct OdbcPair {
    QString keyword;
    QString value;
    // Braced: always written {value}. Plain: written as it is where it reads
    // back so ("7.4", "1433", a DSN), else braced.
    enum class Form { Plain, Braced } form = Form::Braced;
    bool secret = false; // shown as "***"
    QString what;        // for messages, e.g. "password"; empty: the keyword
    // Where the pair stands in the string it was read from; -1: not read.
    qsizetype begin = -1;
    qsizetype end = -1;
};

// Is this an ODBC connection string's password keyword (PWD, Password)?
bool IsOdbcPasswordKeyword(const QString& keyword);

// The one reader of ODBC connection strings, where the driver manager and
// FreeTDS 1.3 read alike: pairs split at ";", a value in braces ends at its
// first "}", which must end the pair. A "}" inside braces, which the one reads
// as doubled and the other as it is, is refused, as is a piece without "=".
// Throws DataLinkError saying where, quoting no value; path is only used in
// messages.
std::vector<OdbcPair> ReadOdbcConnectionString(const QString& cs, const QString& path);

// Through the reader: does the string hold a password pair? The string without
// its password pairs, the other pairs as they were written. Both throw as the
// reader does.
bool OdbcStringHoldsPassword(const QString& cs);
QString OdbcStringWithoutPassword(const QString& cs);
// The same, where a string the reader cannot read may hold a password: it
// counts as holding one. Throws nothing.
bool OdbcStringHoldsPasswordOrUnreadable(const QString& cs);

} // namespace orvandel
