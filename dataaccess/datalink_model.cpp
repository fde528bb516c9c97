#include "dataaccess/datalink_model.h"

#include "dataaccess/errors.h"

#include <cctype>

namespace orvandel {

ProviderKind KindOfProvider(const QString& provider)
{
    const QString p = provider.trimmed();
    if (p.isEmpty() || p.section(u'.', 0, 0).compare(QStringLiteral("MSDASQL"), Qt::CaseInsensitive) == 0)
        return ProviderKind::Odbc;
    QString base = p;
    if (base.endsWith(QStringLiteral(".1")))
        base.chop(2);
    return SqlServerProviderNames().contains(base, Qt::CaseInsensitive) ? ProviderKind::SqlServer
                                                                         : ProviderKind::Unknown;
}

const QStringList& SqlServerProviderNames()
{
    static const QStringList names{
        QStringLiteral("SQLOLEDB"),  QStringLiteral("SQLNCLI"),    QStringLiteral("SQLNCLI10"),
        QStringLiteral("SQLNCLI11"), QStringLiteral("MSOLEDBSQL"), QStringLiteral("MSOLEDBSQL19"),
    };
    return names;
}

bool EncryptsByDefault(const QString& provider)
{
    return provider.trimmed().section(u'.', 0, 0).compare(QStringLiteral("MSOLEDBSQL19"), Qt::CaseInsensitive) == 0;
}

std::optional<int> ReadConnectTimeout(const std::optional<QString>& value)
{
    if (!value || value->trimmed().isEmpty())
        return kDefaultConnectTimeout;
    bool ok = false;
    const int seconds = value->trimmed().toInt(&ok);
    if (!ok || seconds < 0)
        return std::nullopt;
    return seconds;
}

std::optional<bool> ReadFlag(const QString& value)
{
    const QString s = value.trimmed().toLower();
    if (s == u"true" || s == u"yes" || s == u"1" || s == u"mandatory" || s == u"strict")
        return true;
    if (s == u"false" || s == u"no" || s == u"0" || s == u"optional")
        return false;
    return std::nullopt;
}

ServerAddress ParseServerAddress(const QString& dataSource)
{
    ServerAddress a;
    using Problem = ServerAddress::Problem;
    QString s = dataSource.trimmed();
    bool sharedMemory = false;
    // A protocol's prefix: ASCII letters and a colon.
    qsizetype letters = 0;
    while (letters < s.size() && s.at(letters).unicode() < 0x80 && std::isalpha(s.at(letters).unicode()))
        ++letters;
    if (letters > 0 && letters < s.size() && s.at(letters) == u':') {
        const QString protocol = s.left(letters).toLower();
        if (protocol == u"np" || protocol == u"admin" || protocol == u"via") {
            a.problem = Problem::OtherProtocol;
            return a;
        }
        // Shared memory only reaches this machine; TCP to the loopback does the same.
        sharedMemory = protocol == u"lpc";
        if (protocol == u"tcp" || sharedMemory)
            s = s.mid(letters + 1).trimmed();
    }
    if (const qsizetype comma = s.lastIndexOf(u','); comma >= 0) {
        a.portText = s.mid(comma + 1).trimmed();
        bool ok = false;
        const int port = a.portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            a.problem = Problem::BadPort;
            return a;
        }
        a.port = port;
        s = s.left(comma).trimmed();
    }
    if (const qsizetype slash = s.indexOf(u'\\'); slash >= 0) {
        a.instance = s.mid(slash + 1).trimmed();
        s = s.left(slash).trimmed();
        if (a.instance.isEmpty()) {
            a.problem = Problem::EmptyInstance;
            return a;
        }
    }
    if (s.startsWith(u'[') && s.endsWith(u']'))
        s = s.mid(1, s.size() - 2);
    if (s.isEmpty()) {
        a.problem = Problem::NoServer;
        return a;
    }
    if (s.compare(QStringLiteral("(localdb)"), Qt::CaseInsensitive) == 0) {
        a.problem = Problem::LocalDb;
        return a;
    }
    if (sharedMemory || s == u"." || s.compare(QStringLiteral("(local)"), Qt::CaseInsensitive) == 0
        || s.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        s = QStringLiteral("127.0.0.1");
    a.host = s;
    if (a.port == 0 && a.instance.isEmpty())
        a.port = 1433;
    return a;
}

bool IsOdbcPasswordKeyword(const QString& keyword)
{
    return keyword.compare(QStringLiteral("PWD"), Qt::CaseInsensitive) == 0
        || keyword.compare(QStringLiteral("Password"), Qt::CaseInsensitive) == 0;
}

std::vector<OdbcPair> ReadOdbcConnectionString(const QString& cs, const QString& path)
{
    const auto refuse = [&](qsizetype at, const QString& what) {
        const QString subject = path.isEmpty() ? QStringLiteral("The connection string")
                                               : QStringLiteral("Data link file \"%1\"").arg(path);
        throw DataLinkError(QStringLiteral("%1 has an ODBC connection string in Extended Properties that cannot be "
                                           "used: at character %2, %3.")
                                .arg(subject)
                                .arg(at + 1)
                                .arg(what));
    };
    std::vector<OdbcPair> pairs;
    const qsizetype n = cs.size();
    qsizetype i = 0;
    QString previous;
    while (i < n) {
        while (i < n && (cs[i] == u';' || cs[i] == u' ' || cs[i] == u'\t'))
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && cs[i] != u'=' && cs[i] != u';')
            ++i;
        if (i >= n || cs[i] == u';')
            refuse(start, previous.isEmpty() ? QStringLiteral("text without \"=\"")
                                             : QStringLiteral("text without \"=\" follows the value of %1")
                                                   .arg(ShortForMessage(previous)));
        OdbcPair pair;
        pair.begin = start;
        pair.keyword = cs.mid(start, i - start).trimmed();
        if (pair.keyword.isEmpty())
            refuse(start, QStringLiteral("a value without a keyword"));
        pair.secret = IsOdbcPasswordKeyword(pair.keyword);
        ++i;
        if (i < n && cs[i] == u'{') {
            const qsizetype close = cs.indexOf(u'}', i + 1);
            if (close < 0)
                refuse(start,
                       QStringLiteral("the value of %1 has no closing \"}\"").arg(ShortForMessage(pair.keyword)));
            qsizetype after = close + 1;
            while (after < n && (cs[after] == u' ' || cs[after] == u'\t'))
                ++after;
            if (after < n && cs[after] != u';')
                refuse(start, QStringLiteral("the value of %1 holds \"}\" inside its braces, which drivers read in "
                                             "different ways")
                                  .arg(ShortForMessage(pair.keyword)));
            pair.value = cs.mid(i + 1, close - i - 1);
            pair.form = OdbcPair::Form::Braced;
            pair.end = after;
            i = after;
        } else {
            qsizetype end = cs.indexOf(u';', i);
            if (end < 0)
                end = n;
            pair.value = cs.mid(i, end - i);
            pair.form = OdbcPair::Form::Plain;
            pair.end = end;
            i = end;
        }
        previous = pair.keyword;
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

bool OdbcStringHoldsPassword(const QString& cs)
{
    for (const OdbcPair& pair : ReadOdbcConnectionString(cs, QString()))
        if (pair.secret)
            return true;
    return false;
}

bool OdbcStringHoldsPasswordOrUnreadable(const QString& odbc)
{
    if (odbc.isEmpty())
        return false;
    try {
        return OdbcStringHoldsPassword(odbc);
    } catch (const DataLinkError&) {
        return true;
    }
}

QString OdbcStringWithoutPassword(const QString& cs)
{
    QStringList kept;
    for (const OdbcPair& pair : ReadOdbcConnectionString(cs, QString()))
        if (!pair.secret)
            kept << cs.mid(pair.begin, pair.end - pair.begin);
    QString out = kept.join(u';');
    if (cs.trimmed().endsWith(u';') && !out.isEmpty())
        out += u';';
    return out;
}

namespace {

constexpr QLatin1StringView kProvider("Provider");
constexpr QLatin1StringView kDataSource("Data Source");
constexpr QLatin1StringView kIntegrated("Integrated Security");
constexpr QLatin1StringView kUser("User ID");
constexpr QLatin1StringView kPassword("Password");
constexpr QLatin1StringView kPersist("Persist Security Info");
constexpr QLatin1StringView kCatalog("Initial Catalog");
constexpr QLatin1StringView kExtended("Extended Properties");
constexpr QLatin1StringView kTimeout("Connect Timeout");
constexpr QLatin1StringView kAppName("Application Name");
constexpr QLatin1StringView kWorkstation("Workstation ID");
constexpr QLatin1StringView kEncrypt("Encrypt");
constexpr QLatin1StringView kUseEncryption("Use Encryption for Data");
constexpr QLatin1StringView kTrust("Trust Server Certificate");
constexpr const char* kOdbcProvider = "MSDASQL.1";

// The keywords that name the server, the first present winning: for the SQL
// Server providers Data Source and the other spellings they accept; for
// MSDASQL, which passes DSN= on as the ODBC string does, DSN and Data Source.
QStringList DataSourceKeywordsFor(ProviderKind kind)
{
    if (kind == ProviderKind::Odbc)
        return {QStringLiteral("DSN"), kDataSource};
    return {kDataSource, QStringLiteral("Server"), QStringLiteral("Address"), QStringLiteral("Addr"),
            QStringLiteral("Network Address")};
}

QString DataSourceIn(const ConnectionProperties& p, ProviderKind kind)
{
    for (const QString& keyword : DataSourceKeywordsFor(kind))
        if (const auto value = p.Value(keyword))
            return value->trimmed();
    return {};
}

QString Trimmed(const ConnectionProperties& p, QLatin1StringView keyword)
{
    return p.Value(keyword).value_or(QString()).trimmed();
}

// A flag that is absent is false; one that is no flag is false and listed.
bool Flag(const ConnectionProperties& p, QLatin1StringView keyword, DataLinkField field, DataLink& link)
{
    const auto value = p.Value(keyword);
    if (!value)
        return false;
    const std::optional<bool> on = ReadFlag(*value);
    if (!on)
        link.unreadable.push_back({field, keyword, *value});
    return on.value_or(false);
}

// "Encrypt" before "Use Encryption for Data"; the provider's default when
// neither is there, or when the one there is no flag.
Encryption ReadEncryption(const ConnectionProperties& p, const QString& provider, DataLink* link)
{
    for (const QLatin1StringView keyword : {kEncrypt, kUseEncryption}) {
        const auto value = p.Value(keyword);
        if (!value)
            continue;
        const std::optional<bool> on = ReadFlag(*value);
        if (!on) {
            if (link)
                link->unreadable.push_back({DataLinkField::Encryption, keyword, *value});
            break;
        }
        if (!*on)
            return Encryption::No;
        return value->trimmed().compare(QStringLiteral("strict"), Qt::CaseInsensitive) == 0 ? Encryption::Strict
                                                                                            : Encryption::Yes;
    }
    return EncryptsByDefault(provider) ? Encryption::Yes : Encryption::No;
}

void SetOrRemove(ConnectionProperties& p, QLatin1StringView keyword, const QString& value)
{
    if (value.isEmpty())
        p.Remove(keyword);
    else
        p.Set(keyword, value);
}

void SetEncryption(ConnectionProperties& p, const QString& provider, Encryption e)
{
    const auto index = static_cast<std::size_t>(e);
    if (p.Value(kEncrypt)) {
        static const char* const words[] = {"no", "yes", "strict"};
        p.Set(kEncrypt, QString::fromLatin1(words[index]));
        return;
    }
    // Version 19 of the driver names its three modes; the older providers know two.
    static const char* const modes[] = {"Optional", "Mandatory", "Strict"};
    static const char* const flags[] = {"False", "True", "Strict"};
    p.Set(kUseEncryption, QString::fromLatin1(EncryptsByDefault(provider) ? modes[index] : flags[index]));
}

// What is saved of the ODBC string: all of it, or without its password pairs.
// One that cannot be read stays as it is.
QString OdbcStringToSave(const DataLink& link)
{
    const QString odbc = link.odbcString.trimmed();
    if (link.persistSecurityInfo || odbc.isEmpty())
        return odbc;
    try {
        return OdbcStringWithoutPassword(odbc);
    } catch (const DataLinkError&) {
        return odbc;
    }
}

} // namespace

std::optional<int> DataLink::ConnectTimeoutSeconds() const
{
    return ReadConnectTimeout(connectTimeout);
}

const UnreadableValue* DataLink::Unreadable(DataLinkField field) const
{
    for (const UnreadableValue& u : unreadable)
        if (u.field == field)
            return &u;
    return nullptr;
}

DataLink ReadDataLink(const ConnectionProperties& init)
{
    DataLink link;
    link.properties = init;
    if (init.Empty())
        return link;
    const QString provider = Trimmed(init, kProvider);
    link.provider = provider.isEmpty() ? QString::fromLatin1(kOdbcProvider) : provider;
    const ProviderKind kind = link.Kind();
    link.dataSource = DataSourceIn(init, kind);
    link.integratedSecurity = kind != ProviderKind::Odbc
        && Trimmed(init, kIntegrated).compare(QStringLiteral("SSPI"), Qt::CaseInsensitive) == 0;
    link.user = init.Value(kUser).value_or(QString());
    const auto password = init.Value(kPassword);
    link.password = password.value_or(QString());
    link.blankPassword = password && password->isEmpty();
    link.catalog = Trimmed(init, kCatalog);
    link.odbcString = Trimmed(init, kExtended);
    link.persistSecurityInfo = Flag(init, kPersist, DataLinkField::PersistSecurityInfo, link)
        || !link.password.isEmpty() || OdbcStringHoldsPasswordOrUnreadable(link.odbcString);
    link.connectTimeout = Trimmed(init, kTimeout);
    if (!link.ConnectTimeoutSeconds())
        link.unreadable.push_back({DataLinkField::ConnectTimeout, kTimeout, *init.Value(kTimeout)});
    link.applicationName = Trimmed(init, kAppName);
    link.workstationId = Trimmed(init, kWorkstation);
    link.encryption = ReadEncryption(init, link.provider, &link);
    link.trustServerCertificate = Flag(init, kTrust, DataLinkField::TrustServerCertificate, link);
    return link;
}

ConnectionProperties WriteDataLink(const DataLink& link)
{
    ConnectionProperties p = link.properties;
    const bool fresh = p.Empty();
    const DataLink now = ReadDataLink(p);
    const bool odbc = link.Kind() == ProviderKind::Odbc;

    if (fresh || now.provider.compare(link.provider.trimmed(), Qt::CaseInsensitive) != 0)
        p.Set(kProvider, link.provider.trimmed());

    const bool integrated = link.integratedSecurity && !odbc;
    const bool persistChanged = now.persistSecurityInfo != link.persistSecurityInfo;
    const bool logOnChanged = now.integratedSecurity != integrated || persistChanged
        || (!integrated
            && (now.user != link.user || now.blankPassword != link.blankPassword
                || (!link.blankPassword && now.password != link.password)));
    if (fresh || logOnChanged) {
        // A value that is no flag stays until the user sets the field.
        const bool keepPersist = now.Unreadable(DataLinkField::PersistSecurityInfo) && !persistChanged;
        const QString persist = link.persistSecurityInfo ? QStringLiteral("True") : QStringLiteral("False");
        if (integrated) {
            p.Set(kIntegrated, QStringLiteral("SSPI"));
            p.Remove(kPassword);
            if (!keepPersist)
                p.Set(kPersist, persist);
            p.Remove(kUser);
        } else {
            p.Remove(kIntegrated);
            if (link.persistSecurityInfo)
                p.Set(kPassword, link.blankPassword ? QString() : link.password);
            else
                p.Remove(kPassword);
            if (!keepPersist)
                p.Set(kPersist, persist);
            SetOrRemove(p, kUser, link.user);
        }
    }
    if (now.catalog != link.catalog.trimmed())
        SetOrRemove(p, kCatalog, link.catalog.trimmed());
    // As the provider written reads it: a server named by a synonym that
    // MSDASQL does not read is written anew when the provider becomes MSDASQL.
    if (DataSourceIn(p, link.Kind()) != link.dataSource.trimmed()) {
        // Every other spelling goes, so that the one written is the one read.
        for (const ProviderKind kind : {now.Kind(), link.Kind()})
            for (const QString& keyword : DataSourceKeywordsFor(kind))
                if (keyword != kDataSource)
                    p.Remove(keyword);
        SetOrRemove(p, kDataSource, link.dataSource.trimmed());
    }
    // A password inside the ODBC string is saved under the same rule as the password field.
    if (const QString odbcString = OdbcStringToSave(link); now.odbcString != odbcString)
        SetOrRemove(p, kExtended, odbcString);
    if (now.connectTimeout != link.connectTimeout.trimmed())
        SetOrRemove(p, kTimeout, link.connectTimeout.trimmed());
    if (now.applicationName != link.applicationName.trimmed())
        SetOrRemove(p, kAppName, link.applicationName.trimmed());
    if (now.workstationId != link.workstationId.trimmed())
        SetOrRemove(p, kWorkstation, link.workstationId.trimmed());
    // Compared after the provider was written (MSOLEDBSQL19 encrypts by
    // default); a value that is no flag with what was shown for it.
    const Encryption shown = now.Unreadable(DataLinkField::Encryption)
        ? now.encryption
        : ReadEncryption(p, link.provider.trimmed(), nullptr);
    if (shown != link.encryption)
        SetEncryption(p, link.provider.trimmed(), link.encryption);
    if (now.trustServerCertificate != link.trustServerCertificate)
        p.Set(kTrust, link.trustServerCertificate ? QStringLiteral("True") : QStringLiteral("False"));
    return p;
}

bool IsPasswordKeyword(const QString& keyword)
{
    return keyword.trimmed().compare(kPassword, Qt::CaseInsensitive) == 0;
}

QString LoginFieldOfOdbcKeyword(const QString& keyword)
{
    if (IsOdbcPasswordKeyword(keyword))
        return QStringLiteral("a password");
    static const std::pair<const char*, const char*> fields[] = {
        {"UID", "a user name"},
        {"APP", "an application name"},
        {"WSID", "a workstation ID"},
        {"DATABASE", "a database name"},
    };
    for (const auto& [name, what] : fields)
        if (keyword.trimmed().compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(what);
    return {};
}

} // namespace orvandel
