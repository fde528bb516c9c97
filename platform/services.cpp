#include "platform/services.h"

#include "platform/application.h"
#include "platform/outcome_table.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace orvandel {

void DesktopServices::ShowMessage(const QString& text)
{
    ShowOutcome({false, text});
}

void DesktopServices::ShowErrorBox(const QString& text)
{
    ShowOutcome({true, text});
}

namespace {

constexpr qsizetype kMostLines = 10; // as many as a list of names shows

int RowsOf(const QString& line, const QFontMetrics& metrics, int width)
{
    const QRect r = metrics.boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap, line);
    return std::max(1, (r.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing());
}

// As much of the line as `rows` rows hold.
QString CutToRows(const QString& line, const QFontMetrics& metrics, int width, int rows)
{
    int room = width * rows;
    QString cut = line;
    while (room > 0 && RowsOf(cut, metrics, width) > rows) {
        room -= width / 4;
        cut = metrics.elidedText(line, Qt::ElideRight, std::max(room, 1));
    }
    return cut;
}

// A box laid out by the button box it holds: its action buttons open
// something beside the box, and the box stays meanwhile.
void KeepOpenOnActions(QMessageBox& box)
{
    auto* buttons = box.findChild<QDialogButtonBox*>();
    if (!buttons)
        return;
    QObject::disconnect(buttons, &QDialogButtonBox::clicked, &box, nullptr);
    QObject::connect(buttons, &QDialogButtonBox::clicked, &box, [&box](QAbstractButton* button) {
        if (box.buttonRole(button) != QMessageBox::ActionRole)
            QMetaObject::invokeMethod(&box, "_q_buttonClicked", Q_ARG(QAbstractButton*, button));
    });
}

} // namespace

QString BoundedBoxText(const QString& text, const QFontMetrics& metrics, int width, int height)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    const int allowed = std::max(1, height / metrics.lineSpacing());
    int rows = 0;
    for (const QString& line : lines)
        rows += RowsOf(line, metrics, width);
    if (lines.size() <= kMostLines && rows <= allowed)
        return text;

    const QString more = QStringLiteral("…等 %1 个").arg(lines.size());
    QStringList shown;
    rows = 0;
    for (const QString& line : lines) {
        const int left = allowed - rows;
        if (shown.size() == kMostLines || left <= 0)
            break;
        const QString kept = CutToRows(line, metrics, width, left);
        shown << kept;
        rows += RowsOf(kept, metrics, width);
    }
    if (shown.size() < lines.size()) {
        // The count goes with the last line shown, in the room that line had.
        const int last = RowsOf(shown.back(), metrics, width);
        QString line = shown.back();
        while (!line.isEmpty() && RowsOf(line + more, metrics, width) > std::max(last, 1))
            line.chop(std::max<qsizetype>(1, line.size() / 8));
        shown.back() = line + more;
    }
    return shown.join(QLatin1Char('\n'));
}

void DesktopServices::ShowOutcome(const BoxOutcome& outcome)
{
    QMessageBox box(outcome.error ? QMessageBox::Critical : QMessageBox::NoIcon, ApplicationTitle(), QString(),
                    QMessageBox::NoButton, owner_);
    // The box never grows past its screen: the rest of a long text is in
    // the table, the run log or the details.
    const QScreen* screen = owner_ && owner_->screen() ? owner_->screen() : QApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const QFontMetrics metrics(box.font());
    // The box's frame, its buttons and its margins take about ten rows; its
    // labels wrap no later than half the screen's width.
    const int width = std::min(available.width() / 2, 500);
    const int room = available.height() - 10 * metrics.lineSpacing();
    const int textRoom = outcome.attention.isEmpty() ? room : room / 2;
    const QString text = BoundedBoxText(outcome.text, metrics, width, textRoom);
    box.setText(text);
    if (outcome.error)
        box.addButton(QMessageBox::Ok);
    else
        box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    if (!outcome.attention.isEmpty())
        box.setInformativeText(BoundedBoxText(outcome.attention, metrics, width, room - textRoom));
    if (!outcome.table.Empty()) {
        auto* details = new QPushButton(QStringLiteral("显示详情…"), &box);
        details->setObjectName(QStringLiteral("showOutcomeTable"));
        box.addButton(details, QMessageBox::ActionRole);
        QObject::connect(details, &QPushButton::clicked, &box, [&box, &outcome, details] {
            OutcomeTableDialog table(outcome.table, &box);
            // The keyboard starts in the table, whatever the window system
            // makes active on its own.
            QTimer::singleShot(0, &table, [&table] {
                table.activateWindow();
                table.View()->setFocus(Qt::ActiveWindowFocusReason);
            });
            table.exec();
            // Back where the user was, in the box.
            box.activateWindow();
            details->setFocus(Qt::OtherFocusReason);
        });
    } else if (!outcome.details.isEmpty()) {
        box.setDetailedText(outcome.details);
    } else if (text != outcome.text) {
        box.setDetailedText(outcome.text);
    }
    if (!outcome.logFile.isEmpty()) {
        auto* log = new QPushButton(QStringLiteral("打开日志"), &box);
        log->setObjectName(QStringLiteral("openRunLog"));
        box.addButton(log, QMessageBox::ActionRole);
        QObject::connect(log, &QPushButton::clicked, &box,
                         [this, file = outcome.logFile] { OpenAddress(QUrl::fromLocalFile(file).toString()); });
    }
    KeepOpenOnActions(box);
    box.exec();
}

void DesktopServices::ShowApplicationError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

std::optional<QString> DesktopServices::SelectDirectory(const QString& caption)
{
    // No preselection and no new-folder button; the path comes back as the
    // dialog gives it.
    const QString folder = QFileDialog::getExistingDirectory(
        nullptr, caption, QString(), QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    if (folder.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(folder);
}

std::optional<QString> DesktopServices::SelectListedDirectory(const FolderSource& source)
{
    return BrowseFolders(source, owner_);
}

void DesktopServices::OpenAddress(const QString& address)
{
    QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

void DesktopServices::OpenDataLinkEditor(const QString& path)
{
#ifdef _WIN32
    // The .udl file association opens the system's own editor.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#else
    // The project's editor beside the program (build tree or installed), else on PATH.
    const QString here = QCoreApplication::applicationDirPath();
    QString editor;
    for (const QString& candidate : {here + QStringLiteral("/orvandel-datalink"),
                                     here + QStringLiteral("/../datalink/orvandel-datalink")}) {
        if (QFileInfo(candidate).isExecutable()) {
            editor = candidate;
            break;
        }
    }
    if (editor.isEmpty())
        editor = QStandardPaths::findExecutable(QStringLiteral("orvandel-datalink"));
    QProcess process;
    process.setProgram(editor);
    process.setArguments({path});
    process.setProcessEnvironment(editorEnvironment_());
    if (editor.isEmpty() || !process.startDetached())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

} // namespace orvandel
