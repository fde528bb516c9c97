#pragma once
// The OLE DB data link (.udl) format as the Windows data link editor writes it:
// UTF-16LE with a byte-order mark, CRLF line ends,
//   [oledb]
//   ; Everything after this line is an OLE DB initstring
//   <init string>
// The window never writes the file; the data link editor does, and
// orvandel-cli's datalink command (SaveDataLinkFile).
// Files written by hand elsewhere are often UTF-8: those are read too (with
// or without its mark), and written back as UTF-16LE.

#include <QByteArray>
#include <QString>

namespace orvandel {

// No data link needs more; a larger file is refused before it is read whole.
inline constexpr qint64 kMaxDataLinkFileBytes = 1024 * 1024;

// What the file system says of a data link file as it was read.
struct DataLinkFileFacts {
    int mode = -1; // permission bits (07777) of the file opened; -1: not known (Windows)
};

// Reads the file and returns its init string (ASCII blanks around it trimmed).
// Throws DataLinkError naming the file and what is wrong: missing, zero bytes,
// larger than kMaxDataLinkFileBytes, neither UTF-16LE nor UTF-8, no header.
// facts, when given, are taken from the file opened, not from its name.
QString ReadDataLinkFile(const QString& path, DataLinkFileFacts* facts = nullptr);

// The same check on bytes already read; path is only used in messages.
// Linear in the size of the bytes. UTF-16LE with its mark FF FE, or UTF-8
// (with its mark EF BB BF, or without one when the bytes are valid UTF-8
// and hold no NUL).
QString DecodeDataLinkFile(const QByteArray& bytes, const QString& path);

// The exact bytes the Windows editor writes for this init string. Throws
// DataLinkError when the file could not give the init string back: it holds a
// line break (the file keeps it on one line) or a lone surrogate (not UTF-16).
QByteArray EncodeDataLinkFile(const QString& initString);

// Replaces the file at path by one holding EncodeDataLinkFile(initString),
// readable and writable by its owner alone from its first byte, whatever the
// file was before, or leaves it as it was. Throws DataLinkError naming the
// file and the system's reason.
void SaveDataLinkFile(const QString& path, const QString& initString);

} // namespace orvandel
