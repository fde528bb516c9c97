#include "connection/datalink.h"

#include "orvandel_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvandel {

QString DataLinkFileName()
{
    const QString fixed = QStringLiteral(ORVANDEL_DATALINK_FILE);
    return fixed.isEmpty() ? PerUserDataLinkFileName() : fixed;
}

QString PerUserDataLinkFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/orvandel/MSSQL.udl");
}

QString DataLinkConnectionString(const QString& dataLinkFileName)
{
    return QStringLiteral("FILE NAME=") + dataLinkFileName;
}

namespace {

[[noreturn]] void ThrowCannotCreate(const QString& path, const QString& reason)
{
    const QString text = QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason);
    throw std::runtime_error(text.toStdString());
}

#ifdef _WIN32
void CreateEmptyFile(const QString& path)
{
    const HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        wchar_t* buffer = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
        const QString reason = QString::fromWCharArray(buffer ? buffer : L"").trimmed();
        LocalFree(buffer);
        ThrowCannotCreate(path, reason);
    }
    CloseHandle(h);
}
#else
void CreateEmptyFile(const QString& path)
{
    // O_EXCL: never truncate or follow into a file that appeared meanwhile.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        ThrowCannotCreate(path, QString::fromLocal8Bit(std::strerror(errno)));
    // The mode is the file's, whatever the umask: the editor may save a password here.
    ::fchmod(fd, 0600);
    ::close(fd);
}

#endif

} // namespace

std::optional<FolderFailure> CreateOwnerOnlyFolders(const QString& path)
{
    QStringList missing;
    for (QString dir = QFileInfo(path).absolutePath(); !QFileInfo::exists(dir);) {
        missing.prepend(dir);
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    for (const QString& dir : missing) {
#ifdef _WIN32
        // A new folder inherits its parent's access list there.
        if (!QDir().mkdir(dir))
            return FolderFailure{dir, {}};
#else
        const QByteArray native = QFile::encodeName(dir);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return FolderFailure{dir, QString::fromLocal8Bit(std::strerror(errno))};
        // mkdir's mode passes through the umask.
        ::chmod(native.constData(), 0700);
#endif
    }
    return std::nullopt;
}

void EnsureDataLinkFile(const QString& dataLinkFileName)
{
    // QFileInfo follows links: a link to a file is a file, a broken one is none.
    if (QFileInfo(dataLinkFileName).isFile())
        return;
#ifndef _WIN32
    if (QStringLiteral(ORVANDEL_DATALINK_FILE).isEmpty() && dataLinkFileName == PerUserDataLinkFileName())
        if (const auto failed = CreateOwnerOnlyFolders(dataLinkFileName))
            ThrowCannotCreate(dataLinkFileName, failed->reason);
#endif
    CreateEmptyFile(dataLinkFileName);
}

} // namespace orvandel
