#include "dataaccess/odbc_target.h"

#include "dataaccess/datalink_file.h"
#include "dataaccess/datalink_model.h"
#include "dataaccess/errors.h"

#include "orvandel_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvandel {

namespace {

constexpr QLatin1StringView kSystemTrustStore("/etc/ssl/certs/ca-certificates.crt");
#ifdef _WIN32
constexpr QLatin1StringView kDriverManagerLibrary("odbc32.dll");
#endif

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

// A value the model could not read: the link is refused, naming its keyword.
void RefuseUnreadable(const DataLink& link, DataLinkField field, const QString& path)
{
    const UnreadableValue* u = link.Unreadable(field);
    if (!u)
        return;
    if (field == DataLinkField::ConnectTimeout)
        Unusable(path, QStringLiteral("has \"%1=%2\"; give the seconds as a whole number.")
                           .arg(u->keyword, ShortForMessage(u->value)));
    Unusable(path, QStringLiteral("has \"%1=%2\"; use True or False.").arg(u->keyword, ShortForMessage(u->value)));
}

// where: how the value reached the driver, for the message; empty for the data link's own field.
void CheckLoginField(const QString& value, const QString& what, const QString& path, const QString& where = {})
{
    if (value.size() > kLoginFieldLimit)
        Unusable(path, QStringLiteral("has %1 of %2 characters%3; a SQL Server login carries at most %4 characters "
                                      "of it, so it is not sent.")
                           .arg(what)
                           .arg(value.size())
                           .arg(where.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(where))
                           .arg(kLoginFieldLimit));
}

// Every pair of the ODBC string that fills a field of the login: the driver
// would leave a longer value out as db-lib does.
void CheckLoginFields(const std::vector<OdbcPair>& pairs, const QString& path)
{
    for (const OdbcPair& pair : pairs)
        if (const QString what = LoginFieldOfOdbcKeyword(pair.keyword); !what.isEmpty())
            CheckLoginField(pair.value, what, path,
                            QStringLiteral("%1= in its ODBC connection string").arg(ShortForMessage(pair.keyword)));
}

// The model's reading of the server, its problems worded for the file.
ServerAddress ParseDataSource(const QString& dataSource, const QString& path)
{
    const ServerAddress a = ParseServerAddress(dataSource);
    switch (a.problem) {
    case ServerAddress::Problem::None:
        return a;
    case ServerAddress::Problem::OtherProtocol:
        Unusable(path, QStringLiteral("names the server as \"%1\"; only TCP connections are available "
                                      "here, write it as host, host\\instance or host,port.")
                           .arg(ShortForMessage(dataSource)));
    case ServerAddress::Problem::BadPort:
        Unusable(path, QStringLiteral("has the port \"%1\" in its Data Source \"%2\"; a port is a number "
                                      "from 1 to 65535.")
                           .arg(ShortForMessage(a.portText), ShortForMessage(dataSource)));
    case ServerAddress::Problem::EmptyInstance:
        Unusable(path, QStringLiteral("has an empty instance name in its Data Source \"%1\".")
                           .arg(ShortForMessage(dataSource)));
    case ServerAddress::Problem::NoServer:
        Unusable(path,
                 QStringLiteral("has no server name in its Data Source \"%1\".").arg(ShortForMessage(dataSource)));
    case ServerAddress::Problem::LocalDb:
        Unusable(path, QStringLiteral("names LocalDB, which is not available here; name a SQL Server "
                                      "instance reachable over TCP."));
    }
    Unusable(path, QStringLiteral("has a Data Source that cannot be read."));
}

int LoginTimeout(const DataLink& link, const QString& path)
{
    RefuseUnreadable(link, DataLinkField::ConnectTimeout, path);
    return link.ConnectTimeoutSeconds().value_or(kDefaultConnectTimeout);
}

bool HasKeyword(const std::vector<OdbcPair>& pairs, const QString& keyword)
{
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const OdbcPair& p) { return p.keyword.compare(keyword, Qt::CaseInsensitive) == 0; });
}

