#include "dataaccess/text_list.h"

#include <cstring>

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

} // namespace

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
    const qsizetype end = ends_.at(i);
    const qsizetype start = Start(i);
    const char* data = bytes_.constData() + start;
    const qsizetype bytes = (end >> 1) - start;
    if (!(end & 1))
        return QString::fromLatin1(data, bytes);
    // The UTF-16 may lie at an odd address: copied, not read in place.
    QString text(bytes / 2, Qt::Uninitialized);
    std::memcpy(text.data(), data, std::size_t(bytes));
    return text;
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
    const qsizetype start = bytes_.size();
    bytes_.resize(start + latin1.size());
    char* out = bytes_.data() + start;
    for (const QChar c : latin1)
        *out++ = char(c.unicode());
    ends_.append(bytes_.size() << 1);
}

void TextList::AppendWide(QStringView text)
{
    bytes_.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    ends_.append((bytes_.size() << 1) | 1);
}

void TextList::Append(QStringView text)
{
    if (IsLatin1(text))
        AppendNarrow(text);
    else
        AppendWide(text);
}

void TextList::AppendUtf8(QByteArrayView utf8)
{
    if (IsAscii(utf8)) {
        bytes_.append(utf8.data(), utf8.size());
        ends_.append(bytes_.size() << 1);
        return;
    }
    Append(QString::fromUtf8(utf8));
}

void TextList::AppendFrom(const TextList& other, qsizetype i)
{
    const qsizetype end = other.ends_.at(i);
    const qsizetype start = other.Start(i);
    bytes_.append(other.bytes_.constData() + start, (end >> 1) - start);
    ends_.append((bytes_.size() << 1) | (end & 1));
}

void TextList::Clear()
{
    // Room kept only where nothing else shares it.
    bytes_.resize(0);
    ends_.resize(0);
}

} // namespace orvandel
