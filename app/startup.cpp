#include "app/startup.h"

#include "app/MSSQLlogmove.h"
#include "platform/application.h"
#include "platform/services.h"

#include <QApplication>
#include <QFileInfo>
#include <memory>

namespace orvandel {

int RunApplication(QApplication& app, PlatformServices& services, const QString& dataLinkFileName,
                   EnvironmentFactory environment)
{
    std::unique_ptr<TMSSQL> window;
    try {
        window = std::make_unique<TMSSQL>(services, dataLinkFileName, std::move(environment));
    } catch (...) {
        const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        services.ShowApplicationError(
            StartupFailureText(std::current_exception(), module, __builtin_return_address(0)));
        return 1;
    }
    if (auto* desktop = dynamic_cast<DesktopServices*>(&services))
        desktop->SetOwner(window.get());
    MSSQL = window.get();
    window->show();
    const int code = app.exec();
    MSSQL = nullptr;
    return code;
}

} // namespace orvandel