OdbcPair Braced(const char* keyword, const QString& value, const char* what, bool secret = false)
{
    return {QString::fromLatin1(keyword), value, OdbcPair::Form::Braced, secret, QString::fromLatin1(what)};
}

OdbcPair Plain(const char* keyword, const QString& value)
{
    return {QString::fromLatin1(keyword), value, OdbcPair::Form::Plain, false, QString()};
}

std::mutex g_defaultsMutex;
LoginDefaults& Defaults()
{
    static LoginDefaults defaults;
    return defaults;
}

// The link's own name, else the program's.
QString ApplicationNameFor(const DataLink& link, const LoginDefaults& defaults)
{
    return link.applicationName.isEmpty() ? defaults.applicationName : link.applicationName;
}

// A driver named by its library rather than by a name odbcinst.ini registers.
bool NamesALibrary(const QString& name)
{
    return name.contains(u'/') || name.contains(u'\\') || name.endsWith(QStringLiteral(".so"))
        || name.contains(QStringLiteral(".so.")) || name.endsWith(QStringLiteral(".dll"), Qt::CaseInsensitive);
}

// Nothing in the link's ODBC string may load a library of its choosing or
// have the driver write a file: a data link may come from anyone.
void RefuseWhatRunsOrWrites(const std::vector<OdbcPair>& pairs, const QString& path)
{
    for (const OdbcPair& pair : pairs) {
        if (IsFileWritingOdbcKeyword(pair.keyword))
            Unusable(path, QStringLiteral("has \"%1=\" in its ODBC connection string, which makes the driver write "
                                          "a file; it is refused. A trace belongs in the driver's own "
                                          "configuration (odbc.ini, freetds.conf), not in a data link.")
                               .arg(ShortForMessage(pair.keyword)));
        if (pair.keyword.compare(QStringLiteral("DRIVER"), Qt::CaseInsensitive) == 0
            && NamesALibrary(pair.value.trimmed()))
            Unusable(path, QStringLiteral("names the driver by its library \"%1\" (DRIVER= in its ODBC connection "
                                          "string); a library named by a data link is never loaded. Name an "
                                          "installed driver as odbcinst.ini registers it, for example "
                                          "DRIVER={FreeTDS}, or a data source of odbc.ini (DSN=<name>).")
                               .arg(ShortForMessage(pair.value.trimmed())));
    }
}

