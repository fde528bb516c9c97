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

QString InitStringForTest(const DataLink& link)
{
    DataLink tested = link;
    tested.persistSecurityInfo = true;
    return orvandel::WriteDataLink(tested).ToString();
}

QString ProblemForTest(const DataLink& s)
{
    switch (s.Kind()) {
    case ProviderKind::Unknown:
        return QStringLiteral("此程序无法通过提供程序“%1”连接，因此无法测试连接。请在“提供程序”页上选择 SQL Server "
                              "提供程序或 Microsoft OLE DB Provider for ODBC Drivers。")
            .arg(s.provider);
    case ProviderKind::Odbc:
        if (s.dataSource.trimmed().isEmpty() && s.odbcString.trimmed().isEmpty())
            return QStringLiteral("请选择或输入数据源名称，或者输入连接字符串。");
        break;
    case ProviderKind::SqlServer:
        if (s.dataSource.trimmed().isEmpty())
            return QStringLiteral("请输入服务器名称");
        // The mistakes of typing host\instance or host,port, told in the form's words
        // before the data access layer would tell them in the file's.
        const orvandel::ServerAddress address = s.Server();
        switch (address.problem) {
        case orvandel::ServerAddress::Problem::BadPort:
            return QStringLiteral("服务器名称“%1”中的端口“%2”无效：端口是 1 到 65535 之间的数字。")
                .arg(s.dataSource.trimmed(), address.portText);
        case orvandel::ServerAddress::Problem::EmptyInstance:
            return QStringLiteral("服务器名称“%1”中反斜杠后的实例名为空。").arg(s.dataSource.trimmed());
        case orvandel::ServerAddress::Problem::NoServer:
            return QStringLiteral("服务器名称“%1”中没有主机名：请写作 主机、主机\\实例 或 主机,端口。")
                .arg(s.dataSource.trimmed());
        default:
            break; // what else is wrong the data access layer says
        }
        break;
    }
    if (!s.ConnectTimeoutSeconds())
        return QStringLiteral("“高级”页上的连接超时“%1”无效：请输入以秒为单位的整数。").arg(s.connectTimeout);
    return {};
}

QString ProblemForSave(const DataLink& s)
{
    const QString odbc = s.odbcString.trimmed();
    if (s.persistSecurityInfo || odbc.isEmpty())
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
        loaded.link = orvandel::ReadDataLink(ConnectionProperties::Parse(initString));
    } catch (const DataLinkError&) {
        throw;
    } catch (const orvandel::DataAccessError& e) {
        throw DataLinkError(QStringLiteral("Data link file \"%1\" holds an init string that cannot be read: %2")
                                .arg(path, e.message()));
    }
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
    if (!loaded.isNew && !loaded.bytes.isEmpty() && properties.Items() == loaded.link.properties.Items())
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
