#pragma once
// The data link editor's rules without widgets: the providers it offers, what
// it asks of the form before a test or a save, and loading and saving the
// file. The data link itself is the core's one model (dataaccess/datalink_model.h).

#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_model.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QSaveFile;

namespace orvandel::datalink {

// A provider the editor offers, as written in the file.
struct ProviderChoice {
    QString name;        // e.g. "SQLOLEDB.1"
    QString description; // e.g. "Microsoft OLE DB Provider for SQL Server"
};
// The SQL Server providers.
const std::vector<ProviderChoice>& SqlServerProviders();
// Every provider this program can connect through: the SQL Server ones and
// the ODBC provider, in the order the provider page lists them.
const std::vector<ProviderChoice>& AvailableProviders();
inline constexpr const char* kOdbcProvider = "MSDASQL.1";

using orvandel::DataLink;
using orvandel::Encryption;
using orvandel::ProviderKind;
inline ProviderKind KindOf(const QString& provider) { return orvandel::KindOfProvider(provider); }

// The init string to connect with when testing: the link as WriteDataLink
// writes it, the password included whether or not it may be saved.
QString InitStringForTest(const DataLink& link);

// Empty when the fields can be saved; otherwise why not: an ODBC connection
// string whose password is not to be saved, but which the one reader of ODBC
// strings cannot read, so that the password cannot be taken out of it.
QString ProblemForSave(const DataLink& link);

// Empty when the fields can be tested; otherwise what the user must fix,
// naming the field as the form shows it (e.g. "请输入服务器名称").
QString ProblemForTest(const DataLink& link);

// The text of a failed test around the failure's own words (which say what
// a failed Kerberos log-on needs).
QString TestFailureText(const QString& message);

// A data link as the editor opened it.
struct LoadedDataLink {
    DataLink link;      // as read; its properties are everything the file holds
    QByteArray bytes;   // the file as read
    bool isNew = false; // missing or zero bytes: the editor's defaults
};

// Throws orvandel::DataLinkError with the reason when the file exists but
// cannot be read as a data link. A missing file and a zero-byte file (as the
// program creates it) give the defaults.
LoadedDataLink LoadDataLink(const QString& path);

// The bytes to save: the file as it was read when the properties are the
// ones read from it (so that an unchanged file stays byte for byte, however
// its values are quoted), EncodeDataLinkFile's bytes otherwise.
QByteArray DataLinkBytes(const orvandel::ConnectionProperties& properties, const LoadedDataLink& loaded);

// Replaces the file atomically (a temporary file in the same folder, then a
// rename) with DataLinkBytes. The file is always owner-only (0600), and a
// missing folder above it is made owner-only (0700).
// Throws orvandel::DataLinkError naming the file when it cannot be written;
// the old file is then left as it was.
void SaveDataLink(const QString& path, const orvandel::ConnectionProperties& properties,
                  const LoadedDataLink& loaded);

// The atomic replacement itself. writeBody writes the content into the
// temporary file and returns false to abandon the save (the old file stays).
// permissions: what the new file gets; std::nullopt keeps the old file's (or
// the default for a new file).
void ReplaceFileAtomically(const QString& path, std::optional<QFileDevice::Permissions> permissions,
                           const std::function<bool(QSaveFile&)>& writeBody);

} // namespace orvandel::datalink