OdbcTarget ResolveSqlServer(const DataLink& link, const QString& path)
{
    const LoginDefaults defaults = CurrentLoginDefaults();
    if (link.dataSource.isEmpty())
        Unusable(path, QStringLiteral("names no server: add \"Data Source=<server>\" (for example "
                                      "Data Source=dbhost or dbhost\\SQLEXPRESS or dbhost,1433)."));
    const ServerAddress address = ParseDataSource(link.dataSource, path);

    OdbcTarget t;
#ifdef _WIN32
    t.via = OdbcTarget::Via::Driver;
    t.library = FreeTdsDriverLibrary();
#else
    t.via = OdbcTarget::Via::DbLib;
#endif
    t.loginTimeoutSeconds = LoginTimeout(link, path);

    t.host = address.host;
    t.instance = address.instance;
    t.port = address.port;
    std::vector<OdbcPair> where;
    const QString server = address.instance.isEmpty() ? address.host : address.host + u'\\' + address.instance;
    where.push_back(Braced("SERVER", server, "server name"));
    if (address.port != 0)
        where.push_back(Plain("PORT", QString::number(address.port)));

    std::vector<OdbcPair> cs;
    cs.push_back(Plain("TDS_Version", QStringLiteral("7.4")));
    // Names and texts reach the driver through the narrow API as UTF-8.
    cs.push_back(Plain("ClientCharset", QStringLiteral("UTF-8")));

    if (!link.catalog.isEmpty()) {
        CheckLoginField(link.catalog, QStringLiteral("a database name"), path);
        cs.push_back(Braced("DATABASE", link.catalog, "database name"));
        t.database = link.catalog;
    }

    if (link.integratedSecurity) {
        // FreeTDS logs in with the caller's Kerberos ticket (GSSAPI) here.
        cs.push_back(Plain("Trusted_Connection", QStringLiteral("Yes")));
        t.integratedSecurity = true;
    } else {
        if (!link.user.isEmpty()) {
            CheckLoginField(link.user, QStringLiteral("a user name"), path);
            cs.push_back(Braced("UID", link.user, "user name"));
            t.user = link.user;
        }
        const QString password = link.password.isEmpty() ? defaults.password : link.password;
        if (!password.isEmpty()) {
            CheckLoginField(password, QStringLiteral("a password"), path);
            cs.push_back(Braced("PWD", password, "password", true));
            t.password = password;
        }
    }
    if (const QString app = ApplicationNameFor(link, defaults); !app.isEmpty()) {
        CheckLoginField(app, QStringLiteral("an application name"), path);
        cs.push_back(Braced("APP", app, "application name"));
        t.applicationName = app;
    }
    if (!link.workstationId.isEmpty()) {
        CheckLoginField(link.workstationId, QStringLiteral("a workstation ID"), path);
        cs.push_back(Braced("WSID", link.workstationId, "workstation ID"));
    }

    // The older providers say "Use Encryption for Data", the newer "Encrypt";
    // MSOLEDBSQL19 encrypts unless told otherwise.
    RefuseUnreadable(link, DataLinkField::Encryption, path);
    RefuseUnreadable(link, DataLinkField::TrustServerCertificate, path);
    // FreeTDS 1.3 has no TDS 8.0 (TLS before the first byte of TDS): strict
    // is made as mandatory TLS after the pre-login, never with less than its
    // certificate check, whatever Trust Server Certificate says.
    const bool strict = link.encryption == Encryption::Strict;

    if (link.encryption != Encryption::No) {
        cs.push_back(Plain("Encryption", QStringLiteral("require")));
        t.encryptionRequired = true;
        t.strictEncryption = strict;
        if (!link.trustServerCertificate || strict) {
            t.caFile = kSystemTrustStore;
            t.checkCertificateHostname = true;
        }
    } else {
        // Not "off": as with the Windows providers, the login itself is still
        // encrypted whenever the server offers TLS.
        cs.push_back(Plain("Encryption", QStringLiteral("request")));
    }

    t.loginKeywords = WriteOdbcConnectionString(cs, path).connectionString;
    where.insert(where.end(), cs.begin(), cs.end());
    const OdbcConnectionText text = WriteOdbcConnectionString(where, path);
    t.connectionString = text.connectionString;
    t.connectionStringForDisplay = text.display;
    return t;
}

#ifndef _WIN32
// Which of DSN=, DRIVER= and FILEDSN= names the driver: the first of them, as
// unixODBC 2.3.11 reads a connection string (a later one is passed on but not
// looked up).
const OdbcPair* DriverNamingPair(const std::vector<OdbcPair>& pairs)
{
    for (const OdbcPair& pair : pairs)
        for (const char* keyword : {"DSN", "DRIVER", "FILEDSN"})
            if (pair.keyword.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0)
                return &pair;
    return nullptr;
}
#endif

