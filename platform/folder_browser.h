#pragma once
// A folder browser over folders that something else lists: the server's,
// read on the server. It knows no server: the source says whose folders they
// are, where to start, and how a folder's subfolders are read.

#include "commands/server_folders.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace orvandel {

struct FolderSource {
    QString title; // whose folders, e.g. "服务器 SQL01 上的文件夹"
    QString start; // the folder it opens at; "" the top
    // Called on the UI thread; returns once listed (the caller keeps the
    // window painting meanwhile).
    std::function<FolderListing(const QString& folder)> list;
    std::function<QString(const QString& folder)> parent;
    std::function<QString(const QString& folder, const QString& name)> child;
};

// Modal. Double-click or Enter on a folder opens it, 上一级 goes up, and a
// path typed in the box is listed on Enter; 确定 returns the box's path.
class FolderBrowserDialog : public QDialog {
public:
    FolderBrowserDialog(FolderSource source, QWidget* parent = nullptr);

    QString Folder() const;
    // Lists this folder and makes it the current one.
    void Open(const QString& folder);

private:
    void OpenSelected();

    FolderSource source_;
    QLabel* title_;
    QLineEdit* path_;
    QPushButton* up_;
    QListWidget* folders_;
    QLabel* status_;
    QPushButton* ok_;
};

// Shows the dialog; nullopt when the user cancels.
std::optional<QString> BrowseFolders(FolderSource source, QWidget* parent);

} // namespace orvandel
