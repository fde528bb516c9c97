#include "app/startup.h"
#include "config/program_info.h"
#include "connection/datalink.h"
#include "platform/application.h"
#include "platform/font_config.h"
#include "platform/services.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // --help and --version are answered before any display is needed; the
    // window itself reads no arguments of its own, and Qt's are left to Qt.
    if (const auto code = orvandel::AnswerInfoRequest(
            argc, argv, [] { return orvandel::ApplicationTitle(); },
            [] { return orvandel::HelpText(orvandel::DataLinkFileName()); }))
        return *code;

    orvandel::FontConfigWarmup fonts;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    orvandel::PrepareApplication(app);
    orvandel::DesktopServices services;
    fonts.Wait(); // the window lays out its texts as it is made
    return orvandel::RunApplication(app, services, orvandel::DataLinkFileName());
}
