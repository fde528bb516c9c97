#include "cli/terminal_text.h"

namespace orvandel::cli {

namespace {

bool Reorders(char32_t c)
{
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool NeedsEscape(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || Reorders(c);
}

// The characters after a backslash that an escape begins with.
bool StartsEscape(QChar c)
{
    return c == u'n' || c == u'r' || c == u't' || c == u'e' || c == u'x' || c == u'u' || c == u'\\';
}

QString Hex(char16_t c, int digits)
{
    return QString::number(unsigned(c), 16).toUpper().rightJustified(digits, u'0');
}

} // namespace

QString EscapeControls(const QString& text)
{
    // Most texts hold none, and a path among them reads as it is written:
    // give them back whole. Only a text with something escaped doubles the
    // backslashes that could be read as an escape.
    bool any = false;
    for (qsizetype i = 0; i < text.size() && !any; ++i)
        any = NeedsEscape(text.at(i).unicode());
    if (!any)
        return text; // shared, not copied: a report of 32,767 rows passes every cell through here

    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'\n':
            out += QStringLiteral("\\n");
            continue;
        case u'\r':
            out += QStringLiteral("\\r");
            continue;
        case u'\t':
            out += QStringLiteral("\\t");
            continue;
        case 0x1B:
            out += QStringLiteral("\\e");
            continue;
        case u'\\':
            out += i + 1 < text.size() && StartsEscape(text.at(i + 1)) ? QStringLiteral("\\\\") : QStringLiteral("\\");
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F)
            out += QStringLiteral("\\x") + Hex(c, 2);
        else if (NeedsEscape(c))
            out += QStringLiteral("\\u{") + Hex(c, 4) + u'}';
        else
            out += QChar(c);
    }
    return out;
}

} // namespace orvandel::cli
