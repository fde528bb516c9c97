#include "platform/services.h"

#include "platform/application.h"
#include "platform/outcome_table.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

namespace orvandel {

void DesktopServices::ShowMessage(const QString& text)
{
    ShowOutcome({false, text});
}

void DesktopServices::ShowErrorBox(const QString& text)
{
    ShowOutcome({true, text});
}

void DesktopServices::ShowOutcome(const BoxOutcome& outcome)
{
    QMessageBox box(outcome.error ? QMessageBox::Critical : QMessageBox::NoIcon, ApplicationTitle(), outcome.text,
                    QMessageBox::NoButton, owner_);
    if (outcome.error)
        box.addButton(QMessageBox::Ok);
    else
        box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    if (!outcome.attention.isEmpty())
        box.setInformativeText(outcome.attention);
    if (!outcome.table.Empty()) {
        auto* details = new QPushButton(QStringLiteral("显示详情…"), &box);
        details->setObjectName(QStringLiteral("showOutcomeTable"));
        box.addButton(details, QMessageBox::ActionRole);
        // The box stays while its table is looked at.
        details->disconnect(&box);
        QObject::connect(details, &QPushButton::clicked, &box, [&box, &outcome] {
            OutcomeTableDialog table(outcome.table, &box);
            table.exec();
        });
    } else if (!outcome.details.isEmpty()) {
        box.setDetailedText(outcome.details);
    }
    if (!outcome.logFile.isEmpty()) {
        auto* log = new QPushButton(QStringLiteral("打开日志"), &box);
        log->setObjectName(QStringLiteral("openRunLog"));
        box.addButton(log, QMessageBox::ActionRole);
        log->disconnect(&box);
        QObject::connect(log, &QPushButton::clicked, &box,
                         [this, file = outcome.logFile] { OpenAddress(QUrl::fromLocalFile(file).toString()); });
    }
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
