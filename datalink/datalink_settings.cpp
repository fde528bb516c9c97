#include "datalink/datalink_settings.h"

#include "connection/datalink.h"

#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvandel::datalink {

namespace {

using orvandel::ConnectionProperties;
using orvandel::DataLinkError;

constexpr QLatin1StringView kProvider("Provider");
constexpr QLatin1StringView kIntegrated("Integrated Security");
constexpr QLatin1StringView kPassword("Password");
constexpr QLatin1StringView kPersist("Persist Security Info");
constexpr QLatin1StringView kUser("User ID");
constexpr QLatin1StringView kCatalog("Initial Catalog");
constexpr QLatin1StringView kDataSource("Data Source");
constexpr QLatin1StringView kExtended("Extended Properties");
constexpr QLatin1StringView kTimeout("Connect Timeout");
constexpr QLatin1StringView kAppName("Application Name");
constexpr QLatin1StringView kEncrypt("Encrypt");
constexpr QLatin1StringView kUseEncryption("Use Encryption for Data");
constexpr QLatin1StringView kTrust("Trust Server Certificate");
bool IsTrue(const std::optional<QString>& v)
{
    return v && orvandel::ReadFlag(*v).value_or(false);
}

void SetOrRemove(ConnectionProperties& p, const QString& keyword, const QString& value)
{
    if (value.isEmpty())
        p.Remove(keyword);
    else
        p.Set(keyword, value);
}

Encryption EncryptionOf(const ConnectionProperties& p, const QString& provider)
{
    return orvandel::ReadEncryption(p, provider).mode;
}

void SetEncryption(ConnectionProperties& p, const QString& provider, Encryption e)
{
    const int index = static_cast<int>(e);
    if (p.Value(kEncrypt)) {
        static const char* const words[] = {"no", "yes", "strict"};
        p.Set(kEncrypt, QString::fromLatin1(words[index]));
        return;
    }
    // Version 19 of the driver names its three modes; the older providers know two.
    static const char* const modes[] = {"Optional", "Mandatory", "Strict"};
    static const char* const flags[] = {"False", "True", "Strict"};
    p.Set(kUseEncryption, QString::fromLatin1(orvandel::EncryptsByDefault(provider) ? modes[index] : flags[index]));
}

// A string the reader cannot read may hold one: it counts as holding one.
bool OdbcHoldsPassword(const QString& odbc)
{
    if (odbc.trimmed().isEmpty())
        return false;
    try {
        return orvandel::OdbcStringHoldsPassword(odbc);
    } catch (const DataLinkError&) {
        return true;
    }
}

bool HoldsPassword(const ConnectionProperties& p)
{
    return !p.Value(kPassword).value_or(QString()).isEmpty() || OdbcHoldsPassword(p.Value(kExtended).value_or(QString()));
}

// What is saved of the ODBC string: all of it, or without its password pairs.
// One that cannot be read stays as it is; ProblemForSave refuses to save it.
QString OdbcStringToSave(const DataLinkSettings& s)
{
    const QString odbc = s.odbcConnectionString.trimmed();
    if (s.allowSavingPassword || odbc.isEmpty())
        return odbc;
    try {
        return orvandel::OdbcStringWithoutPassword(odbc);
    } catch (const DataLinkError&) {
        return odbc;
    }
}

// The folders above the file that are missing, each made owner-only: the
// file may hold a password.
void CreateMissingFolders(const QString& path)
{
    const auto failed = CreateOwnerOnlyFolders(path);
    if (!failed)
        return;
    const QString why = failed->reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(failed->reason);
    throw DataLinkError(QStringLiteral("Data link file \"%1\" cannot be saved: the folder \"%2\" cannot be "
                                       "created%3.")
                            .arg(path, failed->folder, why));
}

} // namespace

