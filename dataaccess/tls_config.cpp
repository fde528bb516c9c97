#include "dataaccess/tls_config.h"

#include "dataaccess/errors.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvandel {

namespace {

// FreeTDS reads freetds.conf with fgets into 256 bytes: a longer line would
// be read as two, the rest of it as a line of its own.
constexpr qsizetype kMaxLineBytes = 254;

QString Subject(const OdbcTarget& target)
{
    return target.connectionStringForDisplay.isEmpty()
        ? QStringLiteral("The connection")
        : QStringLiteral("The connection %1").arg(target.connectionStringForDisplay);
}

constexpr const char* kConfName = "freetds.conf";
constexpr const char* kNewName = "freetds.conf.new";
constexpr const char* kFolderPrefix = "orvandel-tls-";

#ifndef _WIN32
// Where a private folder goes: the user's runtime folder, which is theirs
// alone, else the temporary folder.
QString PrivateBase()
{
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const QString dir = QFile::decodeName(qgetenv(variable));
        if (!dir.isEmpty() && QDir::isAbsolutePath(dir))
            return dir;
    }
    return QStringLiteral("/tmp");
}

// The folders under base that this user's runs left behind: named by a
// process that no longer lives, or by none (as earlier versions named them).
// Each is opened without following links and emptied through its handle, so
// that nothing outside it is touched.
void RemoveStaleFolders(const QString& base)
{
    const int dir = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    DIR* list = ::fdopendir(::dup(dir));
    if (!list) {
        ::close(dir);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(list)) {
        const std::string name = e->d_name;
        if (name.rfind(kFolderPrefix, 0) != 0)
            continue;
        const std::string rest = name.substr(std::strlen(kFolderPrefix));
        const std::size_t dash = rest.find('-');
        if (dash != std::string::npos) {
            char* end = nullptr;
            const long pid = std::strtol(rest.c_str(), &end, 10);
            if (end != rest.c_str() + dash || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
                continue;
        } else if (rest.size() != 6) {
            continue;
        }
        stale.push_back(name);
    }
    ::closedir(list);
    for (const std::string& name : stale) {
        const int folder = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (folder < 0)
            continue;
        if (::fstat(folder, &st) == 0 && st.st_uid == ::geteuid()) {
            ::unlinkat(folder, kConfName, 0);
            ::unlinkat(folder, kNewName, 0);
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        }
        ::close(folder);
    }
    ::close(dir);
}
#endif

// What in the value FreeTDS would not read back as it is; empty when nothing.
QString Unwritable(const QString& value)
{
    if (value.isEmpty())
        return QStringLiteral("nothing");
    for (const QChar c : value) {
        // A line break would start a line of the caller's choosing, "[" a
        // section; ";" and "#" end a value, and runs of white space are
        // squeezed to one blank.
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QChar(0))
            return QStringLiteral("white space or a control character");
        if (c == u';' || c == u'#' || c == u'[' || c == u']' || c == u'=')
            return QStringLiteral("\"%1\"").arg(c);
    }
    return QString();
}

QString Line(const QString& key, const QString& value, const OdbcTarget& target, const QString& what)
{
    if (const QString why = Unwritable(value); !why.isEmpty())
        throw DataLinkError(QStringLiteral("%1 requires a checked server certificate, but its %2 \"%3\" holds %4, "
                                           "which the FreeTDS configuration cannot take; it is not made "
                                           "without the check.")
                                .arg(Subject(target), what, ShortForMessage(value), why));
    const QString line = QStringLiteral("\t%1 = %2\n").arg(key, value);
    if (line.toUtf8().size() > kMaxLineBytes)
        throw DataLinkError(QStringLiteral("%1 requires a checked server certificate, but its %2 is too long "
                                           "for the FreeTDS configuration; it is not made without the check.")
                                .arg(Subject(target), what));
    return line;
}

// The section's lines below its name: what two targets sharing a section share.
QString SectionBody(const OdbcTarget& target)
{
    QString body;
    body += Line(QStringLiteral("host"), target.host, target, QStringLiteral("server name"));
    if (target.port != 0)
        body += Line(QStringLiteral("port"), QString::number(target.port), target, QStringLiteral("port"));
    if (!target.instance.isEmpty())
        body += Line(QStringLiteral("instance"), target.instance, target, QStringLiteral("instance name"));
    body += QStringLiteral("\ttds version = 7.4\n");
    body += QStringLiteral("\tencryption = require\n");
    // A certificate trusted as it is has no store to be checked against.
    if (!target.caFile.isEmpty())
        body += Line(QStringLiteral("ca file"), target.caFile, target, QStringLiteral("trust store path"));
    body += target.checkCertificateHostname ? QStringLiteral("\tcheck certificate hostname = yes\n")
                                            : QStringLiteral("\tcheck certificate hostname = no\n");
    return body;
}