OdbcTarget ResolveOdbcProvider(const DataLink& link, const QString& path)
{
    std::vector<OdbcPair> cs;
    if (!link.odbcString.isEmpty()) {
        cs = ReadOdbcConnectionString(link.odbcString, path);
    } else {
        if (link.dataSource.isEmpty())
            Unusable(path, QStringLiteral("uses the ODBC provider (MSDASQL) but names no ODBC data source: "
                                          "add \"Extended Properties=DSN=<name>\" or \"Data Source=<DSN>\", or "
                                          "use Provider=SQLOLEDB.1 with Data Source=<server>."));
        cs.push_back({QStringLiteral("DSN"), link.dataSource, OdbcPair::Form::Plain, false,
                      QStringLiteral("data source name")});
    }
    RefuseWhatRunsOrWrites(cs, path);
    CheckLoginFields(cs, path);
    const LoginDefaults defaults = CurrentLoginDefaults();
    // The ODBC provider adds the data link's user and password unless the ODBC string has its own.
    if (!link.user.isEmpty() && !HasKeyword(cs, QStringLiteral("UID"))) {
        CheckLoginField(link.user, QStringLiteral("a user name"), path);
        cs.push_back(Braced("UID", link.user, "user name"));
    }
    const bool ownPassword = std::any_of(cs.begin(), cs.end(), [](const OdbcPair& p) { return p.secret; });
    if (const QString password = link.password.isEmpty() ? defaults.password : link.password;
        !password.isEmpty() && !ownPassword) {
        CheckLoginField(password, QStringLiteral("a password"), path);
        cs.push_back(Braced("PWD", password, "password", true));
    }
    // As MSDASQL passes the initial catalog on: the driver's DATABASE=.
    if (!link.catalog.isEmpty() && !HasKeyword(cs, QStringLiteral("DATABASE"))) {
        CheckLoginField(link.catalog, QStringLiteral("a database name"), path);
        cs.push_back(Braced("DATABASE", link.catalog, "database name"));
    }
    const auto app = std::find_if(cs.begin(), cs.end(), [](const OdbcPair& p) {
        return p.keyword.compare(QStringLiteral("APP"), Qt::CaseInsensitive) == 0;
    });
    QString applicationName = app != cs.end() ? app->value : ApplicationNameFor(link, defaults);
    if (app == cs.end() && !applicationName.isEmpty()) {
        CheckLoginField(applicationName, QStringLiteral("an application name"), path);
        cs.push_back(Braced("APP", applicationName, "application name"));
    }

    OdbcTarget t;
#ifdef _WIN32
    t.via = OdbcTarget::Via::DriverManager;
    t.library = kDriverManagerLibrary;
#else
    // The driver itself, not unixODBC's driver manager: once SQLExecDirect has
    // failed, the driver manager answers SQLMoreResults with SQL_NO_DATA
    // without asking the driver, and the freed statement's driver then sends
    // an attention that cancels the rest of the batch. The driver is given
    // the same string and reads a DSN's attributes from odbc.ini itself.
    const OdbcPair* naming = DriverNamingPair(cs);
    if (!naming)
        Unusable(path, QStringLiteral("has an ODBC connection string in Extended Properties that names neither "
                                      "a data source (DSN=<name>) nor a driver (DRIVER={<name>})."));
    const QString name = naming->value.trimmed();
    if (naming->keyword.compare(QStringLiteral("FILEDSN"), Qt::CaseInsensitive) == 0)
        Unusable(path, QStringLiteral("names a file data source (FILEDSN=), which cannot be used here; name a "
                                      "data source of odbc.ini (DSN=<name>) or a driver (DRIVER={<name>})."));
    if (name.isEmpty())
        Unusable(path, QStringLiteral("has an empty %1= in its ODBC connection string; name a data source "
                                      "(DSN=<name>) or a driver (DRIVER={<name>}).")
                           .arg(naming->keyword.toUpper()));
    t.via = OdbcTarget::Via::Driver;
    if (naming->keyword.compare(QStringLiteral("DSN"), Qt::CaseInsensitive) == 0)
        t.dataSourceName = name;
    else
        t.driverName = name;
#endif
    for (const OdbcPair& pair : cs)
        if (pair.secret)
            t.password = pair.value;
    t.applicationName = applicationName;
    const OdbcConnectionText text = WriteOdbcConnectionString(cs, path);
    t.connectionString = text.connectionString;
    t.connectionStringForDisplay = text.display;
    t.loginTimeoutSeconds = LoginTimeout(link, path);
    return t;
}

