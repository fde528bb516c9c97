#include "app/startup.h"

#include "app/MSSQLlogmove.h"
#include "platform/application.h"
#include "platform/services.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <memory>

namespace orvandel {

QString HelpText(const QString& dataLinkFileName)
{
    return QStringLiteral("用法: orvandel [--help | --version]\n"
                          "SQL Server 数据库的备份与日志收缩工具。窗口不接受其他参数。\n"
                          "\n"
                          "  --help     显示此帮助并退出\n"
                          "  --version  显示版本并退出\n"
                          "\n"
                          "数据链接文件: %1\n")
        .arg(dataLinkFileName);
}

void PrepareApplication(QApplication& app)
{
    InstallQtTranslations(app);
    QApplication::setWindowIcon(ApplicationIcon());
    // Lets a Wayland compositor match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.orvandel.Orvandel"));
    // The X11 window class, which the desktop entry's StartupWMClass names:
    // the same whether the program was started as orvandel or Orvandel.
    QCoreApplication::setApplicationName(QStringLiteral("orvandel"));
}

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
