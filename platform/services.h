#pragma once
// What the window asks of the desktop: the two message boxes, the folder
// browser, and opening an address or the data link editor. Tests replace it.

#include "commands/report_table.h"
#include "platform/folder_browser.h"

#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <optional>

class QFontMetrics;
class QWidget;

namespace orvandel {

struct BoxOutcome {
    bool error = false;  // the error box, else the plain message box
    QString text;        // the box's own text, as it is to be shown
    QString attention;   // under it, in a line or two; empty: none
    ReportTable table;   // behind 显示详情…
    QString details;     // behind 显示详情… where there is no table (why there is none)
    QString logFile;     // the run's whole log, which 打开日志 opens; empty: none
};

// A box's text as it fits a part of the screen `height` pixels high, its lines
// wrapped at `width`: its first lines (ten at most, a line too long for what
// is left cut with "…"), the last one shown followed by "…等 N 个", N being
// the number of all lines. A text that fits is returned as it is.
QString BoundedBoxText(const QString& text, const QFontMetrics& metrics, int width, int height);

class PlatformServices {
public:
    virtual ~PlatformServices() = default;

    // Plain message box: the application title as caption, no icon, one "OK" button.
    virtual void ShowMessage(const QString& text) = 0;
    // Error box: the application title as caption, the error icon, one OK button.
    // The text arrives as it is to be shown (see ErrorBoxText).
    virtual void ShowErrorBox(const QString& text) = 0;
    // A command's outcome: one of the boxes above, with a line of what needs
    // attention and the per-item table behind 显示详情…; without either it is
    // the plain box.
    virtual void ShowOutcome(const BoxOutcome& outcome)
    {
        outcome.error ? ShowErrorBox(outcome.text) : ShowMessage(outcome.text);
    }
    // The start-up failure box, task-modal, titled "Application Error".
    virtual void ShowApplicationError(const QString& text) = 0;

    // The folder browser of this machine; nullopt when the user cancels.
    virtual std::optional<QString> SelectDirectory(const QString& caption) = 0;
    // The folder browser over another machine's folders (the server's), as
    // the source lists them; nullopt when the user cancels.
    virtual std::optional<QString> SelectListedDirectory(const FolderSource& source) = 0;

    // Hands an address to the desktop's default handler; the result is not examined.
    virtual void OpenAddress(const QString& address) = 0;
    // Opens a data link file in the data link editor without waiting for it.
    virtual void OpenDataLinkEditor(const QString& path) = 0;
};

// The real desktop: Qt's message boxes and file dialog, QDesktopServices, and
// the project's data link editor started as a detached process.
class DesktopServices final : public PlatformServices {
public:
    // The environment the editor is started with, asked for at each start.
    // A program whose data layer sets variables for its own connections
    // passes one without them: the editor connects as it would when started
    // on its own, and makes what it needs itself.
    using EditorEnvironment = std::function<QProcessEnvironment()>;

    // owner: the window the boxes are modal to; may be set later.
    explicit DesktopServices(QWidget* owner = nullptr,
                             EditorEnvironment editorEnvironment = &QProcessEnvironment::systemEnvironment)
        : owner_(owner), editorEnvironment_(std::move(editorEnvironment))
    {
    }
    void SetOwner(QWidget* owner) { owner_ = owner; }

    void ShowMessage(const QString& text) override;
    void ShowErrorBox(const QString& text) override;
    void ShowOutcome(const BoxOutcome& outcome) override;
    void ShowApplicationError(const QString& text) override;
    std::optional<QString> SelectDirectory(const QString& caption) override;
    std::optional<QString> SelectListedDirectory(const FolderSource& source) override;
    void OpenAddress(const QString& address) override;
    void OpenDataLinkEditor(const QString& path) override;

private:
    QWidget* owner_;
    EditorEnvironment editorEnvironment_;
};

} // namespace orvandel
