#pragma once
// The data link editor's window: the pages 提供程序, 连接, 高级 and 全部, a test
// connection that runs off the window's thread, and OK/Cancel. The window
// reads its controls into the one model of a data link (DataLink), calls one
// function of the model, of datalink_settings.h, the tester or the data source
// list, and shows the outcome.

#include "dataaccess/connection_properties.h"
#include "datalink/database_probe.h"
#include "datalink/datalink_settings.h"

#include <QComboBox>
#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace orvandel::datalink {

class ConnectionTester;

// The 数据库 box: says when the user opens its list, so that the list can be
// filled then.
class CatalogComboBox : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void popupRequested();
};

// The editor's message boxes, behind an interface so that tests answer them.
class EditorPrompts {
public:
    virtual ~EditorPrompts() = default;
    virtual void Error(QWidget* parent, const QString& text) = 0;
    virtual void Information(QWidget* parent, const QString& text) = 0;
    // true: go ahead.
    virtual bool Confirm(QWidget* parent, const QString& text) = 0;
};
std::unique_ptr<EditorPrompts> MakeMessageBoxPrompts();

class DataLinkEditor : public QDialog {
    Q_OBJECT

public:
    // Loads the file at once; a file that cannot be read is reported (once the
    // event loop runs) and the form shows the defaults.
    DataLinkEditor(QString path, std::unique_ptr<DatabaseProbe> probe, std::unique_ptr<EditorPrompts> prompts,
                   QWidget* parent = nullptr);
    // Waits for the threads of abandoned tests (ConnectionTester).
    ~DataLinkEditor() override;

    // The data link as the form shows it: the one last committed (the file's,
    // at first) with the fields of the pages in place of its own.
    DataLink FormLink() const;
    // Shows the link's fields on the pages; a flag the file holds but that is
    // no flag shows as its default.
    void ShowLink(const DataLink& link);
    // Empty when the file was read (or was new).
    QString LoadError() const { return loadError_; }
    // The test whose outcome the dialog waits for, and the threads of tests
    // still alive (abandoned ones included).
    bool TestRunning() const;
    int TestThreads() const;
    // Stops every test and waits at most this long for their threads; true
    // when none is left.
    bool StopTests(int waitMilliseconds);

    // Saves and closes with Accepted; on failure (or when overwriting an
    // unreadable file is not confirmed) reports it and stays open.
    void accept() override;

private:
    QWidget* BuildProviderPage();
    QWidget* BuildConnectionPage();
    QWidget* BuildAdvancedPage();
    QWidget* BuildAllPage();

    void TestConnection();
    void CancelTest();
    // The 数据库 list, filled on a worker when opened; again only after the
    // settings it was listed with change.
    void ListCatalogs();
    void CatalogsListed(const QStringList& databases);
    void ShowCatalogs(const QStringList& databases);
    void TestSucceeded(const QStringList& databases);
    void TestFailed(const QString& message);
    void ShowTestRunning(bool running);

    void ProviderChanged();
    void RefreshDataSources();
    void PageChanged(int index);
    // The form's fields into properties_, and the table of the All page from them.
    void CommitForm();
    void FillPropertyTable();
    void EditSelectedValue();
    void RemoveSelectedProperty();
    // After properties_ changed on the All page: the other pages show them.
    void ShowProperties(const QString& typedPassword);

    void ReportLoadError();
    void UpdateEnabled();

    QString path_;
    std::shared_ptr<DatabaseProbe> probe_;
    std::unique_ptr<EditorPrompts> prompts_;
    LoadedDataLink loaded_;
    orvandel::ConnectionProperties properties_; // what is saved: the file's, with the form committed
    QString loadError_;
    bool dataSourcesListed_ = false;

    QTabWidget* tabPages_ = nullptr;

    // 提供程序
    QListWidget* lstProviders_ = nullptr;
    QLabel* lblProviderNote_ = nullptr;

    // 连接
    QLabel* lblConnectionNote_ = nullptr;
    QStackedWidget* stkSource_ = nullptr;
    QLineEdit* edtServer_ = nullptr;
    QRadioButton* rbDataSourceName_ = nullptr;
    QComboBox* cmbDataSource_ = nullptr;
    QPushButton* btnRefresh_ = nullptr;
    QRadioButton* rbConnectionString_ = nullptr;
    QLineEdit* edtConnectionString_ = nullptr;
    QRadioButton* rbIntegrated_ = nullptr;
    QRadioButton* rbSqlLogin_ = nullptr;
    QLineEdit* edtUserName_ = nullptr;
    QLineEdit* edtPassword_ = nullptr;
    QCheckBox* chkBlankPassword_ = nullptr;
    QCheckBox* chkAllowSaving_ = nullptr;
    CatalogComboBox* cmbCatalog_ = nullptr;
    QPushButton* btnTest_ = nullptr;
    QWidget* pnlTestRunning_ = nullptr;
    QProgressBar* prgTest_ = nullptr;
    QPushButton* btnCancelTest_ = nullptr;

    // 高级
    QLineEdit* edtConnectTimeout_ = nullptr;
    QLineEdit* edtApplicationName_ = nullptr;
    QComboBox* cmbEncrypt_ = nullptr;
    QCheckBox* chkTrustServerCertificate_ = nullptr;
    QLabel* lblStrictNote_ = nullptr;

    // 全部
    QTableWidget* tblProperties_ = nullptr;
    QPushButton* btnEditValue_ = nullptr;
    QPushButton* btnRemoveProperty_ = nullptr;

    QPushButton* btnOK_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    ConnectionTester* tester_ = nullptr;
    ConnectionTester* lister_ = nullptr; // the 数据库 list's
    QString catalogsListing_;            // the init string listed with, or being listed with
    bool catalogsPopupWanted_ = false;   // opened while empty: the list opens when filled
};

} // namespace orvandel::datalink
