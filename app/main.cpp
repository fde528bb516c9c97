#include "connection/datalink.h"
#include "app/startup.h"
#include "platform/services.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The program reads no arguments of its own; Qt's are left to Qt.
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    orvandel::DesktopServices services;
    return orvandel::RunApplication(app, services, orvandel::DataLinkFileName());
}
