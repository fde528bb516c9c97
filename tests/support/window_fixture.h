#pragma once
// The window against the TDS test server: an account, a data link file that
// names it, and the window on screen with a desktop that records its boxes.

#include "app/MSSQLlogmove.h"
#include "tests/gui/fake_services.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/tds_test_server.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace orvandel::fixtures {

struct WindowOnTestServer {
    WindowOnTestServer(const QStringList& databases, const QString& user, const QString& password)
    {
        server.AddAccount(user, password);
        server.SetDatabases(databases);
        udl = dir.filePath(QStringLiteral("MSSQL.udl"));
        WriteDataLinkFile(udl, TestServerInitString(server.Port(), user, password));
        window = std::make_unique<TMSSQL>(services, udl);
        window->show();
    }

    tds::TdsTestServer server;
    QTemporaryDir dir;
    QString udl;
    FakeServices services;
    std::unique_ptr<TMSSQL> window;
};

} // namespace orvandel::fixtures