// "File Name" and "=", blanks (ASCII white space) around and between the
// words, letters in either case.
bool IsFileNameString(const QString& s)
{
    qsizetype i = 0;
    const auto blanks = [&] {
        const qsizetype from = i;
        while (i < s.size() && s.at(i).unicode() < 0x80 && std::isspace(s.at(i).unicode()))
            ++i;
        return i > from;
    };
    const auto word = [&](QLatin1StringView w) {
        if (!QStringView(s).mid(i, w.size()).startsWith(w, Qt::CaseInsensitive))
            return false;
        // Only ASCII letters: a character that folds to one (as K to k) is none.
        for (qsizetype k = 0; k < w.size(); ++k)
            if (s.at(i + k).unicode() >= 0x80)
                return false;
        i += w.size();
        return true;
    };
    blanks();
    if (!word(QLatin1StringView("file")) || !blanks() || !word(QLatin1StringView("name")))
        return false;
    blanks();
    return i < s.size() && s.at(i) == u'=';
}

// As ssh refuses a private key that others may read: the password is
// already out, and a run that goes on hides it.
void RefuseReadableSecret(const DataLink& link, const DataLinkFileFacts& facts, const QString& path)
{
    constexpr int kReadableByOthers = 0044;
    if (facts.mode < 0 || (facts.mode & kReadableByOthers) == 0)
        return;
    if (link.password.isEmpty() && !OdbcStringHoldsPasswordOrUnreadable(link.odbcString))
        return;
    const QString who = (facts.mode & 0040) && (facts.mode & 0004) ? QStringLiteral("its group and others")
        : (facts.mode & 0040)                                        ? QStringLiteral("its group")
                                                                     : QStringLiteral("others");
    Unusable(path, QStringLiteral("holds a password, and its mode %1 lets %2 read it, so it is not used. Make it "
                                  "readable by its owner alone (chmod 600 \"%3\"), or give "
                                  "--allow-readable-secret to use it as it is.")
                       .arg(QStringLiteral("%1").arg(facts.mode, 4, 8, QLatin1Char('0')), who, path));
}

} // namespace

// FreeTDS 1.3 reads a value in braces up to the first "};" and copies it as it
// is: a "}" is not doubled there (later releases undo doubling, but Debian 12
// ships 1.3.17). A braced value keeps ";" and "=" inside it; one holding "};",
// the only sequence that could end it early and start a keyword of the
// value's choosing, is refused. The display is written from the same pairs
// by the same rule, so that it cannot disagree with what is sent.
OdbcConnectionText WriteOdbcConnectionString(const std::vector<OdbcPair>& pairs, const QString& path)
{
    OdbcConnectionText out;
    for (const OdbcPair& pair : pairs) {
        const QString what = pair.what.isEmpty() ? pair.keyword : pair.what;
        if (pair.value.contains(QStringLiteral("};")))
            Unusable(path, QStringLiteral("has a %1 containing \"};\", which the FreeTDS driver cannot take.")
                               .arg(ShortForMessage(what)));
        if (pair.value.contains(QChar(0)))
            Unusable(path, QStringLiteral("has a %1 containing a NUL character.").arg(ShortForMessage(what)));
        const auto written = [&](const QString& value) {
            const bool plain = pair.form == OdbcPair::Form::Plain && !value.isEmpty() && !value.contains(u';')
                && !value.contains(u'{') && !value.contains(u'}') && !value.front().isSpace()
                && !value.back().isSpace();
            return plain ? value : u'{' + value + u'}';
        };
        // Every pair ends with ";": FreeTDS takes a braced value at the very
        // end of the string with its closing brace.
        out.connectionString += pair.keyword + u'=' + written(pair.value) + u';';
        out.display += pair.keyword + u'='
            + (pair.secret ? QStringLiteral("***") : written(ShortForMessage(pair.value))) + u';';
    }
    return out;
}

