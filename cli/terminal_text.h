#pragma once
// Text from the server (database names, its messages) as orvandel-cli
// shows it in text output and on a terminal: a name is the server's to
// choose, and a control character in it must not move the cursor, rewrite a
// line, set the clipboard (OSC 52) or split one name into two lines.
// JSON output never goes through here: its strings are exact.

#include <QString>
#include <QStringView>

namespace orvandel::cli {

// The text with every control character written as an escape: "\n", "\r",
// "\t", "\e" (ESC), "\xHH" for the other C0 controls and DEL, "\u{HHHH}" for
// the C1 controls, the line and paragraph separators and the marks that
// reorder text on screen (U+200E, U+200F, U+202A-U+202E, U+2066-U+2069).
// A text with no control character comes back as it is (a Windows path
// reads as one). In a text with one, a backslash that what follows would
// make read as an escape is doubled, so the shown text can be read back to
// the name exactly.
QString EscapeControls(const QString& text);

} // namespace orvandel::cli
