#pragma once
// Texts held compactly, one after another in a few blocks: a byte a
// character where a text is Latin-1 (most database names are ASCII), its
// UTF-16 otherwise. A whole instance's 32,767 names take well under half the
// memory of 32,767 strings, which a first listing pays for page by page; a
// reader makes a string only of the texts it reads. Any QString is kept
// exactly, a lone surrogate included.
//
// The blocks never move: a listing touches the memory its texts need once,
// where one growing buffer would be copied at each doubling. Copies share the
// blocks until one of them changes (as Qt's containers do).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <initializer_list>
#include <iterator>

namespace orvandel {

// UTF-8 decoded character for character: a leading U+FEFF is the name's own
// character, where QString::fromUtf8 would drop it as a byte-order mark.
// exact: false when the bytes are not UTF-8, each bad sequence then reading
// as U+FFFD; the text is then not the one that was sent.
QString DecodeUtf8(QByteArrayView utf8, bool& exact);

class TextList {
public:
    TextList() = default;
    TextList(std::initializer_list<QString> texts);
    explicit TextList(const QStringList& texts);

    qsizetype size() const { return ends_.size(); }
    bool isEmpty() const { return ends_.isEmpty(); }
    // A string of its own, decoded from the buffer.
    QString at(qsizetype i) const;
    QStringList ToStringList() const;

    void Append(QStringView text);
    // UTF-8 as a client library hands it over, decoded as DecodeUtf8 decodes
    // it; false when the text is not what was sent (see there).
    bool AppendUtf8(QByteArrayView utf8);
    void Reserve(qsizetype texts) { ends_.reserve(texts); }
    // Empties the list; its room stays for the next texts.
    void Clear();

    // Text by text; every text is held in one way only (narrow whenever it can be).
    friend bool operator==(const TextList& a, const TextList& b);
    friend bool operator!=(const TextList& a, const TextList& b) { return !(a == b); }

    // Reads the texts in order; each step decodes one.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QString;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QString;
        const_iterator(const TextList* list, qsizetype i) : list_(list), i_(i) {}
        QString operator*() const { return list_->at(i_); }
        const_iterator& operator++()
        {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }
        bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

    private:
        const TextList* list_;
        qsizetype i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Held {
        const char* data;
        qsizetype bytes;
        bool wide;
    };
    Held HeldAt(qsizetype i) const;
    // Room at the end of the last block for a text of this many bytes (at
    // least one), which is then counted as written.
    char* Grow(qsizetype bytes);
    void Ended(bool wide) { ends_.append((size_ << 1) | (wide ? 1 : 0)); }
    void AppendNarrow(QStringView latin1);
    void AppendWide(QStringView text);

    // Each block is filled up to its capacity at most, so that it never moves.
    QList<QByteArray> blocks_;
    // Where each block's first byte lies in the texts' bytes taken end to end.
    QList<qsizetype> blockStarts_;
    qsizetype size_ = 0; // bytes in all blocks
    // For each text: where it ends in those bytes, times two, plus one when it
    // is held as UTF-16. A text lies in one block.
    QList<qsizetype> ends_;
};

} // namespace orvandel
