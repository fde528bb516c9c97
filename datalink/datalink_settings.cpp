#include "datalink/datalink_settings.h"

#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"

#include <QFileInfo>
#include <QSaveFile>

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
// Other spellings of the server the providers accept; the form's server field covers them.
constexpr QLatin1StringView kDataSourceSynonyms[] = {QLatin1StringView("Server"), QLatin1StringView("Address"),
                                                     QLatin1StringView("Addr"), QLatin1StringView("Network Address")};

bool IsTrue(const std::optional<QString>& v)
{
    if (!v)
        return false;
    const QString s = v->trimmed();
    return s.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0
        || s.compare(QStringLiteral("Yes"), Qt::CaseInsensitive) == 0;
}

void SetOrRemove(ConnectionProperties& p, const QString& keyword, const QString& value)
{
    if (value.isEmpty())
        p.Remove(keyword);
    else
        p.Set(keyword, value);
}

bool HoldsPassword(const ConnectionProperties& p)
{
    if (!p.Value(kPassword).value_or(QString()).isEmpty())
        return true;
    const QString odbc = p.Value(QStringLiteral("Extended Properties")).value_or(QString());
    return odbc.contains(QStringLiteral("PWD="), Qt::CaseInsensitive);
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

DataLinkSettings SettingsFrom(const ConnectionProperties& init)
{
    DataLinkSettings s;
    if (const auto provider = init.Value(kProvider); provider && !provider->trimmed().isEmpty())
        s.provider = provider->trimmed();
    s.server = init.Value(kDataSource).value_or(QString());
    for (const QLatin1StringView k : kDataSourceSynonyms) {
        if (!s.server.isEmpty())
            break;
        s.server = init.Value(k).value_or(QString());
    }
    s.integratedSecurity =
        init.Value(kIntegrated).value_or(QString()).trimmed().compare(QStringLiteral("SSPI"), Qt::CaseInsensitive) == 0;
    s.userName = init.Value(kUser).value_or(QString());
    const auto password = init.Value(kPassword);
    s.password = password.value_or(QString());
    s.blankPassword = password && password->isEmpty();
    // A file that holds a password was saved with saving allowed, whatever it says.
    s.allowSavingPassword = IsTrue(init.Value(kPersist)) || (password && !password->isEmpty());
    s.initialCatalog = init.Value(kCatalog).value_or(QString());
    return s;
}

void ApplySettings(const DataLinkSettings& s, ConnectionProperties& p)
{
    p.Set(kProvider, s.provider);
    if (s.integratedSecurity) {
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
    SetOrRemove(p, kCatalog, s.initialCatalog.trimmed());
    for (const QLatin1StringView k : kDataSourceSynonyms)
        p.Remove(k);
    SetOrRemove(p, kDataSource, s.server.trimmed());
}

QString InitStringForTest(const DataLinkSettings& settings, const ConnectionProperties& original)
{
    DataLinkSettings withPassword = settings;
    withPassword.allowSavingPassword = true;
    ConnectionProperties p = original;
    ApplySettings(withPassword, p);
    return p.ToString();
}

LoadedDataLink LoadDataLink(const QString& path)
{
    LoadedDataLink loaded;
    const QFileInfo info(path);
    if (!info.exists() || (info.isFile() && info.size() == 0)) {
        loaded.isNew = true;
        return loaded;
    }
    const QString initString = orvandel::ReadDataLinkFile(path);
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

void SaveDataLink(const QString& path, const DataLinkSettings& settings, ConnectionProperties properties)
{
    ApplySettings(settings, properties);
    const QByteArray bytes = orvandel::EncodeDataLinkFile(properties.ToString());
    std::optional<QFileDevice::Permissions> permissions;
    if (HoldsPassword(properties))
        permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ReplaceFileAtomically(path, permissions, [&](QSaveFile& f) { return f.write(bytes) == bytes.size(); });
}

} // namespace orvandel::datalink