const std::vector<ProviderChoice>& SqlServerProviders()
{
    static const std::vector<ProviderChoice> providers{
        {QStringLiteral("SQLOLEDB.1"), QStringLiteral("Microsoft OLE DB Provider for SQL Server")},
        {QStringLiteral("SQLNCLI.1"), QStringLiteral("SQL Native Client")},
        {QStringLiteral("SQLNCLI10.1"), QStringLiteral("SQL Server Native Client 10.0")},
        {QStringLiteral("SQLNCLI11.1"), QStringLiteral("SQL Server Native Client 11.0")},
        {QStringLiteral("MSOLEDBSQL.1"), QStringLiteral("Microsoft OLE DB Driver for SQL Server")},
        {QStringLiteral("MSOLEDBSQL19.1"), QStringLiteral("Microsoft OLE DB Driver 19 for SQL Server")},
    };
    return providers;
}

const std::vector<ProviderChoice>& AvailableProviders()
{
    static const std::vector<ProviderChoice> providers = [] {
        std::vector<ProviderChoice> all = SqlServerProviders();
        all.push_back({QString::fromLatin1(kOdbcProvider), QStringLiteral("Microsoft OLE DB Provider for ODBC Drivers")});
        // The Windows dialog lists providers by their descriptions.
        std::sort(all.begin(), all.end(), [](const ProviderChoice& a, const ProviderChoice& b) {
            return a.description.compare(b.description, Qt::CaseInsensitive) < 0;
        });
        return all;
    }();
    return providers;
}

DataLinkSettings SettingsFrom(const ConnectionProperties& init)
{
    DataLinkSettings s;
    if (init.Empty())
        return s;
    // Without a Provider, OLE DB takes the ODBC provider.
    const QString provider = init.Value(kProvider).value_or(QString()).trimmed();
    s.provider = provider.isEmpty() ? QString::fromLatin1(kOdbcProvider) : provider;
    s.server = orvandel::DataSourceOf(init).value_or(QString());
    s.integratedSecurity = KindOf(s.provider) != ProviderKind::Odbc
        && orvandel::UsesIntegratedSecurity(init);
    s.userName = init.Value(kUser).value_or(QString());
    const auto password = init.Value(kPassword);
    s.password = password.value_or(QString());
    s.blankPassword = password && password->isEmpty();
    // A file that holds a password was saved with saving allowed, whatever it says.
    s.allowSavingPassword = IsTrue(init.Value(kPersist)) || (password && !password->isEmpty())
        || HoldsPassword(init);
    s.initialCatalog = init.Value(kCatalog).value_or(QString());
    s.odbcConnectionString = init.Value(kExtended).value_or(QString());
    s.connectTimeout = init.Value(kTimeout).value_or(QString()).trimmed();
    s.applicationName = init.Value(kAppName).value_or(QString());
    s.encryption = EncryptionOf(init, s.provider);
    s.trustServerCertificate = IsTrue(init.Value(kTrust));
    return s;
}

