#pragma once
// Start-up: the main window, or the start-up failure box when it cannot be made.

#include "dataaccess/query.h"

#include <QString>

class QApplication;

namespace orvandel {

class PlatformServices;

// Creates the main window, shows it and runs the event loop. When the window
// cannot be created, shows the start-up failure box and returns 1 without
// showing a window; otherwise returns the loop's exit code.
int RunApplication(QApplication& app, PlatformServices& services, const QString& dataLinkFileName,
                   EnvironmentFactory environment = DefaultEnvironmentFactory());

} // namespace orvandel
