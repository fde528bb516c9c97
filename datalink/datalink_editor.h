#pragma once
// The data link editor's window: the connection page for SQL Server, a test
// connection and OK/Cancel. The window reads its controls, calls one function
// of datalink_settings.h or the probe, and shows the outcome.

#include "dataaccess/connection_properties.h"
#include "datalink/database_probe.h"
#include "datalink/datalink_settings.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace orvandel::datalink {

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
    ~DataLinkEditor() override;

    DataLinkSettings FormSettings() const;
    void ShowSettings(const DataLinkSettings& settings);
    // Empty when the file was read (or was new).
    QString LoadError() const { return loadError_; }

    // Saves and closes with Accepted; on failure (or when overwriting an
    // unreadable file is not confirmed) reports it and stays open.
    void accept() override;

private:
    void TestConnection();
    void ReportLoadError();
    void UpdateEnabled();

    QString path_;
    std::unique_ptr<DatabaseProbe> probe_;
    std::unique_ptr<EditorPrompts> prompts_;
    orvandel::ConnectionProperties original_;
    QString loadError_;

    QComboBox* cmbProvider_ = nullptr;
    QLineEdit* edtServer_ = nullptr;
    QRadioButton* rbIntegrated_ = nullptr;
    QRadioButton* rbSqlLogin_ = nullptr;
    QLineEdit* edtUserName_ = nullptr;
    QLineEdit* edtPassword_ = nullptr;
    QCheckBox* chkBlankPassword_ = nullptr;
    QCheckBox* chkAllowSaving_ = nullptr;
    QComboBox* cmbCatalog_ = nullptr;
    QPushButton* btnTest_ = nullptr;
    QPushButton* btnOK_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
};

} // namespace orvandel::datalink