void ApplySettings(const DataLinkSettings& s, ConnectionProperties& p)
{
    const bool fresh = p.Empty();
    const DataLinkSettings now = SettingsFrom(p);
    const bool odbc = KindOf(s.provider) == ProviderKind::Odbc;

    if (fresh || now.provider.compare(s.provider, Qt::CaseInsensitive) != 0)
        p.Set(kProvider, s.provider);

    const bool integrated = s.integratedSecurity && !odbc;
    const bool logOnChanged = now.integratedSecurity != integrated || now.allowSavingPassword != s.allowSavingPassword
        || (!integrated
            && (now.userName != s.userName || now.blankPassword != s.blankPassword
                || (!s.blankPassword && now.password != s.password)));
    if (fresh || logOnChanged) {
        if (integrated) {
            p.Set(kIntegrated, QStringLiteral("SSPI"));
            p.Remove(kPassword);
            p.Set(kPersist, s.allowSavingPassword ? QStringLiteral("True") : QStringLiteral("False"));
            p.Remove(kUser);
        } else {
            p.Remove(kIntegrated);
            if (s.allowSavingPassword)
                p.Set(kPassword, s.blankPassword ? QString() : s.password);
            else
                p.Remove(kPassword);
            p.Set(kPersist, s.allowSavingPassword ? QStringLiteral("True") : QStringLiteral("False"));
            SetOrRemove(p, kUser, s.userName);
        }
    }
    if (now.initialCatalog.trimmed() != s.initialCatalog.trimmed())
        SetOrRemove(p, kCatalog, s.initialCatalog.trimmed());
    if (now.server.trimmed() != s.server.trimmed()) {
        for (const QString& k : orvandel::DataSourceKeywords())
            if (k != kDataSource)
                p.Remove(k);
        SetOrRemove(p, kDataSource, s.server.trimmed());
    }
    // A password inside the ODBC string is saved under the same rule as the password field.
    const QString odbcString = OdbcStringToSave(s);
    if (now.odbcConnectionString.trimmed() != odbcString)
        SetOrRemove(p, kExtended, odbcString);
    if (now.connectTimeout != s.connectTimeout.trimmed())
        SetOrRemove(p, kTimeout, s.connectTimeout.trimmed());
    if (now.applicationName != s.applicationName)
        SetOrRemove(p, kAppName, s.applicationName);
    // Asked again after the provider was written: MSOLEDBSQL19 encrypts by default.
    if (EncryptionOf(p, s.provider) != s.encryption)
        SetEncryption(p, s.provider, s.encryption);
    if (now.trustServerCertificate != s.trustServerCertificate)
        p.Set(kTrust, s.trustServerCertificate ? QStringLiteral("True") : QStringLiteral("False"));
}

QString InitStringForTest(const DataLinkSettings& settings, const ConnectionProperties& properties)
{
    ConnectionProperties p = properties;
    ApplySettings(settings, p);
    SetOrRemove(p, kExtended, settings.odbcConnectionString.trimmed());
    if (!settings.integratedSecurity || KindOf(settings.provider) == ProviderKind::Odbc) {
        if (settings.blankPassword)
            p.Set(kPassword, QString());
        else if (!settings.password.isEmpty())
            p.Set(kPassword, settings.password);
    }
    return p.ToString();
}

QString ProblemForTest(const DataLinkSettings& s)
{
    switch (KindOf(s.provider)) {
    case ProviderKind::Unknown:
        return QStringLiteral("此程序无法通过提供程序“%1”连接，因此无法测试连接。请在“提供程序”页上选择 SQL Server "
                              "提供程序或 Microsoft OLE DB Provider for ODBC Drivers。")
            .arg(s.provider);
    case ProviderKind::Odbc:
        if (s.server.trimmed().isEmpty() && s.odbcConnectionString.trimmed().isEmpty())
            return QStringLiteral("请选择或输入数据源名称，或者输入连接字符串。");
        break;
    case ProviderKind::SqlServer:
        if (s.server.trimmed().isEmpty())
            return QStringLiteral("请输入服务器名称");
        // The mistakes of typing host\instance or host,port, told in the form's words
        // before the data access layer would tell them in the file's.
        const orvandel::ServerAddress address = orvandel::ParseServerAddress(s.server);
        switch (address.problem) {
        case orvandel::ServerAddress::Problem::BadPort:
            return QStringLiteral("服务器名称“%1”中的端口“%2”无效：端口是 1 到 65535 之间的数字。")
                .arg(s.server.trimmed(), address.portText);
        case orvandel::ServerAddress::Problem::EmptyInstance:
            return QStringLiteral("服务器名称“%1”中反斜杠后的实例名为空。").arg(s.server.trimmed());
        case orvandel::ServerAddress::Problem::NoServer:
            return QStringLiteral("服务器名称“%1”中没有主机名：请写作 主机、主机\\实例 或 主机,端口。")
                .arg(s.server.trimmed());
        default:
            break; // what else is wrong the data access layer says
        }
        break;
    }
    if (!orvandel::ReadConnectTimeout(s.connectTimeout))
        return QStringLiteral("“高级”页上的连接超时“%1”无效：请输入以秒为单位的整数。").arg(s.connectTimeout);
    return {};
}

