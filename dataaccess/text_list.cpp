#include "dataaccess/text_list.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace orvandel {

namespace {

bool IsAscii(QByteArrayView bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; p < end; ++p)
        if (static_cast<unsigned char>(*p) & 0x80)
            return false;
    return true;
}

bool IsLatin1(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            return false;
    return true;
}

// A block about to be filled is mapped in at once: one call instead of a
// page fault for each page, which in a virtual machine costs 10-20 us (a
// whole instance's names are some 600 pages). Only a hint: where the kernel
// cannot (before Linux 5.14), the pages come one fault at a time, as before.
void MapInForWriting(char* data, qsizetype bytes)
{
#if defined(__linux__)
    constexpr int kPopulateWrite = 23; // MADV_POPULATE_WRITE, newer than some headers
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (std::uintptr_t(data) + std::uintptr_t(bytes)) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace

// Blocks double from a few hundred bytes, for the many small row sets, to
// 256 KB; a text longer than that has a block of its own.
constexpr qsizetype kFirstBlock = 256;
constexpr qsizetype kLargestBlock = 256 * 1024;

char* TextList::Grow(qsizetype bytes)
{
    if (blocks_.isEmpty() || blocks_.last().capacity() - blocks_.last().size() < bytes) {
        const qsizetype previous = blocks_.isEmpty() ? kFirstBlock / 2 : blocks_.last().capacity();
        QByteArray block;
        block.reserve(std::max(bytes, std::min(kLargestBlock, previous * 2)));
        if (block.capacity() >= kLargestBlock)
            MapInForWriting(block.data(), block.capacity());
        blocks_.append(std::move(block));
        blockStarts_.append(size_);
    }
    QByteArray& last = blocks_.last();
    const qsizetype start = last.size();
    last.resize(start + bytes); // within its capacity: the block stays where it is
    size_ += bytes;
    return last.data() + start;
}

TextList::Held TextList::HeldAt(qsizetype i) const
{
    const qsizetype end = ends_.at(i);
    const qsizetype start = i == 0 ? 0 : ends_.at(i - 1) >> 1;
    const qsizetype bytes = (end >> 1) - start;
    // The block that holds the text's last byte holds it all; an empty text needs none.
    if (bytes == 0)
        return {nullptr, 0, bool(end & 1)};
    const auto block = std::upper_bound(blockStarts_.cbegin(), blockStarts_.cend(), start) - 1;
    const qsizetype b = block - blockStarts_.cbegin();
    return {blocks_.at(b).constData() + (start - *block), bytes, bool(end & 1)};
}

bool operator==(const TextList& a, const TextList& b)
{
    if (a.ends_ != b.ends_)
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const TextList::Held x = a.HeldAt(i), y = b.HeldAt(i);
        if (x.bytes != 0 && std::memcmp(x.data, y.data, std::size_t(x.bytes)) != 0)
            return false;
    }
    return true;
}

TextList::TextList(std::initializer_list<QString> texts)
{
    ends_.reserve(qsizetype(texts.size()));
    for (const QString& t : texts)
        Append(t);
}

TextList::TextList(const QStringList& texts)
{
    ends_.reserve(texts.size());
    for (const QString& t : texts)
        Append(t);
}

QString TextList::at(qsizetype i) const
{
    const Held text = HeldAt(i);
    if (!text.wide)
        return QString::fromLatin1(text.data, text.bytes);
    // The UTF-16 may lie at an odd address: copied, not read in place.
    QString wide(text.bytes / 2, Qt::Uninitialized);
    if (text.bytes != 0)
        std::memcpy(wide.data(), text.data, std::size_t(text.bytes));
    return wide;
}

QStringList TextList::ToStringList() const
{
    QStringList texts;
    texts.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        texts.append(at(i));
    return texts;
}

void TextList::AppendNarrow(QStringView latin1)
{
    if (!latin1.isEmpty()) {
        char* out = Grow(latin1.size());
        for (const QChar c : latin1)
            *out++ = char(c.unicode());
    }
    Ended(false);
}

void TextList::AppendWide(QStringView text)
{
    std::memcpy(Grow(text.size() * 2), text.utf16(), std::size_t(text.size()) * 2);
    Ended(true);
}

void TextList::Append(QStringView text)
{
    if (IsLatin1(text))
        AppendNarrow(text);
    else
        AppendWide(text);
}

QString DecodeUtf8(QByteArrayView utf8, bool& exact)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(utf8);
    exact = !decoder.hasError();
    return text;
}

bool TextList::AppendUtf8(QByteArrayView utf8)
{
    if (IsAscii(utf8)) {
        if (!utf8.isEmpty())
            std::memcpy(Grow(utf8.size()), utf8.data(), std::size_t(utf8.size()));
        Ended(false);
        return true;
    }
    bool exact = true;
    Append(DecodeUtf8(utf8, exact));
    return exact;
}

void TextList::Clear()
{
    // The first block's room stays for the next texts, unless it is shared.
    if (blocks_.size() > 1)
        blocks_.resize(1);
    if (!blocks_.isEmpty())
        blocks_.first().resize(0);
    blockStarts_.resize(blocks_.size());
    size_ = 0;
    ends_.resize(0);
}

} // namespace orvandel
