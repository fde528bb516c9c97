// orvandel-datalink <file.udl>: edits an OLE DB data link file.
#include "config/program_info.h"
#include "datalink/database_probe.h"
#include "datalink/datalink_editor.h"
#include "platform/application.h"
#include "platform/font_config.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kProgram = QStringLiteral("orvandel-datalink");
// db-lib's login ends within its watch's tick of a stop.
constexpr int kStopWaitMilliseconds = 2000;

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

// The one file to edit, or nothing when the arguments do not name exactly one.
// "--" ends the options, so that a file whose name begins with "-" can be named.
std::optional<QString> FileArgument(const QStringList& args)
{
    QStringList files;
    bool options = true;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (options && a == u"--") {
            options = false;
            continue;
        }
        if (options && a.startsWith(u'-') && a.size() > 1)
            return std::nullopt;
        files << a;
    }
    if (files.size() != 1)
        return std::nullopt;
    return files.front();
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto code = orvandel::AnswerInfoRequest(argc, argv, [] { return kProgram; }, HelpText))
        return *code;

    orvandel::FontConfigWarmup fonts;
    QApplication app(argc, argv);
    QApplication::setApplicationName(kProgram);
    orvandel::InstallQtTranslations(app);
    QApplication::setWindowIcon(orvandel::ApplicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("orvandel-datalink"));
    // Qt has taken its own options (-platform and the like) out by now.
    const std::optional<QString> file = FileArgument(QApplication::arguments());
    if (!file) {
        QMessageBox::critical(nullptr, QStringLiteral("数据链接属性"),
                              QStringLiteral("用法: orvandel-datalink <数据链接文件.udl>"));
        return 2;
    }
    fonts.Wait(); // the editor lays out its texts as it is made
    orvandel::datalink::DataLinkEditor editor(*file, orvandel::datalink::MakeQueryProbe(),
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
