#pragma once
// What a data link's init string says, read one way for the data layer's
// resolver (odbc_target.h) and the data link editor alike: the provider and
// its kind, the server with its host, port and instance, the encryption, and
// the ODBC connection string MSDASQL passes on. Init strings themselves are
// read and written by ConnectionProperties, which keeps unknown keys in order;
// ODBC connection strings are read here, written by WriteOdbcConnectionString.
// Nothing here throws but the ODBC reader.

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

// The keywords that name the server, the first present winning: Data Source
// and the other spellings the providers accept.
const QStringList& DataSourceKeywords();
// The server as the first of them says it; std::nullopt when none is there.
std::optional<QString> DataSourceOf(const ConnectionProperties& init);

// A flag as the providers read it: true for True, Yes, 1 (and the encryption
// modes Mandatory and Strict), false for False, No, 0 and Optional, case and
// blanks aside; std::nullopt for anything else.
std::optional<bool> ReadFlag(const QString& value);

// Integrated Security=SSPI: the log-on is the user's Kerberos ticket.
bool UsesIntegratedSecurity(const ConnectionProperties& init);

// Connect Timeout as whole seconds, 0 for no limit, 15 when the link says
// nothing (an empty value included); std::nullopt when it is no such number.
std::optional<int> ReadConnectTimeout(const std::optional<QString>& value);
inline constexpr int kDefaultConnectTimeout = 15;

enum class Encryption { No, Yes, Strict };
struct EncryptionSetting {
    Encryption mode = Encryption::No;
    // The keyword that said it ("Encrypt" before "Use Encryption for Data");
    // empty when neither is there and the provider's default holds.
    QString keyword;
    bool readable = true; // false: the value is no flag (the layer refuses it)
};
EncryptionSetting ReadEncryption(const ConnectionProperties& init, const QString& provider);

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

} // namespace orvandel
