#include "config/program_info.h"

#include "orvandel_config.h"

#include <QCoreApplication>
#include <cstdio>

namespace orvandel {

InfoRequest FindInfoRequest(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == u"--")
            break;
        if (a == u"--help")
            return InfoRequest::Help;
        if (a == u"--version")
            return InfoRequest::Version;
    }
    return InfoRequest::None;
}

QString ProgramVersion()
{
    return QStringLiteral(ORVANDEL_VERSION);
}

QString VersionText(const QString& programName)
{
    return programName + u' ' + ProgramVersion() + u'\n';
}

QStringList ArgumentList(int argc, const char* const* argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

std::optional<int> AnswerInfoRequest(int argc, char** argv, const std::function<QString()>& programName,
                                     const std::function<QString()>& helpText)
{
    const InfoRequest request = FindInfoRequest(ArgumentList(argc, argv));
    if (request == InfoRequest::None)
        return std::nullopt;
    QCoreApplication core(argc, argv);
    const QString text = request == InfoRequest::Help ? helpText() : VersionText(programName());
    const QByteArray bytes = text.toLocal8Bit();
    const bool written = std::fwrite(bytes.constData(), 1, bytes.size(), stdout) == std::size_t(bytes.size());
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace orvandel
