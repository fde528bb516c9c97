#include "dataaccess/tls_config.h"

#include "dataaccess/errors.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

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
    // A function's static: its folder goes at exit, after the last connection.
    static FreeTdsTlsConfig config("FREETDSCONF");
    return config;
}

FreeTdsTlsConfig::FreeTdsTlsConfig(QByteArray environmentVariable) : variable_(std::move(environmentVariable)) {}

FreeTdsTlsConfig::~FreeTdsTlsConfig() = default;

QString FreeTdsTlsConfig::FilePath() const
{
    std::lock_guard lock(mutex_);
    return dir_ ? dir_->filePath(QStringLiteral("freetds.conf")) : QString();
}

QString FreeTdsTlsConfig::PrepareLocked()
{
    if (!dir_) {
        // Qt answers a TMPDIR that does not exist with an empty path, which
        // would put the folder in the working directory.
        const QString base = QDir::tempPath();
        if (base.isEmpty() || !QDir::isAbsolutePath(base))
            return QStringLiteral("no private folder can be made: the temporary folder (TMPDIR) does not exist");
        // QTemporaryDir makes the folder owner-only (0700).
        auto dir = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("orvandel-tls-XXXXXX")));
        if (!dir->isValid())
            return QStringLiteral("no private folder can be made under %1 (%2)").arg(base, dir->errorString());
        dir_ = std::move(dir);
    }
    const QString path = dir_->filePath(QStringLiteral("freetds.conf"));
    // The variable is process-wide and read by every FreeTDS connection: set
    // once, never moved to another file, and never taken from someone else.
    const QByteArray current = qgetenv(variable_.constData());
    if (variableSet_ ? current != QFile::encodeName(path) : !current.isEmpty())
        return QStringLiteral("%1 names \"%2\", where FreeTDS would look for the check's settings instead")
            .arg(QString::fromLatin1(variable_), QFile::decodeName(current));
    if (!variableSet_) {
        // Until the first section the file does not exist, and FreeTDS reads
        // on in its usual files.
        if (!qputenv(variable_.constData(), QFile::encodeName(path)))
            return QStringLiteral("%1 cannot be set").arg(QString::fromLatin1(variable_));
        variableSet_ = true;
    }
    return QString();
}

void FreeTdsTlsConfig::Prepare()
{
    std::lock_guard lock(mutex_);
    // A failure here is reported by the first SectionFor, which tries again.
    PrepareLocked();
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
    if (const QString why = PrepareLocked(); !why.isEmpty())
        refuse(why);
    if (const auto it = sections_.find(body); it != sections_.end())
        return it->second;

    const QString path = dir_->filePath(QStringLiteral("freetds.conf"));
    const QString name = QStringLiteral("orvandel-tls-%1").arg(sections_.size() + 1);
    const QString contents = contents_ + Header(name, target) + body;
    // Replaced whole, so that a connection reading it on another thread sees
    // the sections before or after, never half a line.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0 || !file.commit())
        refuse(QStringLiteral("%1 cannot be written (%2)").arg(path, file.errorString()));
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        refuse(QStringLiteral("%1 cannot be made owner-only").arg(path));
    contents_ = contents;
    sections_.emplace(body, name);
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
    return why + u'\n' + text;
}

} // namespace orvandel
