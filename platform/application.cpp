#include "platform/application.h"

#include "commands/outcome.h"
#include "platform/background.h"
#include "platform/services.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <QImage>
#include <QPixmap>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvandel {

QString ApplicationTitle(const QString& executablePath)
{
    // Empty when the path names nothing: then the rule takes the path as written.
    const QString target = QFileInfo(executablePath).canonicalFilePath();
    QString name = QFileInfo(target.isEmpty() ? executablePath : target).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ApplicationTitle()
{
    return ApplicationTitle(QCoreApplication::applicationFilePath());
}

namespace {

// Qt's translation, less the standard button "OK": the message boxes show
// "OK" in every language.
class KeepOkTranslator final : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        if (qstrcmp(context, "QPlatformTheme") == 0 && qstrcmp(sourceText, "OK") == 0)
            return {};
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
};

} // namespace

bool InstallQtTranslations(QCoreApplication& app)
{
    auto* translator = new KeepOkTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QIcon ApplicationIcon()
{
    // The pixels themselves, written at build time from the rendering of the
    // drawing: no decoder to load, no image format plugins to ask.
    const QImage image(reinterpret_cast<const uchar*>(kMainIconPixels), kMainIconSize, kMainIconSize,
                       kMainIconSize * 4, QImage::Format_ARGB32_Premultiplied);
    return QIcon(QPixmap::fromImage(image)); // the pixmap copies the pixels
}

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QPoint PositionOnScreen(const QRect& frame, const QRect& available)
{
    QPoint at = frame.topLeft();
    if (frame.right() > available.right())
        at.rx() -= frame.right() - available.right();
    if (frame.bottom() > available.bottom())
        at.ry() -= frame.bottom() - available.bottom();
    at.setX(std::max(at.x(), available.left()));
    at.setY(std::max(at.y(), available.top()));
    return at;
}

namespace {

class ScreenFit final : public QObject {
public:
    explicit ScreenFit(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (watched == window_ && (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize))
            Fit();
        return false;
    }

private:
    void Fit()
    {
        const QScreen* screen = window_->screen();
        if (!window_->isVisible() || !screen)
            return;
        const QMargins margins = window_->windowHandle() ? window_->windowHandle()->frameMargins() : QMargins();
        if (fitted_ && margins == margins_)
            return;
        fitted_ = true;
        margins_ = margins;
        // move() places the frame's corner.
        const QRect frame = window_->geometry().marginsAdded(margins);
        const QPoint fitted = PositionOnScreen(frame, screen->availableGeometry());
        if (fitted != frame.topLeft())
            window_->move(fitted);
    }

    QWidget* window_;
    bool fitted_ = false;
    QMargins margins_;
};

} // namespace

void FitOnScreen(QWidget* window)
{
    window->installEventFilter(new ScreenFit(window));
}

QString ExceptionMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

void RunHandler(PlatformServices& services, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const ShuttingDown&) {
        // The window is closing: nothing more to tell the user.
    } catch (const CommandFailure& failure) {
        services.ShowOutcome({true, ErrorBoxText(failure.message()), failure.attention(), failure.table(),
                              failure.table().Empty() ? failure.details() : QString(), failure.logFile()});
    } catch (...) {
        services.ShowErrorBox(ErrorBoxText(ExceptionMessage(std::current_exception())));
    }
#if defined(__GLIBC__)
    // A command over a whole instance frees tens of megabytes at its end,
    // much of it in the worker thread's arena, which glibc keeps for reuse
    // by default: an idle window gives it back.
    malloc_trim(0);
#endif
}

namespace {

QString ExceptionClassName(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        const std::unique_ptr<char, void (*)(void*)> name(
            abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
        return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace

QString StartupFailureText(const std::exception_ptr& error, const QString& module, const void* address)
{
    QString message = ExceptionMessage(error);
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    const QString where = QStringLiteral("%1").arg(reinterpret_cast<quintptr>(address), 8, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(ExceptionClassName(error), module, where, message);
}

} // namespace orvandel
