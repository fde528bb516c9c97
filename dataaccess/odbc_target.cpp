#include "dataaccess/odbc_target.h"

#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <odbcinst.h>

namespace orvandel {

namespace {

constexpr QLatin1StringView kSystemTrustStore("/etc/ssl/certs/ca-certificates.crt");
constexpr QLatin1StringView kDriverManagerLibrary("libodbc.so.2");

// Where a message says what it is talking about.
QString Subject(const QString& path)
{
    return path.isEmpty() ? QStringLiteral("The connection string")
                          : QStringLiteral("Data link file \"%1\"").arg(path);
}

[[noreturn]] void Unusable(const QString& path, const QString& what)
{
    throw DataLinkError(Subject(path) + u' ' + what);
}

QString Text(const ConnectionProperties& p, const QString& keyword)
{
    return p.Value(keyword).value_or(QString()).trimmed();
}

// The first of several synonyms that is present.
std::optional<QString> AnyOf(const ConnectionProperties& p, std::initializer_list<const char*> keywords)
{
    for (const char* k : keywords) {
        if (auto v = p.Value(QString::fromLatin1(k)))
            return v->trimmed();
    }
    return std::nullopt;
}

enum class Flag { Absent, True, False };

Flag ParseFlag(const ConnectionProperties& p, const QString& keyword, const QString& path)
{
    const auto v = p.Value(keyword);
    if (!v)
        return Flag::Absent;
    const QString s = v->trimmed().toLower();
    if (s == u"true" || s == u"yes" || s == u"1" || s == u"mandatory" || s == u"strict")
        return Flag::True;
    if (s == u"false" || s == u"no" || s == u"0" || s == u"optional")
        return Flag::False;
    Unusable(path, QStringLiteral("has \"%1=%2\"; use True or False.").arg(keyword, *v));
}

// FreeTDS 1.3 reads a value in braces up to the first "};" and copies it as it
// is: a "}" is not doubled there (later releases undo doubling, but Debian 12
// ships 1.3.17). So every value is braced, which keeps ";" and "=" inside it,
// and a value holding "};" - the only sequence that could end it early and
// start a keyword of the caller's choosing - is refused.
QString Braced(const QString& keyword, const QString& value, const QString& path)
{
    if (value.contains(QStringLiteral("};")))
        Unusable(path, QStringLiteral("has a %1 containing \"};\", which the FreeTDS driver cannot take.")
                           .arg(keyword));
    if (value.contains(QChar(0)))
        Unusable(path, QStringLiteral("has a %1 containing a NUL character.").arg(keyword));
    return u'{' + value + u'}';
}

struct ServerAddress {
    QString host;
    QString instance;
    int port = 0; // 0: not given
};

ServerAddress ParseDataSource(const QString& dataSource, const QString& path)
{
    QString s = dataSource.trimmed();
    bool sharedMemory = false;
    static const QRegularExpression prefix(QStringLiteral("^([A-Za-z]+):"));
    if (const auto m = prefix.match(s); m.hasMatch()) {
        const QString protocol = m.captured(1).toLower();
        if (protocol == u"np" || protocol == u"admin" || protocol == u"via")
            Unusable(path, QStringLiteral("names the server as \"%1\"; only TCP connections are available "
                                          "here, write it as host, host\\instance or host,port.")
                               .arg(dataSource));
        // Shared memory only reaches this machine; TCP to the loopback does the same.
        sharedMemory = protocol == u"lpc";
        if (protocol == u"tcp" || sharedMemory)
            s = s.mid(m.capturedLength()).trimmed();
    }

    ServerAddress a;
    if (const qsizetype comma = s.lastIndexOf(u','); comma >= 0) {
        const QString portText = s.mid(comma + 1).trimmed();
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            Unusable(path, QStringLiteral("has the port \"%1\" in its Data Source \"%2\"; a port is a number "
                                          "from 1 to 65535.")
                               .arg(portText, dataSource));
        a.port = port;
        s = s.left(comma).trimmed();
    }
    if (const qsizetype slash = s.indexOf(u'\\'); slash >= 0) {
        a.instance = s.mid(slash + 1).trimmed();
        s = s.left(slash).trimmed();
        if (a.instance.isEmpty())
            Unusable(path, QStringLiteral("has an empty instance name in its Data Source \"%1\".").arg(dataSource));
    }
    if (s.startsWith(u'[') && s.endsWith(u']'))
        s = s.mid(1, s.size() - 2);
    if (s.isEmpty())
        Unusable(path, QStringLiteral("has no server name in its Data Source \"%1\".").arg(dataSource));
    if (s.compare(QStringLiteral("(localdb)"), Qt::CaseInsensitive) == 0)
        Unusable(path, QStringLiteral("names LocalDB, which is not available here; name a SQL Server "
                                      "instance reachable over TCP."));
    if (sharedMemory || s == u"." || s.compare(QStringLiteral("(local)"), Qt::CaseInsensitive) == 0
        || s.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        s = QStringLiteral("127.0.0.1");
    a.host = s;
    if (a.port == 0 && a.instance.isEmpty())
        a.port = 1433;
    return a;
}

int LoginTimeout(const ConnectionProperties& init, const QString& path)
{
    const auto v = init.Value(QStringLiteral("Connect Timeout"));
    if (!v || v->trimmed().isEmpty())
        return 15;
    bool ok = false;
    const int seconds = v->trimmed().toInt(&ok);
    if (!ok || seconds < 0)
        Unusable(path, QStringLiteral("has \"Connect Timeout=%1\"; give the seconds as a whole number.").arg(*v));
    return seconds;
}

bool IsSqlServerProvider(QString provider)
{
    static const QRegularExpression version(QStringLiteral("\\.1$"));
    provider.remove(version);
    static const QStringList known{
        QStringLiteral("SQLOLEDB"),   QStringLiteral("SQLNCLI"),    QStringLiteral("SQLNCLI10"),
        QStringLiteral("SQLNCLI11"),  QStringLiteral("MSOLEDBSQL"), QStringLiteral("MSOLEDBSQL19"),
    };
    return known.contains(provider, Qt::CaseInsensitive);
}

// Masks the value of PWD (and Password) in an ODBC connection string,
// following the driver manager's rules: a value in braces runs to "}" not
// followed by another "}".
QString MaskOdbcPassword(const QString& cs)
{
    QString out;
    qsizetype i = 0;
    const qsizetype n = cs.size();
    while (i < n) {
        const qsizetype eq = cs.indexOf(u'=', i);
        if (eq < 0) {
            out += cs.mid(i);
            break;
        }
        const QString keyword = cs.mid(i, eq - i);
        qsizetype end = eq + 1;
        if (end < n && cs[end] == u'{') {
            ++end;
            while (end < n) {
                if (cs[end] == u'}') {
                    if (end + 1 < n && cs[end + 1] == u'}') {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
            while (end < n && cs[end] != u';')
                ++end;
        } else {
            end = cs.indexOf(u';', end);
            if (end < 0)
                end = n;
        }
        const QString k = keyword.trimmed();
        if (k.compare(QStringLiteral("PWD"), Qt::CaseInsensitive) == 0
            || k.compare(QStringLiteral("Password"), Qt::CaseInsensitive) == 0)
            out += keyword + QStringLiteral("=***");
        else
            out += cs.mid(i, end - i);
        if (end < n)
            out += u';';
        i = end + 1;
    }
    return out;
}

bool OdbcStringHas(const QString& cs, const QString& keyword)
{
    const QRegularExpression re(QStringLiteral("(^|;)\\s*%1\\s*=").arg(QRegularExpression::escape(keyword)),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(cs).hasMatch();
}

OdbcTarget ResolveSqlServer(const ConnectionProperties& init, const QString& provider, const QString& path)
{
    const auto dataSource = AnyOf(init, {"Data Source", "Server", "Address", "Addr", "Network Address"});
    if (!dataSource || dataSource->isEmpty())
        Unusable(path, QStringLiteral("names no server: add \"Data Source=<server>\" (for example "
                                      "Data Source=dbhost or dbhost\\SQLEXPRESS or dbhost,1433)."));
    const ServerAddress address = ParseDataSource(*dataSource, path);

    OdbcTarget t;
#ifdef _WIN32
    t.via = OdbcTarget::Via::Driver;
    t.library = FreeTdsDriverLibrary();
#else
    t.via = OdbcTarget::Via::DbLib;
#endif
    t.loginTimeoutSeconds = LoginTimeout(init, path);

    t.host = address.host;
    t.instance = address.instance;
    t.port = address.port;
    QStringList where;
    const QString server = address.instance.isEmpty() ? address.host : address.host + u'\\' + address.instance;
    where << QStringLiteral("SERVER=") + Braced(QStringLiteral("server name"), server, path);
    if (address.port != 0)
        where << QStringLiteral("PORT=%1").arg(address.port);

    QStringList cs;
    cs << QStringLiteral("TDS_Version=7.4");
    // Names and texts reach the driver through the narrow API as UTF-8.
    cs << QStringLiteral("ClientCharset=UTF-8");

    if (const QString db = Text(init, QStringLiteral("Initial Catalog")); !db.isEmpty()) {
        cs << QStringLiteral("DATABASE=") + Braced(QStringLiteral("database name"), db, path);
        t.database = db;
    }

    const bool integrated =
        Text(init, QStringLiteral("Integrated Security")).compare(QStringLiteral("SSPI"), Qt::CaseInsensitive) == 0;
    if (integrated) {
        // FreeTDS logs in with the caller's Kerberos ticket (GSSAPI) here.
        cs << QStringLiteral("Trusted_Connection=Yes");
        t.integratedSecurity = true;
    } else {
        if (const auto uid = init.Value(QStringLiteral("User ID")); uid && !uid->isEmpty()) {
            cs << QStringLiteral("UID=") + Braced(QStringLiteral("user name"), *uid, path);
            t.user = *uid;
        }
        if (const auto pwd = init.Value(QStringLiteral("Password")); pwd && !pwd->isEmpty()) {
            cs << QStringLiteral("PWD=") + Braced(QStringLiteral("password"), *pwd, path);
            t.password = *pwd;
        }
    }
    if (const QString app = Text(init, QStringLiteral("Application Name")); !app.isEmpty()) {
        cs << QStringLiteral("APP=") + Braced(QStringLiteral("application name"), app, path);
        t.applicationName = app;
    }
    if (const QString wsid = Text(init, QStringLiteral("Workstation ID")); !wsid.isEmpty())
        cs << QStringLiteral("WSID=") + Braced(QStringLiteral("workstation ID"), wsid, path);

    // The older providers say "Use Encryption for Data", the newer "Encrypt";
    // MSOLEDBSQL19 encrypts unless told otherwise.
    Flag encrypt = ParseFlag(init, QStringLiteral("Encrypt"), path);
    if (encrypt == Flag::Absent)
        encrypt = ParseFlag(init, QStringLiteral("Use Encryption for Data"), path);
    if (encrypt == Flag::Absent
        && provider.section(u'.', 0, 0).compare(QStringLiteral("MSOLEDBSQL19"), Qt::CaseInsensitive) == 0)
        encrypt = Flag::True;
    const Flag trust = ParseFlag(init, QStringLiteral("Trust Server Certificate"), path);

    if (encrypt == Flag::True) {
        cs << QStringLiteral("Encryption=require");
        t.encryptionRequired = true;
        if (trust != Flag::True) {
            t.caFile = kSystemTrustStore;
            t.checkCertificateHostname = true;
        }
    } else {
        // Not "off": as with the Windows providers, the login itself is still
        // encrypted whenever the server offers TLS.
        cs << QStringLiteral("Encryption=request");
    }

    for (QStringList* list : {&where, &cs})
        for (QString& pair : *list)
            pair += u';';
    t.loginKeywords = cs.join(QString());
    t.connectionString = where.join(QString()) + t.loginKeywords;
    t.connectionStringForDisplay = MaskOdbcPassword(t.connectionString);
    return t;
}

OdbcTarget ResolveDriverManager(const ConnectionProperties& init, const QString& path)
{
    QString cs = init.Value(QStringLiteral("Extended Properties")).value_or(QString()).trimmed();
    if (cs.isEmpty()) {
        auto dsn = AnyOf(init, {"DSN", "Data Source"});
        if (!dsn || dsn->isEmpty())
            Unusable(path, QStringLiteral("uses the ODBC provider (MSDASQL) but names no ODBC data source: "
                                          "add \"Extended Properties=DSN=<name>\" or \"Data Source=<DSN>\", or "
                                          "use Provider=SQLOLEDB.1 with Data Source=<server>."));
        cs = QStringLiteral("DSN=") + (dsn->contains(u';') || dsn->startsWith(u'{')
                                           ? Braced(QStringLiteral("data source name"), *dsn, path)
                                           : *dsn);
    }
    // The ODBC provider adds the data link's user and password unless the ODBC string has its own.
    const auto uid = init.Value(QStringLiteral("User ID"));
    const auto pwd = init.Value(QStringLiteral("Password"));
    if (uid && !uid->isEmpty() && !OdbcStringHas(cs, QStringLiteral("UID")))
        cs += (cs.endsWith(u';') ? QString() : QStringLiteral(";")) + QStringLiteral("UID=")
            + Braced(QStringLiteral("user name"), *uid, path);
    if (pwd && !pwd->isEmpty() && !OdbcStringHas(cs, QStringLiteral("PWD")))
        cs += (cs.endsWith(u';') ? QString() : QStringLiteral(";")) + QStringLiteral("PWD=")
            + Braced(QStringLiteral("password"), *pwd, path);

    OdbcTarget t;
    t.via = OdbcTarget::Via::DriverManager;
    t.library = kDriverManagerLibrary;
    t.connectionString = cs;
    t.connectionStringForDisplay = MaskOdbcPassword(cs);
    t.loginTimeoutSeconds = LoginTimeout(init, path);
    return t;
}

bool IsFileNameString(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^\\s*file\\s+name\\s*="),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(s).hasMatch();
}

} // namespace

QString DataLinkPathOf(const QString& programConnectionString)
{
    if (!IsFileNameString(programConnectionString))
        throw DataAccessError(QStringLiteral("The connection string names no data link file; "
                                             "it should read FILE NAME=<path>."));
    // The path is everything after "=", so that a path holding ";" stays whole.
    QString path = programConnectionString.mid(programConnectionString.indexOf(u'=') + 1).trimmed();
    if (path.size() >= 2 && (path.front() == u'"' || path.front() == u'\'') && path.back() == path.front()) {
        const QString quote(path.front());
        path = path.mid(1, path.size() - 2).replace(quote + quote, quote);
    }
    if (path.isEmpty())
        throw DataAccessError(QStringLiteral("The connection string names no data link file; "
                                             "it should read FILE NAME=<path>."));
    return path;
}

OdbcTarget ResolveTarget(const ConnectionProperties& init, const QString& path)
{
    if (init.Empty())
        Unusable(path, QStringLiteral("holds no connection settings. Open it in the data link editor, "
                                      "choose the server and the log-on, and save."));
    // Without a Provider, OLE DB takes the ODBC provider.
    const QString provider = Text(init, QStringLiteral("Provider"));
    if (provider.isEmpty() || provider.section(u'.', 0, 0).compare(QStringLiteral("MSDASQL"), Qt::CaseInsensitive) == 0)
        return ResolveDriverManager(init, path);
    if (IsSqlServerProvider(provider))
        return ResolveSqlServer(init, provider, path);
    Unusable(path, QStringLiteral("names the provider \"%1\", which cannot be used here. Use a SQL Server "
                                  "provider (SQLOLEDB.1, SQLNCLI11, MSOLEDBSQL) or MSDASQL.")
                       .arg(provider));
}

OdbcTarget ResolveConnectionString(const QString& programConnectionString)
{
    if (IsFileNameString(programConnectionString)) {
        const QString path = DataLinkPathOf(programConnectionString);
        const QString initString = ReadDataLinkFile(path);
        ConnectionProperties init;
        try {
            init = ConnectionProperties::Parse(initString);
        } catch (const DataLinkError&) {
            throw;
        } catch (const DataAccessError& e) {
            Unusable(path, QStringLiteral("holds an init string that cannot be read: %1").arg(e.message()));
        }
        return ResolveTarget(init, path);
    }
    return ResolveTarget(ConnectionProperties::Parse(programConnectionString), QString());
}

QString FreeTdsDriverLibrary()
{
    char buffer[1024] = {};
    const int length =
        SQLGetPrivateProfileString("FreeTDS", "Driver", "", buffer, static_cast<int>(sizeof buffer), "odbcinst.ini");
    return DriverLibraryPath(length > 0 ? QString::fromLocal8Bit(buffer, length) : QString());
}

QString DriverLibraryPath(const QString& odbcinstDriver)
{
    const QString named = odbcinstDriver.trimmed();
    const QString fallback = QStringLiteral(ORVANDEL_FREETDS_FALLBACK);
    if (named.isEmpty())
        return fallback;
    if (QDir::isAbsolutePath(named))
        return named;
    for (const QString& dir : {QFileInfo(fallback).path(), QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc")}) {
        const QString candidate = QDir(dir).filePath(named);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return fallback;
}

} // namespace orvandel
