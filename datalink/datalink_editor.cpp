#include "datalink/datalink_editor.h"

#include "dataaccess/errors.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvandel::datalink {

namespace {

class MessageBoxPrompts final : public EditorPrompts {
public:
    void Error(QWidget* parent, const QString& text) override
    {
        QMessageBox::warning(parent, QStringLiteral("数据链接属性"), text);
    }
    void Information(QWidget* parent, const QString& text) override
    {
        QMessageBox::information(parent, QStringLiteral("数据链接属性"), text);
    }
    bool Confirm(QWidget* parent, const QString& text) override
    {
        return QMessageBox::question(parent, QStringLiteral("数据链接属性"), text,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }
};

} // namespace

std::unique_ptr<EditorPrompts> MakeMessageBoxPrompts()
{
    return std::make_unique<MessageBoxPrompts>();
}

DataLinkEditor::DataLinkEditor(QString path, std::unique_ptr<DatabaseProbe> probe,
                               std::unique_ptr<EditorPrompts> prompts, QWidget* parent)
    : QDialog(parent), path_(std::move(path)), probe_(std::move(probe)), prompts_(std::move(prompts))
{
    setObjectName(QStringLiteral("DataLinkEditor"));
    setWindowTitle(QStringLiteral("数据链接属性 - %1").arg(QFileInfo(path_).fileName()));

    cmbProvider_ = new QComboBox(this);
    cmbProvider_->setObjectName(QStringLiteral("cmbProvider"));
    for (const ProviderChoice& p : SqlServerProviders())
        cmbProvider_->addItem(p.description, p.name);

    edtServer_ = new QLineEdit(this);
    edtServer_->setObjectName(QStringLiteral("edtServer"));
    edtServer_->setPlaceholderText(QStringLiteral("例如 dbhost、dbhost\\SQLEXPRESS 或 dbhost,1433"));

    rbIntegrated_ = new QRadioButton(QStringLiteral("使用集成安全设置(&W)"), this);
    rbIntegrated_->setObjectName(QStringLiteral("rbIntegrated"));
    rbSqlLogin_ = new QRadioButton(QStringLiteral("使用指定的用户名称和密码(&U):"), this);
    rbSqlLogin_->setObjectName(QStringLiteral("rbSqlLogin"));
    auto* logOnGroup = new QButtonGroup(this);
    logOnGroup->addButton(rbIntegrated_);
    logOnGroup->addButton(rbSqlLogin_);

    edtUserName_ = new QLineEdit(this);
    edtUserName_->setObjectName(QStringLiteral("edtUserName"));
    edtPassword_ = new QLineEdit(this);
    edtPassword_->setObjectName(QStringLiteral("edtPassword"));
    edtPassword_->setEchoMode(QLineEdit::Password);
    chkBlankPassword_ = new QCheckBox(QStringLiteral("空白密码(&B)"), this);
    chkBlankPassword_->setObjectName(QStringLiteral("chkBlankPassword"));
    chkAllowSaving_ = new QCheckBox(QStringLiteral("允许保存密码(&S)"), this);
    chkAllowSaving_->setObjectName(QStringLiteral("chkAllowSaving"));

    cmbCatalog_ = new QComboBox(this);
    cmbCatalog_->setObjectName(QStringLiteral("cmbCatalog"));
    cmbCatalog_->setEditable(true);
    cmbCatalog_->setInsertPolicy(QComboBox::NoInsert);

    btnTest_ = new QPushButton(QStringLiteral("测试连接(&T)"), this);
    btnTest_->setObjectName(QStringLiteral("btnTest"));
    btnOK_ = new QPushButton(QStringLiteral("确定"), this);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton(QStringLiteral("取消"), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));

    auto* providerRow = new QFormLayout;
    auto* providerLabel = new QLabel(QStringLiteral("提供程序(&V):"), this);
    providerLabel->setBuddy(cmbProvider_);
    providerRow->addRow(providerLabel, cmbProvider_);

    auto* serverLabel = new QLabel(QStringLiteral("1. 输入服务器名称(&E):"), this);
    serverLabel->setBuddy(edtServer_);

    auto* credentials = new QFormLayout;
    auto* userLabel = new QLabel(QStringLiteral("用户名称(&N):"), this);
    userLabel->setBuddy(edtUserName_);
    auto* passwordLabel = new QLabel(QStringLiteral("密码(&P):"), this);
    passwordLabel->setBuddy(edtPassword_);
    credentials->addRow(userLabel, edtUserName_);
    credentials->addRow(passwordLabel, edtPassword_);
    auto* passwordOptions = new QHBoxLayout;
    passwordOptions->addWidget(chkBlankPassword_);
    passwordOptions->addWidget(chkAllowSaving_);
    passwordOptions->addStretch();
    credentials->addRow(QString(), passwordOptions);
    credentials->setContentsMargins(24, 0, 0, 0);

