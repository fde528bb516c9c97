#include "dataaccess/command_text.h"

#include <algorithm>

namespace orvandel {

namespace {

constexpr QStringView kLineEnd = u"\r\n";

} // namespace

qsizetype CommandText::size() const
{
    qsizetype n = 0;
    for (const QStringView piece : pieces_)
        n += piece.size();
    return n;
}

QString CommandText::Joined() const
{
    if (whole_)
        return *whole_;
    QString text;
    text.reserve(size());
    for (const QStringView piece : pieces_)
        text += piece;
    return text;
}

bool CommandText::ForEachUtf8Chunk(qsizetype chunkCharacters, const std::function<bool(const QByteArray&)>& take) const
{
    chunkCharacters = std::max<qsizetype>(chunkCharacters, 2);
    for (QStringView piece : pieces_) {
        while (!piece.isEmpty()) {
            qsizetype n = std::min(chunkCharacters, piece.size());
            // A pair cut in two would become two replacement characters.
            if (n < piece.size() && piece[n - 1].isHighSurrogate() && piece[n].isLowSurrogate())
                --n;
            // QString::toUtf8's own conversion: a lone surrogate becomes '?'.
            if (!take(piece.first(n).toUtf8()))
                return false;
            piece = piece.sliced(n);
        }
    }
    return true;
}

CommandText LinesText(std::span<const QString> lines)
{
    std::vector<QStringView> pieces;
    pieces.reserve(lines.size() * 2);
    for (const QString& line : lines) {
        pieces.push_back(line);
        pieces.push_back(kLineEnd);
    }
    return CommandText(std::move(pieces));
}

} // namespace orvandel
