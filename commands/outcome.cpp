#include "commands/outcome.h"

#include "dataaccess/core_text.h"

#include <QStringList>

namespace orvandel {

namespace {

// FreeTDS's words for an ended statement say nothing the head line does not.
bool SaysOnlyThatItEnded(const QString& text)
{
    return text == QLatin1String("Unknown error") || text == QLatin1String("Unknown error.")
        || text == QLatin1String("Operation was cancelled.") || text == QLatin1String("Operation was cancelled");
}

QString Head(const FailureKind& kind)
{
    switch (kind.ending) {
    case Ending::Cancelled:
        return CoreText(kCancelledText);
    case Ending::TimedOut:
        return kind.login ? LoginTimedOutText(kind.timeoutSeconds) : CommandTimedOutText(kind.timeoutSeconds);
    case Ending::ConnectionLost:
        return CoreText(kConnectionLostText);
    case Ending::ProtocolError:
        return CoreText(kProtocolErrorText);
    case Ending::Completed:
        break;
    }
    return {};
}

} // namespace

QString CommandTimedOutText(int seconds)
{
    return CoreText("命令执行超时：服务器在 %1 秒内没有完成命令").arg(seconds);
}

QString LoginTimedOutText(int seconds)
{
    return CoreText("连接超时：%1 秒内未能登录到服务器").arg(seconds);
}

QString KerberosTicketHint()
{
    return CoreText("使用集成安全设置登录时，需要当前用户的 Kerberos 票据。请先运行 kinit（例如 "
                    "kinit 用户名@域名）获取票据，然后再测试。");
}

QString FailureText(const DataAccessError& error)
{
    const FailureKind& kind = error.kind();
    QString text;
    if (kind.ending == Ending::Completed) {
        text = error.message();
    } else {
        QStringList lines{Head(kind)};
        for (const DiagRecord& r : error.records()) {
            // A cancel adds no error of the server's own: whatever error is
            // here came before it.
            if (kind.ending == Ending::Cancelled ? r.severity > 10 : !SaysOnlyThatItEnded(r.message))
                lines << r.message;
        }
        text = lines.join(QLatin1Char('\n'));
    }
    if (kind.login && kind.integratedSecurity && kind.ending != Ending::Cancelled)
        text += QStringLiteral("\n\n") + KerberosTicketHint();
    return text;
}

QString FailureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DataAccessError& e) {
        return FailureText(e);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure.");
    }
}

} // namespace orvandel