    auto* catalogLabel = new QLabel(QStringLiteral("3. 在服务器上选择数据库(&D):"), this);
    catalogLabel->setBuddy(cmbCatalog_);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnTest_);
    buttons->addStretch();
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(providerRow);
    layout->addWidget(new QLabel(QStringLiteral("指定下列设置以连接到 SQL Server 数据:"), this));
    layout->addWidget(serverLabel);
    layout->addWidget(edtServer_);
    layout->addWidget(new QLabel(QStringLiteral("2. 输入登录服务器的信息:"), this));
    layout->addWidget(rbIntegrated_);
    layout->addWidget(rbSqlLogin_);
    layout->addLayout(credentials);
    layout->addWidget(catalogLabel);
    layout->addWidget(cmbCatalog_);
    layout->addStretch();
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(rbIntegrated_, &QRadioButton::toggled, this, &DataLinkEditor::UpdateEnabled);
    connect(chkBlankPassword_, &QCheckBox::toggled, this, &DataLinkEditor::UpdateEnabled);
    connect(btnTest_, &QPushButton::clicked, this, &DataLinkEditor::TestConnection);
    connect(btnOK_, &QPushButton::clicked, this, &DataLinkEditor::accept);
    connect(btnCancel_, &QPushButton::clicked, this, &DataLinkEditor::reject);

    try {
        LoadedDataLink loaded = LoadDataLink(path_);
        original_ = std::move(loaded.properties);
        ShowSettings(loaded.settings);
    } catch (const orvandel::DataAccessError& e) {
        loadError_ = e.message();
        ShowSettings(DataLinkSettings{});
        QTimer::singleShot(0, this, &DataLinkEditor::ReportLoadError);
    }
}

DataLinkEditor::~DataLinkEditor() = default;

DataLinkSettings DataLinkEditor::FormSettings() const
{
    DataLinkSettings s;
    s.provider = cmbProvider_->currentData().toString();
    s.server = edtServer_->text().trimmed();
    s.integratedSecurity = rbIntegrated_->isChecked();
    s.userName = edtUserName_->text();
    s.blankPassword = chkBlankPassword_->isChecked();
    s.password = s.blankPassword ? QString() : edtPassword_->text();
    s.allowSavingPassword = chkAllowSaving_->isChecked();
    s.initialCatalog = cmbCatalog_->currentText().trimmed();
    return s;
}

void DataLinkEditor::ShowSettings(const DataLinkSettings& s)
{
    // A provider the list lacks is kept as the file spells it, so that saving does not change it.
    int index = cmbProvider_->findData(s.provider, Qt::UserRole, Qt::MatchFixedString);
    if (index < 0) {
        cmbProvider_->addItem(s.provider, s.provider);
        index = cmbProvider_->count() - 1;
    }
    cmbProvider_->setCurrentIndex(index);
    edtServer_->setText(s.server);
    rbIntegrated_->setChecked(s.integratedSecurity);
    rbSqlLogin_->setChecked(!s.integratedSecurity);
    edtUserName_->setText(s.userName);
    edtPassword_->setText(s.blankPassword ? QString() : s.password);
    chkBlankPassword_->setChecked(s.blankPassword);
    chkAllowSaving_->setChecked(s.allowSavingPassword);
    cmbCatalog_->setEditText(s.initialCatalog);
    UpdateEnabled();
}

void DataLinkEditor::UpdateEnabled()
{
    const bool sqlLogin = !rbIntegrated_->isChecked();
    edtUserName_->setEnabled(sqlLogin);
    chkBlankPassword_->setEnabled(sqlLogin);
    chkAllowSaving_->setEnabled(sqlLogin);
    edtPassword_->setEnabled(sqlLogin && !chkBlankPassword_->isChecked());
}

void DataLinkEditor::ReportLoadError()
{
    prompts_->Error(this, QStringLiteral("无法读取数据链接文件:\n%1\n\n窗体显示的是默认设置。除非您在保存时确认，"
                                         "否则不会覆盖此文件。")
                              .arg(loadError_));
}

void DataLinkEditor::TestConnection()
{
    const QString initString = InitStringForTest(FormSettings(), original_);
    QStringList names;
    try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        names = probe_->ListDatabases(initString);
        QApplication::restoreOverrideCursor();
    } catch (const orvandel::DataAccessError& e) {
        QApplication::restoreOverrideCursor();
        prompts_->Error(this, QStringLiteral("测试连接失败:\n%1").arg(e.message()));
        return;
    }
    const QString typed = cmbCatalog_->currentText();
    cmbCatalog_->clear();
    cmbCatalog_->addItems(names);
    cmbCatalog_->setEditText(typed);
    prompts_->Information(this, QStringLiteral("测试连接成功。"));
}

void DataLinkEditor::accept()
{
    if (!loadError_.isEmpty()
        && !prompts_->Confirm(this, QStringLiteral("数据链接文件无法读取:\n%1\n\n要用当前设置替换它吗？"
                                                   "文件原有的内容将会丢失。")
                                        .arg(loadError_)))
        return;
    try {
        SaveDataLink(path_, FormSettings(), original_);
    } catch (const orvandel::DataAccessError& e) {
        prompts_->Error(this, QStringLiteral("无法保存数据链接文件:\n%1").arg(e.message()));
        return;
    }
    QDialog::accept();
}

} // namespace orvandel::datalink
