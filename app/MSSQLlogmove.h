#pragma once
// The main window: its components, and one handler per bound click. The
// handlers read their controls, call the core, and show the outcome; they catch
// nothing, since RunHandler shows whatever escapes in the error box.
// Threading: the window and its controls live on the UI thread; qry1 is used
// by the worker thread while a command runs and by nobody else meanwhile.

#include "batches/backup_batch.h"
#include "commands/report_table.h"
#include "commands/server_folders.h"
#include "dataaccess/query.h"
#include "platform/background.h"
#include "platform/folder_browser.h"

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace orvandel {
class CheckListBox;
class CommandListener;
class PlatformServices;
}

// Stands in for the data source bound to qry1; no control uses it.
class TDataSource : public QObject {
public:
    TDataSource(orvandel::AdoQuery* dataSet, QObject* parent) : QObject(parent), DataSet(dataSet) {}
    orvandel::AdoQuery* DataSet;
};

class TMSSQL : public QWidget {
public:
    // dataLinkFileName and environment are seams for tests; the program passes
    // the built-in path and the default environment.
    // Throws orvandel::DataAccessError when the query component cannot be created.
    TMSSQL(orvandel::PlatformServices& services, QString dataLinkFileName,
           orvandel::EnvironmentFactory environment = orvandel::DefaultEnvironmentFactory(),
           QWidget* parent = nullptr);
    ~TMSSQL() override;

    TDataSource* ds1;
    orvandel::AdoQuery* qry1;
    QPushButton* btn1;
    QPushButton* 连接数据库;
    orvandel::CheckListBox* chklst1;
    QPushButton* 删除数据库日志;
    QFrame* pnl1;
    QPushButton* Button1;
    QRadioButton* rb1;
    QRadioButton* rb2;
    QLineEdit* edt1;
    QLabel* lbl1;
    QLabel* lbl2;
    QLabel* lbl3;
    QRadioButton* rb3;

    void btn1Click(QObject* Sender);
    void 连接数据库Click(QObject* Sender);
    void 删除数据库日志Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void lbl2Click(QObject* Sender);
    void lbl3Click(QObject* Sender);
    void edt1Click(QObject* Sender);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Runs a command on the worker thread; qry1 belongs to it meanwhile.
    // cancelOnClose false: closing the window lets the command end.
    void RunOnServer(const QString& title, std::function<void(orvandel::CommandListener&)> work,
                     bool cancelOnClose = true);
    orvandel::TBackupKind SelectedKind() const;
    // A maintenance command's box, as its outcome says: the error box with
    // the failure's words, else the plain box with successText; its table
    // is made on the worker (32,767 rows are no work for the UI thread).
    template <typename Outcome>
    void ShowOutcome(const QString& successText, const Outcome& outcome, orvandel::ReportTable table);

    // The client's folder browser, after a line that says why the server's
    // folders are not shown (empty: no connection yet).
    void SelectClientFolder(const QString& why);
    // The browser's view of the server's folders; each folder after the
    // first is listed on the worker, as the commands run.
    orvandel::FolderSource FolderSourceOf(std::shared_ptr<std::optional<orvandel::FolderBrowse>> browse);

    orvandel::PlatformServices& services_;
    QString dataLinkFileName_;
    bool connected_ = false; // a listing succeeded: the folder browser shows the server's folders
    orvandel::BackgroundRunner runner_;
};

// The program's one window, set while the event loop runs.
extern TMSSQL* MSSQL;
