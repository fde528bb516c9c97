#pragma once
// Start-up: the main window, or the start-up failure box when it cannot be made.

#include "dataaccess/query.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

class QApplication;

namespace orvandel {

class PlatformServices;

// What "--help" prints: how to start the program and where its data link file is.
QString HelpText(const QString& dataLinkFileName);

// The windowed programs' own arguments, read before any application object
// exists: Qt's options (-platform, -style, ...) and their values are left
// for Qt, "--" ends the options, anything else that begins with '-' is an
// error. error: a one-line reason; empty when the line is usable.
struct WindowArguments {
    QStringList operands;
    QString error;
};
WindowArguments ReadWindowArguments(const QStringList& arguments);

// Why a window cannot be shown here, in one line, or nothing: the platform
// Qt would use (-platform, else QT_QPA_PLATFORM, else the desktop's) needs a
// display server and none is named. Qt would otherwise abort the program.
std::optional<QString> NoDisplayReason(const QStringList& arguments, const QProcessEnvironment& environment);

// Prints "<program>: <reason>" and the usage to standard error; returns 2.
int UsageError(const QString& program, const QString& reason, const QString& usage);
// Prints "<program>: <reason>" to standard error; returns 1.
int CannotStart(const QString& program, const QString& reason);

// What the running application takes from the desktop before its window is
// made: Qt's Chinese texts, the icon, and the name of its desktop entry.
void PrepareApplication(QApplication& app);

// Creates the main window, shows it and runs the event loop. When the window
// cannot be created, shows the start-up failure box and returns 1 without
// showing a window; otherwise returns the loop's exit code.
int RunApplication(QApplication& app, PlatformServices& services, const QString& dataLinkFileName,
                   EnvironmentFactory environment = DefaultEnvironmentFactory());

} // namespace orvandel
