#pragma once
// What the data link editor shows of a data link, and loading and saving it.
// No widgets here, so that the rules are tested on their own.

#include "dataaccess/connection_properties.h"

#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QSaveFile;

namespace orvandel::datalink {

// The SQL Server providers the editor offers, as written in the file.
struct ProviderChoice {
    QString name;        // e.g. "SQLOLEDB.1"
    QString description; // e.g. "Microsoft OLE DB Provider for SQL Server"
};
const std::vector<ProviderChoice>& SqlServerProviders();

// The fields of the connection page.
struct DataLinkSettings {
    QString provider = QStringLiteral("SQLOLEDB.1");
    QString server;
    bool integratedSecurity = false;
    QString userName;
    QString password;
    bool blankPassword = false;
    bool allowSavingPassword = false; // unchecked unless the file says Persist Security Info=True
    QString initialCatalog;

    bool operator==(const DataLinkSettings&) const = default;
};

// Reads the fields from an init string's properties.
DataLinkSettings SettingsFrom(const orvandel::ConnectionProperties& init);

// Writes the fields into properties read from the file, keeping every keyword
// the form does not show where it was. Keywords that are new go in the order
// the Windows editor writes them.
void ApplySettings(const DataLinkSettings& settings, orvandel::ConnectionProperties& init);

// The init string to connect with when testing: the password is included
// whether or not it may be saved.
QString InitStringForTest(const DataLinkSettings& settings, const orvandel::ConnectionProperties& original);

// A data link as the editor opened it.
struct LoadedDataLink {
    orvandel::ConnectionProperties properties; // everything the file holds
    DataLinkSettings settings;
    bool isNew = false; // missing or zero bytes: the editor's defaults
};

// Throws orvandel::DataLinkError with the reason when the file exists but
// cannot be read as a data link. A missing file and a zero-byte file (as the
// program creates it) give the defaults.
LoadedDataLink LoadDataLink(const QString& path);

// Replaces the file atomically (a temporary file in the same folder, then a
// rename) with EncodeDataLinkFile's bytes for the properties with the settings
// applied. A file holding a password is made owner-only. Throws
// orvandel::DataLinkError naming the file when it cannot be written; the old
// file is then left as it was.
void SaveDataLink(const QString& path, const DataLinkSettings& settings, orvandel::ConnectionProperties properties);

// The atomic replacement itself. writeBody writes the content into the
// temporary file and returns false to abandon the save (the old file stays).
// permissions: what the new file gets; std::nullopt keeps the old file's (or
// the default for a new file).
void ReplaceFileAtomically(const QString& path, std::optional<QFileDevice::Permissions> permissions,
                           const std::function<bool(QSaveFile&)>& writeBody);

} // namespace orvandel::datalink
