#include "platform/window_arguments.h"

#include <cstdio>

namespace orvandel {

namespace {

// Qt's own command-line options (QGuiApplication and QApplication): those
// that take a value, and those that stand alone.
const QStringList kQtValueOptions = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "display", "geometry", "style", "stylesheet", "session", "name", "title", "qmljsdebugger",
};
const QStringList kQtFlagOptions = {"reverse", "nograb", "dograb", "sync", "widgetcount"};

// "-platform" and "--platform" name the same option; "=value" may follow.
QString OptionName(const QString& argument)
{
    QString name = argument.mid(argument.startsWith(u"--") ? 2 : 1);
    return name.section(u'=', 0, 0);
}

void PrintError(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

WindowArguments ReadWindowArguments(const QStringList& arguments)
{
    WindowArguments out;
    bool options = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (!options || a == u"-" || !a.startsWith(u'-')) {
            out.operands << a;
            continue;
        }
        if (a == u"--") {
            options = false;
            continue;
        }
        const QString name = OptionName(a);
        if (kQtFlagOptions.contains(name) && !a.contains(u'='))
            continue;
        if (kQtValueOptions.contains(name)) {
            if (a.contains(u'='))
                continue;
            if (i + 1 == arguments.size()) {
                out.error = QStringLiteral("选项“%1”缺少参数").arg(a);
                return out;
            }
            ++i;
            continue;
        }
        out.error = QStringLiteral("未知选项“%1”").arg(a);
        return out;
    }
    return out;
}

std::optional<QString> NoDisplayReason(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QString platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    bool displayOption = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == u"--")
            break;
        if (!a.startsWith(u'-'))
            continue;
        const QString name = OptionName(a);
        const QString value = a.contains(u'=') ? a.section(u'=', 1) : arguments.value(i + 1);
        if (name == u"platform")
            platform = value;
        else if (name == u"display")
            displayOption = true;
    }
    // "xcb;wayland" and "wayland:options" name plugins with their settings.
    const QString first = platform.section(u';', 0, 0).section(u':', 0, 0);
    const bool x11 = !environment.value(QStringLiteral("DISPLAY")).isEmpty() || displayOption;
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    const bool needsServer = first.isEmpty() || first == u"xcb" || first.startsWith(QStringLiteral("wayland"));
    if (!needsServer)
        return std::nullopt;
    if (first == u"xcb" ? x11 : first.startsWith(QStringLiteral("wayland")) ? wayland : x11 || wayland)
        return std::nullopt;
    return QStringLiteral("没有可用的显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法打开窗口");
}

int UsageError(const QString& program, const QString& reason, const QString& usage)
{
    PrintError(program + QStringLiteral(": ") + reason + u'\n' + usage);
    return 2;
}

int CannotStart(const QString& program, const QString& reason)
{
    PrintError(program + QStringLiteral(": ") + reason + u'\n');
    return 1;
}

} // namespace orvandel
