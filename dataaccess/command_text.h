#pragma once
// A statement text as the pieces it lies in: the query's lines and their
// line ends, or one text. A whole instance's batch runs to megabytes; sent
// from where it lies it is never joined into a second copy, and its UTF-8 is
// made a chunk at a time, as the client library takes it.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <functional>
#include <span>
#include <vector>

namespace orvandel {

class CommandText {
public:
    // The text is the pieces, one after another; each must outlive this.
    explicit CommandText(std::vector<QStringView> pieces) : pieces_(std::move(pieces)) {}
    // One text, handed on whole where a library takes it whole.
    explicit CommandText(const QString& text) : pieces_{QStringView(text)}, whole_(&text) {}

    // sent: called once the library holds the text, which may then go; the
    // pieces are not read again.
    void OnSent(std::function<void()> sent) { sent_ = std::move(sent); }
    void Sent() const
    {
        if (sent_)
            sent_();
    }

    qsizetype size() const;
    // The whole text in one string, for a library that takes only that.
    QString Joined() const;

    // The text's UTF-8, exactly QString::toUtf8 of Joined(), handed over in
    // chunks of about chunkCharacters characters each, in order: a chunk
    // never ends between the two halves of a surrogate pair, and never
    // spans two pieces. Stops at the first chunk for which take returns false;
    // returns whether every chunk was taken.
    bool ForEachUtf8Chunk(qsizetype chunkCharacters, const std::function<bool(const QByteArray&)>& take) const;

private:
    std::vector<QStringView> pieces_;
    const QString* whole_ = nullptr;
    std::function<void()> sent_;
};

// The query's lines, each followed by CR LF.
CommandText LinesText(std::span<const QString> lines);

} // namespace orvandel
