#include "dataaccess/datalink_file.h"

#include "dataaccess/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvandel {

namespace {

// Constant-initialized, so that other files' static data may use the encoder.
constexpr QLatin1StringView kSection("[oledb]");
constexpr QLatin1StringView kComment("; Everything after this line is an OLE DB initstring");

[[noreturn]] void Refuse(const QString& path, const QString& what)
{
    throw DataLinkError(QStringLiteral("Data link file \"%1\" %2").arg(path, what));
}

QString TooLarge(qint64 size)
{
    return QStringLiteral("is %1 bytes long; a data link file is at most %2 bytes (1 MiB), so it is not read.")
        .arg(size)
        .arg(kMaxDataLinkFileBytes);
}

// What the format trims around its lines: ASCII blanks, nothing else, so that
// a value ending in U+3000 or U+00A0 keeps it.
bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

QStringView TrimBlanks(QStringView s)
{
    while (!s.isEmpty() && IsBlank(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && IsBlank(s.back()))
        s.chop(1);
    return s;
}

// The position of the first UTF-16 unit that is half of no pair; -1 when none.
qsizetype LoneSurrogateAt(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return i;
    }
    return -1;
}

// No byte of UTF-8 is FF or FE: a file that starts with one is UTF-16 or nothing.
QString Utf16LeOrUtf8(const QByteArray& bytes, const QString& path)
{
    const auto first = static_cast<uchar>(bytes.front());
    if (first != 0xFF && first != 0xFE) {
        const bool marked = bytes.startsWith("\xEF\xBB\xBF");
        // UTF-16 without its mark holds NUL bytes for every ASCII character.
        if (!marked && bytes.contains('\0'))
            Refuse(path, QStringLiteral("is not UTF-16LE text: it starts with no byte-order mark instead of FF FE."));
        // A second mark is kept as text, as in UTF-16, so that the header check
        // sees it; stateless, so that a sequence cut at the end is an error.
        QStringDecoder decode(QStringConverter::Utf8,
                              QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
        QString text = decode(QByteArrayView(bytes).sliced(marked ? 3 : 0));
        if (decode.hasError())
            Refuse(path, QStringLiteral("is neither UTF-16LE text (which starts with FF FE) nor UTF-8 text."));
        return text;
    }
    if (bytes.size() % 2 != 0)
        Refuse(path, QStringLiteral("has an odd length (%1 bytes), so it is not UTF-16 text.")
                         .arg(bytes.size()));
    if (!bytes.startsWith("\xFF\xFE"))
        Refuse(path, QStringLiteral("is not UTF-16LE text: it starts with a big-endian UTF-16 byte-order mark "
                                    "instead of FF FE."));

    // Unit by unit, so that nothing (a second byte-order mark, say) is dropped.
    QString text(bytes.size() / 2 - 1, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 2; i < bytes.size(); i += 2)
        *out++ = QChar(static_cast<char16_t>(static_cast<uchar>(bytes[i]) | (static_cast<uchar>(bytes[i + 1]) << 8)));
    if (const qsizetype at = LoneSurrogateAt(text); at >= 0)
        Refuse(path, QStringLiteral("is not valid UTF-16 text: the unit at byte %1 is half of a surrogate pair.")
                         .arg(2 + 2 * at));
    return text;
}

} // namespace

QString DecodeDataLinkFile(const QByteArray& bytes, const QString& path)
{
    if (bytes.isEmpty())
        Refuse(path, QStringLiteral("is empty (0 bytes): it was created but never saved. "
                                    "Open it in the data link editor and save a connection."));
    if (bytes.size() > kMaxDataLinkFileBytes)
        Refuse(path, TooLarge(bytes.size()));
    const QString text = Utf16LeOrUtf8(bytes, path);

    // Windows reads the first line as the section and skips comment lines
    // after it; the rest, blanks trimmed, is the init string. Blank lines
    // before it are skipped too, so that no init string read starts with ";".
    const QStringView all(text);
    qsizetype lineStart = 0;
    auto nextLine = [&]() -> std::optional<QStringView> {
        if (lineStart > all.size())
            return std::nullopt;
        qsizetype end = all.indexOf(u'\n', lineStart);
        if (end < 0)
            end = all.size();
        const QStringView line = all.mid(lineStart, end - lineStart);
        lineStart = end + 1;
        return line;
    };

    const auto header = nextLine();
    if (!header || TrimBlanks(*header).compare(kSection, Qt::CaseInsensitive) != 0)
        Refuse(path, QStringLiteral("has no \"[oledb]\" header line."));

    std::optional<QStringView> line;
    while ((line = nextLine()) && (TrimBlanks(*line).isEmpty() || TrimBlanks(*line).startsWith(u';'))) {
    }
    QStringView initString;
    qsizetype count = 0;
    for (; line; line = nextLine()) {
        const QStringView trimmed = TrimBlanks(*line);
        if (trimmed.isEmpty())
            continue;
        if (++count == 1)
            initString = trimmed;
    }
    if (count > 1)
        Refuse(path, QStringLiteral("holds %1 lines after its header; an init string is one line.").arg(count));
    return initString.toString();
}

QString ReadDataLinkFile(const QString& path, DataLinkFileFacts* facts)
{
    const QFileInfo info(path);
    if (!info.exists())
        Refuse(path, QStringLiteral("does not exist."));
    if (info.isDir())
        Refuse(path, QStringLiteral("is a folder, not a file."));
#ifndef _WIN32
    // Looked at before it is opened: opening a FIFO waits for a writer without end.
    if (struct stat st {}; ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        Refuse(path, QStringLiteral("is not a regular file (a FIFO or a device, say), so it is not read."));
#endif
    if (info.size() > kMaxDataLinkFileBytes)
        Refuse(path, TooLarge(info.size()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Refuse(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
#ifndef _WIN32
    // Of the file opened: a name may be pointed elsewhere meanwhile.
    if (struct stat st {}; facts && ::fstat(file.handle(), &st) == 0)
        facts->mode = static_cast<int>(st.st_mode & 07777);
#endif
    // At most one byte past the limit: a file that grew, or a device that
    // reports no size, is refused without being read whole.
    const QByteArray bytes = file.read(kMaxDataLinkFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        Refuse(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    if (bytes.size() > kMaxDataLinkFileBytes)
        Refuse(path, QStringLiteral("is larger than %1 bytes (1 MiB), so it is not read.").arg(kMaxDataLinkFileBytes));
    return DecodeDataLinkFile(bytes, path);
}

QByteArray EncodeDataLinkFile(const QString& initString)
{
    if (initString.contains(u'\n') || initString.contains(u'\r'))
        throw DataLinkError(QStringLiteral("The settings cannot be written to a data link file: a value holds a line "
                                           "break, and the file keeps its settings on one line."));
    if (LoneSurrogateAt(initString) >= 0)
        throw DataLinkError(QStringLiteral("The settings cannot be written to a data link file: a value holds half "
                                           "of a UTF-16 surrogate pair, which is not text."));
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

void SaveDataLinkFile(const QString& path, const QString& initString)
{
    const QByteArray bytes = EncodeDataLinkFile(initString);
    QSaveFile file(path);
    // Never written in place: a half-written file is what this prevents.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        Refuse(path, QStringLiteral("cannot be written: %1").arg(file.errorString()));
    // On the new file before its first byte, so that a password is never readable by others.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        Refuse(path, QStringLiteral("cannot be written: %1").arg(reason));
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        Refuse(path, QStringLiteral("cannot be written: %1").arg(reason));
    }
    if (!file.commit())
        Refuse(path, QStringLiteral("cannot be written: %1").arg(file.errorString()));
}

} // namespace orvandel