void SetLoginDefaults(LoginDefaults defaults)
{
    const std::lock_guard lock(g_defaultsMutex);
    Defaults() = std::move(defaults);
}

LoginDefaults CurrentLoginDefaults()
{
    const std::lock_guard lock(g_defaultsMutex);
    return Defaults();
}

bool IsFileWritingOdbcKeyword(const QString& keyword)
{
    for (const char* name : {"DumpFile", "DumpFileAppend", "DebugFlags", "SaveFile"})
        if (keyword.trimmed().compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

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
    const DataLink link = ReadDataLink(init);
    switch (link.Kind()) {
    case ProviderKind::Odbc:
        return ResolveOdbcProvider(link, path);
    case ProviderKind::SqlServer:
        return ResolveSqlServer(link, path);
    case ProviderKind::Unknown:
        break;
    }
    Unusable(path, QStringLiteral("names the provider \"%1\", which cannot be used here. Use a SQL Server "
                                  "provider (SQLOLEDB.1, SQLNCLI11, MSOLEDBSQL) or MSDASQL.")
                       .arg(ShortForMessage(link.provider)));
}

OdbcTarget ResolveConnectionString(const QString& programConnectionString)
{
    if (IsFileNameString(programConnectionString)) {
        const QString path = DataLinkPathOf(programConnectionString);
        DataLinkFileFacts facts;
        const QString initString = ReadDataLinkFile(path, &facts);
        ConnectionProperties init;
        try {
            init = ConnectionProperties::Parse(initString);
        } catch (const DataLinkError&) {
            throw;
        } catch (const DataAccessError& e) {
            Unusable(path, QStringLiteral("holds an init string that cannot be read: %1").arg(e.message()));
        }
        if (CurrentLoginDefaults().refuseReadableSecrets)
            RefuseReadableSecret(ReadDataLink(init), facts, path);
        return ResolveTarget(init, path);
    }
    return ResolveTarget(ConnectionProperties::Parse(programConnectionString), QString());
}

namespace {

// The installer library's SQLGetPrivateProfileString. The library is loaded
// only here, when a connection first needs the configuration, not with the
// program (on Linux it brings libltdl too). Null when it cannot be had.
using ProfileString = int (*)(const char*, const char*, const char*, char*, int, const char*);

#ifdef _WIN32
constexpr const char* kInstallerLibrary = "odbccp32.dll";
#else
constexpr const char* kInstallerLibrary = "libodbcinst.so.2";
#endif

ProfileString InstallerProfileString()
{
    static const ProfileString read = []() -> ProfileString {
#ifdef _WIN32
        HMODULE installer = LoadLibraryA(kInstallerLibrary);
        return installer ? reinterpret_cast<ProfileString>(GetProcAddress(installer, "SQLGetPrivateProfileString"))
                         : nullptr;
#else
        void* installer = dlopen(kInstallerLibrary, RTLD_NOW | RTLD_LOCAL);
        return installer ? reinterpret_cast<ProfileString>(dlsym(installer, "SQLGetPrivateProfileString")) : nullptr;
#endif
    }();
    return read;
}

// One entry of a section of odbc.ini or odbcinst.ini, trimmed; empty when absent.
QString ProfileValue(ProfileString read, const QString& section, const char* entry, const char* file)
{
    char buffer[1024] = {}; // unixODBC's values are at most 1000 bytes
    const QByteArray name = section.toLocal8Bit();
    const int length = read(name.constData(), entry, "", buffer, static_cast<int>(sizeof buffer) - 1, file);
    buffer[sizeof buffer - 1] = '\0';
    return length > 0 ? QString::fromLocal8Bit(buffer).trimmed() : QString();
}

[[noreturn]] void NotConfigured(const QString& text)
{
    DiagRecord record;
    record.sqlState = QStringLiteral("IM002"); // as the driver manager says it
    record.message = text;
    throw DataAccessError(text, {record});
}

// A driver's library as odbcinst.ini's section of that name gives it, 64-bit
// entry first as unixODBC reads it on 64-bit systems; empty when not installed.
QString OdbcinstDriver(ProfileString read, const QString& driver)
{
    if (sizeof(void*) == 8)
        if (QString lib = ProfileValue(read, driver, "Driver64", "odbcinst.ini"); !lib.isEmpty())
            return lib;
    return ProfileValue(read, driver, "Driver", "odbcinst.ini");
}

// A library as the configuration names it: a path as it is; a bare file name
// in the driver folder when it is there, else left to the system's search.
QString NamedLibrary(const QString& named)
{
#ifndef _WIN32
    if (!named.contains(u'/')) {
        const QString candidate = QDir(QFileInfo(QStringLiteral(ORVANDEL_FREETDS_FALLBACK)).path()).filePath(named);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
#endif
    return named;
}

[[noreturn]] void RefusedLibrary(const QString& text)
{
    DiagRecord record;
    record.sqlState = QStringLiteral("IM003"); // the driver manager's "driver could not be loaded"
    record.message = text;
    throw DataAccessError(text, {record});
}

#ifndef _WIN32
// Who may change a file or a folder: root, the user running the program, and
// anyone its mode lets write (a folder's sticky bit keeps others to their own files).
QString WhoElseMayChange(const struct stat& st, bool folder)
{
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return QStringLiteral("belongs to user %1, neither root nor the user running this program").arg(st.st_uid);
    if ((st.st_mode & 0022) != 0 && !(folder && (st.st_mode & S_ISVTX)))
        return (st.st_mode & 0002) ? QStringLiteral("may be written by anyone")
                                   : QStringLiteral("may be written by its group");
    return {};
}

QString KindOfFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("no regular file");
}

// Every folder from this one up to the root, as the path names them.
void CheckFolders(const QString& library, QString folder, const QString& whose)
{
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0)
            if (const QString who = WhoElseMayChange(st, true); !who.isEmpty())
                RefusedLibrary(QStringLiteral("The driver library \"%1\" %2 lies in the folder \"%3\", which %4, so "
                                              "another user could change what runs; it is not loaded.")
                                   .arg(library, whose, folder, who));
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return;
        folder = parent;
    }
}
#endif

