#pragma once
// Start-up: the main window, or the start-up failure box when it cannot be made.

#include "dataaccess/query.h"

#include <QString>

class QApplication;

namespace orvandel {

class PlatformServices;

// What "--help" prints: how to start the program and where its data link file is.
QString HelpText(const QString& dataLinkFileName);

// What the running application takes from the desktop before its window is
// made: Qt's Chinese texts, the icon, and the name of its desktop entry.
void PrepareApplication(QApplication& app);

// Creates the main window, shows it and runs the event loop. When the window
// cannot be created, shows the start-up failure box and returns 1 without
// showing a window; otherwise returns the loop's exit code.
int RunApplication(QApplication& app, PlatformServices& services, const QString& dataLinkFileName,
                   EnvironmentFactory environment = DefaultEnvironmentFactory());

} // namespace orvandel