QString ProblemForSave(const DataLinkSettings& s)
{
    const QString odbc = s.odbcConnectionString.trimmed();
    if (s.allowSavingPassword || odbc.isEmpty())
        return {};
    try {
        orvandel::ReadOdbcConnectionString(odbc, QString());
    } catch (const DataLinkError& e) {
        return e.message();
    }
    return {};
}

QString TestFailureText(const QString& message)
{
    return QStringLiteral("测试连接失败:\n%1").arg(message);
}

LoadedDataLink LoadDataLink(const QString& path)
{
    LoadedDataLink loaded;
    const QFileInfo info(path);
    if (!info.exists() || (info.isFile() && info.size() == 0)) {
        loaded.isNew = true;
        return loaded;
    }
    // Read here rather than through ReadDataLinkFile: saving an unchanged file writes these bytes back.
    if (info.isDir())
        throw DataLinkError(QStringLiteral("Data link file \"%1\" is a folder, not a file.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DataLinkError(QStringLiteral("Data link file \"%1\" cannot be read: %2").arg(path, file.errorString()));
    loaded.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw DataLinkError(QStringLiteral("Data link file \"%1\" cannot be read: %2").arg(path, file.errorString()));
    const QString initString = orvandel::DecodeDataLinkFile(loaded.bytes, path);
    try {
        loaded.properties = ConnectionProperties::Parse(initString);
    } catch (const DataLinkError&) {
        throw;
    } catch (const orvandel::DataAccessError& e) {
        throw DataLinkError(QStringLiteral("Data link file \"%1\" holds an init string that cannot be read: %2")
                                .arg(path, e.message()));
    }
    loaded.settings = SettingsFrom(loaded.properties);
    return loaded;
}

void ReplaceFileAtomically(const QString& path, std::optional<QFileDevice::Permissions> permissions,
                           const std::function<bool(QSaveFile&)>& writeBody)
{
    QSaveFile file(path);
    // Never fall back to writing the file in place: a half-written file is what this prevents.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw DataLinkError(QStringLiteral("Data link file \"%1\" cannot be saved: %2").arg(path, file.errorString()));
    // Set on the temporary file before anything is written, so that a password is never readable by others.
    if (permissions && !file.setPermissions(*permissions)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw DataLinkError(QStringLiteral("Data link file \"%1\" cannot be saved: %2").arg(path, reason));
    }
    if (!writeBody(file)) {
        file.cancelWriting();
        throw DataLinkError(QStringLiteral("Data link file \"%1\" was not saved: the write was interrupted; "
                                           "the file is as it was.")
                                .arg(path));
    }
    if (!file.commit())
        throw DataLinkError(QStringLiteral("Data link file \"%1\" cannot be saved: %2").arg(path, file.errorString()));
}

QByteArray DataLinkBytes(const ConnectionProperties& properties, const LoadedDataLink& loaded)
{
    if (!loaded.isNew && !loaded.bytes.isEmpty() && properties.Items() == loaded.properties.Items())
        return loaded.bytes;
    return orvandel::EncodeDataLinkFile(properties.ToString());
}

void SaveDataLink(const QString& path, const ConnectionProperties& properties, const LoadedDataLink& loaded)
{
    const QByteArray bytes = DataLinkBytes(properties, loaded);
    CreateMissingFolders(path);
    // Owner-only whatever the file holds: a secret can hide in any value
    // (an ODBC string, a keyword this program does not know), and no rule
    // that looks for it can be sure to find it.
    ReplaceFileAtomically(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner,
                          [&](QSaveFile& f) { return f.write(bytes) == bytes.size(); });
}

} // namespace orvandel::datalink
