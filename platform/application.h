#pragma once
// The application's title, its one error display, and start-up.

#include <QPoint>
#include <QRect>
#include <QString>
#include <exception>
#include <functional>

class QCoreApplication;
class QIcon;
class QWidget;

namespace orvandel {

class PlatformServices;

// The title of both message boxes, made from the executable's file name: the
// name without its folder, cut before its first full stop, every character
// after the first in lower case. A link is followed to the program's own file,
// so the command "orvandel" that links to "Orvandel" still gives "Orvandel".
QString ApplicationTitle(const QString& executablePath);
// ApplicationTitle of the running executable.
QString ApplicationTitle();

// Loads Qt's own Chinese texts (qtbase_zh_CN) for the dialogs Qt draws, such as
// the folder browser, keeping the message boxes' "OK" as designed. Returns
// false, leaving Qt's English, when the translation is not installed.
bool InstallQtTranslations(QCoreApplication& app);

// The program's icon MAINICON, for every window of both programs.
QIcon ApplicationIcon();

// MAINICON's pixels: kMainIconSize rows of kMainIconSize premultiplied ARGB
// values (written at build time from the drawing).
inline constexpr int kMainIconSize = 64;
extern const quint32 kMainIconPixels[];

// Where a window whose frame is `frame` goes on a screen whose free area is
// `available`: where it is when it fits there, else moved the least that
// makes it fit (to the top left where it is larger than the screen).
QPoint PositionOnScreen(const QRect& frame, const QRect& available);

// Keeps a top-level window at its place, or PositionOnScreen's, when it is
// shown and again when the window manager's frame around it becomes known
// (it adds its frame after the window is mapped). A move by the user does not
// change the frame, so the window is never moved back.
void FitOnScreen(QWidget* window);

// The error box's text: a "." is appended when the last UTF-16 unit of a
// non-empty message is greater than ".".
QString ErrorBoxText(const QString& message);

// The message of an escaped exception, as UTF-8 from what().
QString ExceptionMessage(const std::exception_ptr& error);

// The one place where an exception that escapes a handler becomes the error
// box. Handlers catch nothing; the window stays usable afterwards.
void RunHandler(PlatformServices& services, const std::function<void()>& handler);

// "Exception <class> in module <file> at <address>.\n<message>" with a "."
// appended to the message unless it ends in one.
QString StartupFailureText(const std::exception_ptr& error, const QString& module, const void* address);

} // namespace orvandel
