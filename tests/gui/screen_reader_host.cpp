// What the screen reader's test reads through AT-SPI, run as the program runs:
// "window" is the main window on the TDS test server with the real desktop
// services; "outcome" is the real outcome box of a backup with one failure.
// Prints "ready" once shown; ends when its last window closes.

#include "app/MSSQLlogmove.h"
#include "platform/application.h"
#include "platform/services.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/tds_test_server.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace orvandel;

namespace {

void Ready()
{
    std::puts("ready");
    std::fflush(stdout);
}

int RunWindow(QApplication& app)
{
    tds::TdsTestServer server;
    server.AddAccount(QStringLiteral("sa"), QStringLiteral("pw"));
    server.SetDatabases({QStringLiteral("master"), QStringLiteral("model"), QStringLiteral("msdb"),
                         QStringLiteral("销售库")});
    QTemporaryDir dir;
    const QString udl = dir.filePath(QStringLiteral("MSSQL.udl"));
    fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(server.Port(), QStringLiteral("sa"),
                                                                    QStringLiteral("pw")));
    DesktopServices services;
    TMSSQL window(services, udl);
    services.SetOwner(&window);
    window.show();
    window.activateWindow();
    QTimer::singleShot(0, &Ready);
    return app.exec();
}

int RunOutcome(QApplication& app)
{
    ReportTable table;
    table.columns = {QStringLiteral("数据库"), QStringLiteral("结果"), QStringLiteral("文件")};
    table.rows = {{QStringLiteral("model"), QStringLiteral("完成"), QStringLiteral("/srv/备份/model.bak")},
                  {QStringLiteral("msdb"), QStringLiteral("失败"), QString()}};
    table.marked = {false, true};
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("backup.log"));
    DesktopServices services;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, &Ready);
        services.ShowOutcome({true, QStringLiteral("1 个数据库备份失败：msdb"),
                              QStringLiteral("msdb：Cannot open backup device."), table, {}, log});
        app.quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallQtTranslations(app);
    if (argc > 1 && std::strcmp(argv[1], "outcome") == 0)
        return RunOutcome(app);
    return RunWindow(app);
}
