#pragma once
// The OLE DB data link (.udl) format as the Windows data link editor writes it:
// UTF-16LE with a byte-order mark, CRLF line ends,
//   [oledb]
//   ; Everything after this line is an OLE DB initstring
//   <init string>
// The program itself never writes the file; the data link editor does.

#include <QByteArray>
#include <QString>

namespace orvandel {

// No data link needs more; a larger file is refused before it is read whole.
inline constexpr qint64 kMaxDataLinkFileBytes = 1024 * 1024;

// Reads the file and returns its init string (ASCII blanks around it trimmed).
// Throws DataLinkError naming the file and what is wrong: missing, zero bytes,
// larger than kMaxDataLinkFileBytes, odd length, not UTF-16, no header.
QString ReadDataLinkFile(const QString& path);

// The same check on bytes already read; path is only used in messages.
// Linear in the size of the bytes.
QString DecodeDataLinkFile(const QByteArray& bytes, const QString& path);

// The exact bytes the Windows editor writes for this init string. Throws
// DataLinkError when the file could not give the init string back: it holds a
// line break (the file keeps it on one line) or a lone surrogate (not UTF-16).
QByteArray EncodeDataLinkFile(const QString& initString);

} // namespace orvandel
