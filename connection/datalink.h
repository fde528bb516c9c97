#pragma once
// The data link file: its fixed path, the connection string that names it, and
// its creation before it is handed to the data link editor.

#include <QString>
#include <optional>

namespace orvandel {

// The full path of the data link file. A build that fixes a path
// (ORVANDEL_DATALINK_FILE) uses it for every user; otherwise each user has
// their own, PerUserDataLinkFileName().
QString DataLinkFileName();

// "<user configuration folder>/orvandel/MSSQL.udl": $XDG_CONFIG_HOME, else
// ~/.config, as QStandardPaths resolves it.
QString PerUserDataLinkFileName();

// "FILE NAME=" followed by the path, and nothing else.
QString DataLinkConnectionString(const QString& dataLinkFileName);

// The path of a data link file as the listing takes it, so that no caller
// composes the connection string that names it.
class DataLinkPath {
public:
    explicit DataLinkPath(QString file) : file_(std::move(file)) {}
    const QString& File() const { return file_; }
    QString ConnectionString() const { return DataLinkConnectionString(file_); }

private:
    QString file_;
};

// Makes the folders above path that are missing, outermost first, each
// readable by its owner only whatever the umask (as the XDG base directory
// rules ask of the configuration folder, and since a password may be saved
// below them). Folders that exist are left as they are. Returns the first
// folder that could not be made, with the system's reason.
struct FolderFailure {
    QString folder;
    QString reason;
};
std::optional<FolderFailure> CreateOwnerOnlyFolders(const QString& path);

// Creates an empty file at the path unless a file is there; an existing file is
// never opened or touched. A folder of that name, a broken link or a missing
// folder count as no file. The new file is readable by its owner only, since a
// password may be saved in it later. For the per-user file, the missing folders
// on its path are created first, readable by their owner only; a fixed path's
// folder is the administrator's to make.
// Throws std::runtime_error "Cannot create file "<path>". <system message>".
void EnsureDataLinkFile(const QString& dataLinkFileName);

} // namespace orvandel
