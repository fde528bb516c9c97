#include "cli/secrets.h"

#include "dataaccess/odbc_target.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvandel::cli {

namespace {

struct Secrets {
    Q_DECLARE_TR_FUNCTIONS(Secrets)
};

Secret Failed(const QString& error)
{
    return {QString(), error};
}

QString Mode(mode_t mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// Closes the descriptor and clears what was read, however the read ends.
struct Reading {
    int fd = -1;
    QByteArray bytes;
    ~Reading()
    {
        if (fd >= 0)
            ::close(fd);
        bytes.fill('\0');
    }
};

} // namespace

Secret PasswordFromBytes(const QByteArray& bytes, const QString& where)
{
    QByteArrayView text(bytes);
    if (text.endsWith("\r\n"))
        text.chop(2);
    else if (text.endsWith('\n'))
        text.chop(1);
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    Secret out{decode(text), {}};
    if (decode.hasError() || out.password.contains(QChar(0)))
        return Failed(Secrets::tr("%1 holds no UTF-8 text, so it holds no password.").arg(where));
    return out;
}

Secret ReadPasswordFile(const QString& path, bool refuseReadable)
{
    const QString where = Secrets::tr("The password file '%1'").arg(path);
    Reading r;
    // Without waiting: a FIFO opens at once and is then refused as no regular file.
    r.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (r.fd < 0)
        return Failed(Secrets::tr("%1 cannot be read: %2.").arg(where, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    if (::fstat(r.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Failed(Secrets::tr("%1 is not a regular file.").arg(where));
    if (refuseReadable && (st.st_mode & 0044) != 0)
        return Failed(Secrets::tr("%1 has the mode %2, which lets others read it, so it is not used. Make it "
                                  "readable by its owner alone (chmod 600), or give --allow-readable-secret.")
                          .arg(where, Mode(st.st_mode)));
    if (st.st_size > kMaxPasswordFileBytes)
        return Failed(Secrets::tr("%1 is larger than %2 bytes; it should hold the password alone.")
                          .arg(where, QString::number(kMaxPasswordFileBytes)));
    r.bytes.resize(kMaxPasswordFileBytes + 1);
    qsizetype got = 0;
    for (;;) {
        const ssize_t n = ::read(r.fd, r.bytes.data() + got, std::size_t(r.bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failed(
                Secrets::tr("%1 cannot be read: %2.").arg(where, QString::fromLocal8Bit(std::strerror(errno))));
        if (n == 0)
            break;
        got += n;
        if (got > kMaxPasswordFileBytes)
            return Failed(Secrets::tr("%1 is larger than %2 bytes; it should hold the password alone.")
                              .arg(where, QString::number(kMaxPasswordFileBytes)));
    }
    Secret secret = PasswordFromBytes(r.bytes.left(got), where);
    if (secret.error.isEmpty() && secret.password.isEmpty())
        return Failed(Secrets::tr("%1 is empty; it should hold the password.").arg(where));
    return secret;
}

Secret LoginPassword(const QString& passwordFile, bool allowReadableSecret, const QString& credentialsDirectory)
{
    if (!passwordFile.isEmpty())
        return ReadPasswordFile(passwordFile, !allowReadableSecret);
    if (credentialsDirectory.isEmpty())
        return {};
    const QString credential = QDir(credentialsDirectory).filePath(QStringLiteral("password"));
    struct stat st {};
    if (::lstat(QFile::encodeName(credential).constData(), &st) != 0 && errno == ENOENT)
        return {};
    return ReadPasswordFile(credential, false);
}

QString SetUpCliLogin(const QString& passwordFile, bool allowReadableSecret)
{
    const Secret secret =
        LoginPassword(passwordFile, allowReadableSecret, qEnvironmentVariable("CREDENTIALS_DIRECTORY"));
    if (!secret.error.isEmpty())
        return secret.error;
    LoginDefaults defaults;
    defaults.applicationName = QStringLiteral("orvandel-cli");
    defaults.password = secret.password;
    defaults.refuseReadableSecrets = !allowReadableSecret;
    SetLoginDefaults(std::move(defaults));
    return {};
}

QString LoginOptionsHelp()
{
    return Secrets::tr("Logins:\n"
                       "  --password-file FILE     the password for data link files that hold none\n"
                       "                           (else $CREDENTIALS_DIRECTORY/password, as systemd's\n"
                       "                           LoadCredential= gives it)\n"
                       "  --allow-readable-secret  use a data link file or password file that holds a\n"
                       "                           password its group or others may read\n");
}

} // namespace orvandel::cli
