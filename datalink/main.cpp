// orvandel-datalink <file.udl>: edits an OLE DB data link file.
#include "config/program_info.h"
#include "datalink/database_probe.h"
#include "datalink/datalink_editor.h"
#include "platform/application.h"
#include "platform/font_config.h"
#include "platform/window_arguments.h"

#include <QApplication>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kProgram = QStringLiteral("orvandel-datalink");
// db-lib's login ends within its watch's tick of a stop.
constexpr int kStopWaitMilliseconds = 2000;
const QString kUsage = QStringLiteral("用法: orvandel-datalink [--] <数据链接文件.udl>\n");

QString HelpText()
{
    return QStringLiteral("用法: orvandel-datalink [--] <数据链接文件.udl>\n"
                          "       orvandel-datalink --help | --version\n"
                          "编辑 OLE DB 数据链接 (.udl) 文件。\n"
                          "\n"
                          "  --help     显示此帮助并退出\n"
                          "  --version  显示版本并退出\n"
                          "  --         其后的参数是文件名, 即使以 - 开头\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto code = orvandel::AnswerInfoRequest(argc, argv, [] { return kProgram; }, HelpText))
        return *code;

    // Read before Qt needs a display; "--" ends the options, so that a file
    // whose name begins with "-" can be named.
    const QStringList arguments = orvandel::ArgumentList(argc, argv).mid(1);
    const orvandel::WindowArguments read = orvandel::ReadWindowArguments(arguments);
    if (!read.error.isEmpty())
        return orvandel::UsageError(kProgram, read.error, kUsage);
    if (read.operands.isEmpty())
        return orvandel::UsageError(kProgram, QStringLiteral("缺少数据链接文件"), kUsage);
    if (read.operands.size() > 1)
        return orvandel::UsageError(kProgram, QStringLiteral("多余的参数“%1”").arg(read.operands.at(1)), kUsage);
    if (const auto reason = orvandel::NoDisplayReason(arguments, QProcessEnvironment::systemEnvironment()))
        return orvandel::CannotStart(kProgram, *reason);
    const QString file = read.operands.front();

    orvandel::FontConfigWarmup fonts;
    QApplication app(argc, argv);
    QApplication::setApplicationName(kProgram);
    orvandel::InstallQtTranslations(app);
    QApplication::setWindowIcon(orvandel::ApplicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("orvandel-datalink"));
    fonts.Wait(); // the editor lays out its texts as it is made
    orvandel::datalink::DataLinkEditor editor(file, orvandel::datalink::MakeQueryProbe(),
                                              orvandel::datalink::MakeMessageBoxPrompts());
    editor.show();
    const int code = editor.exec() == QDialog::Accepted ? 0 : 1;
    // The window is gone and the file saved: a test still waiting in a driver
    // that cannot be stopped (an ODBC login) must not keep the process alive
    // unseen until its time-out. Nothing is left to be written.
    if (!editor.StopTests(kStopWaitMilliseconds)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