QString Header(const QString& name, const OdbcTarget& target)
{
    if (const QString why = Unwritable(name); !why.isEmpty())
        throw DataLinkError(
            QStringLiteral("%1: the section name \"%2\" holds %3.").arg(Subject(target), ShortForMessage(name), why));
    return u'[' + name + QStringLiteral("]\n");
}

} // namespace

QString FreeTdsConfSection(const QString& name, const OdbcTarget& target)
{
    return Header(name, target) + SectionBody(target);
}

QString ConnectionStringThroughSection(const OdbcTarget& target, const QString& section)
{
    return QStringLiteral("Servername=") + section + u';' + target.loginKeywords;
}

bool NeedsCertificateCheck(const OdbcTarget& target)
{
    return (target.via == OdbcTarget::Via::Driver || target.via == OdbcTarget::Via::DbLib) && !target.caFile.isEmpty();
}

bool NeedsSection(const OdbcTarget& target)
{
    // db-lib takes its encryption setting from freetds.conf only.
    return NeedsCertificateCheck(target) || (target.via == OdbcTarget::Via::DbLib && target.encryptionRequired);
}

FreeTdsTlsConfig& FreeTdsTlsConfig::Process()
{
    // A function's static: its configuration goes at exit, after the last connection.
    static FreeTdsTlsConfig config("FREETDSCONF");
    return config;
}

FreeTdsTlsConfig::FreeTdsTlsConfig(QByteArray environmentVariable, Backing backing)
    : variable_(std::move(environmentVariable)), backing_(backing)
{
}

FreeTdsTlsConfig::~FreeTdsTlsConfig()
{
#ifndef _WIN32
    if (fd_ < 0)
        return;
    if (folder_) {
        ::unlinkat(fd_, kConfName, 0);
        ::unlinkat(fd_, kNewName, 0);
        // Only the folder this registry made: what its name leads to now may be another.
        struct stat made {};
        struct stat named {};
        if (::fstat(fd_, &made) == 0 && ::lstat(QFile::encodeName(folderPath_).constData(), &named) == 0
            && made.st_dev == named.st_dev && made.st_ino == named.st_ino)
            ::rmdir(QFile::encodeName(folderPath_).constData());
    }
    ::close(fd_);
#endif
}

QString FreeTdsTlsConfig::FilePath() const
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return QString();
    return folder_ ? QStringLiteral("/proc/self/fd/%1/%2").arg(fd_).arg(QLatin1StringView(kConfName))
                   : QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

QProcessEnvironment FreeTdsTlsConfig::UserEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::lock_guard lock(mutex_);
    if (variableSet_)
        environment.remove(QString::fromLatin1(variable_));
    return environment;
}

QString FreeTdsTlsConfig::FolderPath() const
{
    std::lock_guard lock(mutex_);
    return folderPath_;
}

void FreeTdsTlsConfig::Prepare()
{
#ifndef _WIN32
    RemoveStaleFolders(PrivateBase());
#endif
}

QString FreeTdsTlsConfig::OpenLocked()
{
#ifdef _WIN32
    return QStringLiteral("this system's SQL Server driver does not read a FreeTDS configuration");
#else
    if (fd_ >= 0)
        return QString();
#ifdef __linux__
    if (backing_ == Backing::Memory) {
        const int fd = ::memfd_create("orvandel-freetds.conf", MFD_CLOEXEC);
        // FreeTDS opens the memory file by its name under /proc.
        if (fd >= 0 && ::access(QStringLiteral("/proc/self/fd/%1").arg(fd).toLatin1().constData(), R_OK) == 0) {
            fd_ = fd;
            return QString();
        }
        if (fd >= 0)
            ::close(fd);
    }
#endif
    const QString base = PrivateBase();
    QByteArray name = QFile::encodeName(
        QDir(base).filePath(QStringLiteral("%1%2-XXXXXX").arg(QLatin1StringView(kFolderPrefix)).arg(::getpid())));
    if (!::mkdtemp(name.data()))
        return QStringLiteral("no private folder can be made under %1 (%2)")
            .arg(base, QString::fromLocal8Bit(std::strerror(errno)));
    // Opened once, by a name just made: a link or someone else's folder put
    // in its place meanwhile is refused, and later swaps are never seen.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        if (fd >= 0)
            ::close(fd);
        return QStringLiteral("the private folder %1 is not this user's own (a link, another owner, or open to "
                              "others)")
            .arg(QFile::decodeName(name));
    }
    fd_ = fd;
    folder_ = true;
    folderPath_ = QFile::decodeName(name);
    return QString();
