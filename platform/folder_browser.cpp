#include "platform/folder_browser.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvandel {

FolderBrowserDialog::FolderBrowserDialog(FolderSource source, QWidget* parent)
    : QDialog(parent), source_(std::move(source))
{
    setObjectName(QStringLiteral("serverFolders"));
    setWindowTitle(QStringLiteral("文件夹"));
    setModal(true);

    title_ = new QLabel(source_.title, this);
    title_->setObjectName(QStringLiteral("title"));
    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("path"));
    path_->setAccessibleName(QStringLiteral("文件夹路径"));
    title_->setBuddy(path_);
    up_ = new QPushButton(QStringLiteral("上一级"), this);
    up_->setObjectName(QStringLiteral("up"));
    up_->setAccessibleName(QStringLiteral("上一级文件夹"));
    up_->setAutoDefault(false);
    folders_ = new QListWidget(this);
    folders_->setObjectName(QStringLiteral("folders"));
    folders_->setAccessibleName(QStringLiteral("子文件夹"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setAccessibleName(QStringLiteral("确定"));
    ok_->setAutoDefault(false);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAccessibleName(QStringLiteral("取消"));
    cancel->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(up_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addLayout(pathRow);
    layout->addWidget(folders_, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons);
    resize(420, 360);

    connect(up_, &QPushButton::clicked, this, [this] { Open(source_.parent(path_->text())); });
    connect(folders_, &QListWidget::itemActivated, this, [this] { OpenSelected(); });
    connect(path_, &QLineEdit::returnPressed, this, [this] { Open(path_->text()); });
    connect(path_, &QLineEdit::textChanged, this, [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });

    Open(source_.start);
}

QString FolderBrowserDialog::Folder() const
{
    return path_->text();
}

void FolderBrowserDialog::Open(const QString& folder)
{
    // One listing at a time: a second click meanwhile would start a second.
    setEnabled(false);
    const FolderListing listing = source_.list(folder);
    setEnabled(true);
    path_->setText(folder);
    folders_->clear();
    folders_->addItems(listing.folders);
    up_->setEnabled(source_.parent(folder) != folder);
    if (listing.Refused())
        status_->setText(QStringLiteral("服务器没有列出这个文件夹：") + listing.refusal);
    else if (listing.folders.isEmpty())
        status_->setText(QStringLiteral("这个文件夹里没有子文件夹"));
    else
        status_->clear();
    if (folders_->count() > 0)
        folders_->setCurrentRow(0);
    folders_->setFocus();
}

void FolderBrowserDialog::OpenSelected()
{
    if (const QListWidgetItem* item = folders_->currentItem())
        Open(source_.child(path_->text(), item->text()));
}

std::optional<QString> BrowseFolders(FolderSource source, QWidget* parent)
{
    FolderBrowserDialog dialog(std::move(source), parent);
    if (dialog.exec() != QDialog::Accepted || dialog.Folder().isEmpty())
        return std::nullopt;
    return dialog.Folder();
}

} // namespace orvandel
