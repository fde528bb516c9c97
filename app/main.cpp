#include "app/startup.h"
#include "config/program_info.h"
#include "connection/datalink.h"
#include "dataaccess/tls_config.h"
#include "platform/application.h"
#include "platform/font_config.h"
#include "platform/services.h"
#include "platform/window_arguments.h"

#include <QApplication>
#include <QProcessEnvironment>

namespace {

const QString kProgram = QStringLiteral("orvandel");
const QString kUsage = QStringLiteral("用法: orvandel [--help | --version]\n");

} // namespace

int main(int argc, char* argv[])
{
    // --help and --version are answered before any display is needed; the
    // window itself reads no arguments of its own, and Qt's are left to Qt.
    if (const auto code = orvandel::AnswerInfoRequest(
            argc, argv, [] { return orvandel::ApplicationTitle(); },
            [] { return orvandel::HelpText(orvandel::DataLinkFileName()); }))
        return *code;
    const QStringList arguments = orvandel::ArgumentList(argc, argv).mid(1);
    const orvandel::WindowArguments read = orvandel::ReadWindowArguments(arguments);
    if (!read.error.isEmpty())
        return orvandel::UsageError(kProgram, read.error, kUsage);
    if (!read.operands.isEmpty())
        return orvandel::UsageError(kProgram, QStringLiteral("多余的参数“%1”").arg(read.operands.front()), kUsage);
    if (const auto reason = orvandel::NoDisplayReason(arguments, QProcessEnvironment::systemEnvironment()))
        return orvandel::CannotStart(kProgram, *reason);

    orvandel::FontConfigWarmup fonts;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    orvandel::PrepareApplication(app);
    // The editor gets the user's environment, not the settings the data layer
    // made for its own connections.
    orvandel::DesktopServices services(
        nullptr, [] { return orvandel::FreeTdsTlsConfig::Process().UserEnvironment(); });
    fonts.Wait(); // the window lays out its texts as it is made
    return orvandel::RunApplication(app, services, orvandel::DataLinkFileName());
}
