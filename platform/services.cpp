#include "platform/services.h"

#include "platform/application.h"

#include "dataaccess/tls_config.h"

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
    ShowMessageWithDetails(text, QString());
}

void DesktopServices::ShowErrorBox(const QString& text)
{
    ShowErrorBoxWithDetails(text, QString());
}

void DesktopServices::ShowMessageWithDetails(const QString& text, const QString& details)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::NoButton, owner_);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

void DesktopServices::ShowErrorBoxWithDetails(const QString& text, const QString& details)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, owner_);
    if (!details.isEmpty())
        box.setDetailedText(details);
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
    // With the user's environment, not the settings the data layer made for
    // its own connections: the editor connects as the program would when
    // started on its own, and makes what it needs itself.
    QProcess process;
    process.setProgram(editor);
    process.setArguments({path});
    process.setProcessEnvironment(FreeTdsTlsConfig::Process().UserEnvironment());
    if (editor.isEmpty() || !process.startDetached())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

} // namespace orvandel