// Looked at, never opened: opening a FIFO would wait for a writer without end.
QString CheckedLibrary(const QString& library, const QString& whose)
{
#ifndef _WIN32
    if (!library.contains(u'/'))
        return library; // left to the loader's search of the system's folders
    const QByteArray name = QFile::encodeName(library);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return library; // what is not there runs nothing; the loader says it is missing
    if (!S_ISREG(st.st_mode))
        RefusedLibrary(QStringLiteral("The driver library \"%1\" %2 is %3, not a regular file; it is not opened.")
                           .arg(library, whose, KindOfFile(st.st_mode)));
    char real[PATH_MAX];
    const QString resolved = ::realpath(name.constData(), real) ? QFile::decodeName(real) : library;
    if (::stat(QFile::encodeName(resolved).constData(), &st) == 0)
        if (const QString who = WhoElseMayChange(st, false); !who.isEmpty())
            RefusedLibrary(QStringLiteral("The driver library \"%1\" %2 %3, so another user could change what "
                                          "runs; it is not loaded.")
                               .arg(library, whose, who));
    CheckFolders(library, QFileInfo(library).path(), whose);
    if (resolved != library)
        CheckFolders(library, QFileInfo(resolved).path(), whose);
#else
    Q_UNUSED(whose);
#endif
    return library;
}

} // namespace