#endif
}

QString FreeTdsTlsConfig::WriteLocked(const QString& contents)
{
#ifdef _WIN32
    Q_UNUSED(contents);
    return QStringLiteral("this system's SQL Server driver does not read a FreeTDS configuration");
#else
    const QByteArray bytes = contents.toUtf8();
    const auto writeAll = [&](int fd) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    };
    const auto failed = [&](const QString& what) {
        return QStringLiteral("%1 cannot be written (%2)").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
    };
    if (!folder_) {
#ifdef __linux__
        // A new memory file put in the old one's place at once: a connection
        // reading meanwhile sees the sections before or after, never half.
        const int fresh = ::memfd_create("orvandel-freetds.conf", MFD_CLOEXEC);
        if (fresh < 0)
            return failed(QStringLiteral("the FreeTDS configuration in memory"));
        const bool written = writeAll(fresh) && ::dup3(fresh, fd_, O_CLOEXEC) == fd_;
        const QString why = written ? QString() : failed(QStringLiteral("the FreeTDS configuration in memory"));
        ::close(fresh);
        return why;
#endif
    }
    const QString where = QStringLiteral("%1/%2").arg(folderPath_, QLatin1StringView(kConfName));
    ::unlinkat(fd_, kNewName, 0);
    const int fd = ::openat(fd_, kNewName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed(where);
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd);
    const QString why = written ? QString() : failed(where);
    ::close(fd);
    if (!why.isEmpty())
        return why;
    if (::renameat(fd_, kNewName, fd_, kConfName) != 0)
        return failed(where);
    return QString();
#endif
}

QString FreeTdsTlsConfig::SectionFor(const OdbcTarget& target)
{
    const QString body = SectionBody(target);
    std::lock_guard lock(mutex_);
    const auto refuse = [&](const QString& why) {
        throw DataLinkError(QStringLiteral("%1 requires a checked server certificate, but the check cannot be "
                                           "set up: %2. It is not made without the check.")
                                .arg(Subject(target), why));
    };
    if (const QString why = OpenLocked(); !why.isEmpty())
        refuse(why);
    const QString path = folder_ ? QStringLiteral("/proc/self/fd/%1/%2").arg(fd_).arg(QLatin1StringView(kConfName))
                                 : QStringLiteral("/proc/self/fd/%1").arg(fd_);
    if (target.via == OdbcTarget::Via::Driver) {
        // The ODBC driver has no other way to be told; the variable is never
        // taken from someone else, nor moved.
        const QByteArray current = qgetenv(variable_.constData());
        if (!current.isEmpty() && current != QFile::encodeName(path))
            refuse(QStringLiteral("%1 names \"%2\", where FreeTDS would look for the check's settings instead")
                       .arg(QString::fromLatin1(variable_), QFile::decodeName(current)));
    }

    QString name;
    QString contents = contents_;
    if (const auto it = sections_.find(body); it != sections_.end()) {
        name = it->second;
    } else {
        name = QStringLiteral("orvandel-tls-%1").arg(sections_.size() + 1);
        contents += Header(name, target) + body;
    }
    // Afresh before every connection, whatever the configuration held since.
    if (const QString why = WriteLocked(contents); !why.isEmpty())
        refuse(why);
    contents_ = contents;
    sections_.emplace(body, name);
    if (target.via == OdbcTarget::Via::Driver && !variableSet_) {
        if (!qputenv(variable_.constData(), QFile::encodeName(path)))
            refuse(QStringLiteral("%1 cannot be set").arg(QString::fromLatin1(variable_)));
        variableSet_ = true;
    }
    return name;
}

QString WithEncryptionFailure(const OdbcTarget& target, const std::vector<DiagRecord>& records, const QString& text)
{
    if (!target.encryptionRequired)
        return text;
    for (const DiagRecord& r : records)
        if (r.nativeError > 0 && r.nativeError < 20000)
            return text; // the server said why
    const QString why = target.caFile.isEmpty()
        ? QStringLiteral("The connection requires encryption, and no encrypted connection to the server "
                         "could be made.")
        : QStringLiteral("The connection requires encryption with the server's certificate checked against %1%2, "
                         "and no such connection to the server could be made: the server offers no encryption, "
                         "or its certificate does not pass the check.")
              .arg(target.caFile,
                   target.checkCertificateHostname ? QStringLiteral(" and the server's name") : QString());
    const QString strict = target.strictEncryption
        ? QStringLiteral(" Strict encryption is made as mandatory TLS after the pre-login with the certificate always "
                         "checked: FreeTDS 1.3 does not speak TDS 8.0.")
        : QString();
    return why + strict + u'\n' + text;
}

} // namespace orvandel
