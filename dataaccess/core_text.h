#pragma once
// The core's own texts for the user are written in Chinese, the window's
// language. A program that follows the user's locale (orvandel-cli) installs
// their English under the context "orvandel"; without it each text is the
// one written here, as the window shows it.

#include <QCoreApplication>
#include <QString>

namespace orvandel {

// chinese: the text as written, in UTF-8; a literal, so that the translation
// file can name it.
inline QString CoreText(const char* chinese)
{
    return QCoreApplication::translate("orvandel", chinese);
}

} // namespace orvandel