QString OdbcDriverLibrary(const OdbcTarget& target)
{
    const ProfileString read = InstallerProfileString();
    if (!read)
        NotConfigured(QStringLiteral("The ODBC configuration cannot be read: %1 is not installed.")
                          .arg(QLatin1String(kInstallerLibrary)));
    if (!target.dataSourceName.isEmpty()) {
        const QString dsn = target.dataSourceName;
        const QString whose = QStringLiteral("of the ODBC data source \"%1\"").arg(ShortForMessage(dsn));
        // unixODBC's reading in its default mode: the user's odbc.ini
        // ($ODBCINI, else ~/.odbc.ini), then the system's; the driver reads
        // the data source's other attributes the same way.
        const QString driver = ProfileValue(read, dsn, "Driver", "odbc.ini");
        if (driver.isEmpty())
            NotConfigured(QStringLiteral("The ODBC data source \"%1\" is not defined: neither the user's odbc.ini "
                                         "nor the system's has a [%1] section with a Driver= entry.")
                              .arg(ShortForMessage(dsn)));
        // As unixODBC: a value that does not start with "/" is a driver's name.
        if (driver.startsWith(u'/'))
            return CheckedLibrary(driver, whose);
        const QString library = OdbcinstDriver(read, driver);
        // unixODBC would load it from wherever the program runs.
        if (library.isEmpty() && NamesALibrary(driver))
            RefusedLibrary(QStringLiteral("The ODBC data source \"%1\" names its driver by the relative path \"%2\", "
                                          "which is not loaded: give Driver= an absolute path, or the name of a "
                                          "driver that odbcinst.ini registers.")
                               .arg(ShortForMessage(dsn), ShortForMessage(driver)));
        if (library.isEmpty())
            NotConfigured(QStringLiteral("The ODBC data source \"%1\" names the driver \"%2\", which is not "
                                         "installed: odbcinst.ini has no [%2] section with a Driver= entry.")
                              .arg(ShortForMessage(dsn), ShortForMessage(driver)));
        return CheckedLibrary(NamedLibrary(library), whose);
    }
    if (!target.driverName.isEmpty()) {
        const QString whose = QStringLiteral("of the ODBC driver \"%1\"").arg(ShortForMessage(target.driverName));
        // Only a name odbcinst.ini registers: a library the data link names itself is never loaded.
        if (NamesALibrary(target.driverName))
            RefusedLibrary(QStringLiteral("The ODBC connection string names the driver by its library \"%1\", "
                                          "which is not loaded: name a driver that odbcinst.ini registers.")
                               .arg(ShortForMessage(target.driverName)));
        const QString library = OdbcinstDriver(read, target.driverName);
        if (!library.isEmpty())
            return CheckedLibrary(NamedLibrary(library), whose);
        NotConfigured(QStringLiteral("The ODBC driver \"%1\" is not installed: odbcinst.ini has no [%1] section "
                                     "with a Driver= entry.")
                          .arg(ShortForMessage(target.driverName)));
    }
    NotConfigured(QStringLiteral("The ODBC connection string names neither a data source nor a driver."));
}

QString FreeTdsDriverLibrary()
{
#ifdef _WIN32
    // Windows: the SQL Server ODBC driver that comes with the system, as its
    // driver manager registers it.
    const char* section = "SQL Server";
#else
    const char* section = "FreeTDS";
#endif
    // Without the installer library the driver is looked for where the build puts it.
    const ProfileString read = InstallerProfileString();
    return DriverLibraryPath(read ? ProfileValue(read, QString::fromLatin1(section), "Driver", "odbcinst.ini")
                                  : QString());
}

QString DriverLibraryPath(const QString& odbcinstDriver)
{
    const QString named = odbcinstDriver.trimmed();
#ifdef _WIN32
    // A bare name is left to LoadLibrary, which looks in the system folder.
    return named.isEmpty() ? QStringLiteral("SQLSRV32.DLL") : named;
#else
    // The architecture's own driver folder, fixed when the program is built.
    const QString fallback = QStringLiteral(ORVANDEL_FREETDS_FALLBACK);
    if (named.isEmpty())
        return fallback;
    if (QDir::isAbsolutePath(named))
        return named;
    const QString candidate = QDir(QFileInfo(fallback).path()).filePath(named);
    return QFileInfo::exists(candidate) ? candidate : fallback;
#endif
}

} // namespace orvandel
