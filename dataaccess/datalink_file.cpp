#include "dataaccess/datalink_file.h"

#include "dataaccess/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace orvandel {

namespace {

// Constant-initialized, so that other files' static data may use the encoder.
constexpr QLatin1StringView kSection("[oledb]");
constexpr QLatin1StringView kComment("; Everything after this line is an OLE DB initstring");

[[noreturn]] void Refuse(const QString& path, const QString& what)
{
    throw DataLinkError(QStringLiteral("Data link file \"%1\" %2").arg(path, what));
}

} // namespace

QString DecodeDataLinkFile(const QByteArray& bytes, const QString& path)
{
    if (bytes.isEmpty())
        Refuse(path, QStringLiteral("is empty (0 bytes): it was created but never saved. "
                                    "Open it in the data link editor and save a connection."));
    if (bytes.size() % 2 != 0)
        Refuse(path, QStringLiteral("has an odd length (%1 bytes), so it is not UTF-16 text.")
                         .arg(bytes.size()));
    if (!bytes.startsWith("\xFF\xFE")) {
        const QString found = bytes.startsWith("\xFE\xFF") ? QStringLiteral("a big-endian UTF-16 byte-order mark")
            : bytes.startsWith("\xEF\xBB\xBF")            ? QStringLiteral("a UTF-8 byte-order mark")
                                                           : QStringLiteral("no byte-order mark");
        Refuse(path, QStringLiteral("is not UTF-16LE text: it starts with %1 instead of FF FE.").arg(found));
    }

    QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes.sliced(2));
    if (decoder.hasError())
        Refuse(path, QStringLiteral("is not valid UTF-16 text."));

    // Windows reads the first line as the section and skips comment lines
    // after it; the rest, blanks trimmed, is the init string.
    const QStringList lines = text.split(QStringLiteral("\n"));
    if (lines.isEmpty() || lines.front().trimmed().compare(kSection, Qt::CaseInsensitive) != 0)
        Refuse(path, QStringLiteral("has no \"[oledb]\" header line."));

    qsizetype first = 1;
    while (first < lines.size() && lines[first].trimmed().startsWith(u';'))
        ++first;
    QStringList rest;
    for (qsizetype i = first; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (!line.isEmpty())
            rest << line;
    }
    if (rest.size() > 1)
        Refuse(path, QStringLiteral("holds %1 lines after its header; an init string is one line.")
                         .arg(rest.size()));
    return rest.isEmpty() ? QString() : rest.front();
}

QString ReadDataLinkFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        Refuse(path, QStringLiteral("does not exist."));
    if (info.isDir())
        Refuse(path, QStringLiteral("is a folder, not a file."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Refuse(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        Refuse(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    return DecodeDataLinkFile(bytes, path);
}

QByteArray EncodeDataLinkFile(const QString& initString)
{
    const QString text = QString(kSection) + QLatin1StringView("\r\n") + kComment + QLatin1StringView("\r\n")
        + initString + QLatin1StringView("\r\n");
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes.append(static_cast<char>(u & 0xFF));
        bytes.append(static_cast<char>(u >> 8));
    }
    return bytes;
}

} // namespace orvandel
