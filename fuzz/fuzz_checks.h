#pragma once
// What every fuzz target shares: how input becomes text, and how a broken
// property stops the run with the input saved.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvandel::fuzz {

// Two bytes a UTF-16 unit, little-endian, as a data link holds text: every
// unit can occur, lone surrogates and NUL included. An odd last byte is dropped.
inline QString Utf16Text(const uint8_t* data, size_t size)
{
    QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    for (size_t i = 0; i + 1 < size; i += 2)
        text[static_cast<qsizetype>(i / 2)] = QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

// A broken property is a crash to libFuzzer, which then keeps the input.
[[noreturn]] inline void Broken(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.left(2000).toUtf8().constData());
    std::abort();
}

inline void Require(bool holds, const char* what, const QString& detail = QString())
{
    if (!holds)
        Broken(what, detail);
}

// Messages quote short prefixes of input only.
constexpr qsizetype kMaxMessage = 600;

} // namespace orvandel::fuzz
