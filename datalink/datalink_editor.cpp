#include "datalink/datalink_editor.h"

#include "dataaccess/errors.h"
#include "datalink/connection_test.h"
#include "datalink/odbc_data_sources.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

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

constexpr int kAllPage = 3;
// Marks a provider item that is not one of AvailableProviders: the file's own.
constexpr int kFromFileRole = Qt::UserRole + 1;

QString CannotConnectNote(const QString& provider)
{
    return QStringLiteral("此程序无法通过提供程序“%1”连接：它只能使用 SQL Server 提供程序和 "
                          "Microsoft OLE DB Provider for ODBC Drivers。保存时会保留此提供程序，以及您未更改的所有属性。")
        .arg(provider);
}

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

    tester_ = new ConnectionTester(probe_, this);
    connect(tester_, &ConnectionTester::succeeded, this, &DataLinkEditor::TestSucceeded);
    connect(tester_, &ConnectionTester::failed, this, &DataLinkEditor::TestFailed);
    lister_ = new ConnectionTester(probe_, this);
    connect(lister_, &ConnectionTester::succeeded, this, &DataLinkEditor::CatalogsListed);
    connect(lister_, &ConnectionTester::failed, this, [this](const QString& message) {
        catalogsListing_.clear();
        prompts_->Error(this, TestFailureText(message));
    });

    tabPages_ = new QTabWidget(this);
    tabPages_->setObjectName(QStringLiteral("tabPages"));
    tabPages_->addTab(BuildProviderPage(), QStringLiteral("提供程序"));
    tabPages_->addTab(BuildConnectionPage(), QStringLiteral("连接"));
    tabPages_->addTab(BuildAdvancedPage(), QStringLiteral("高级"));
    tabPages_->addTab(BuildAllPage(), QStringLiteral("全部"));

    btnOK_ = new QPushButton(QStringLiteral("确定"), this);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton(QStringLiteral("取消"), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabPages_);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    connect(btnOK_, &QPushButton::clicked, this, &DataLinkEditor::accept);
    connect(btnCancel_, &QPushButton::clicked, this, &DataLinkEditor::reject);
    connect(tabPages_, &QTabWidget::currentChanged, this, &DataLinkEditor::PageChanged);
    // The outcome of a test still running would come to a closed dialog.
    connect(this, &QDialog::finished, this, &DataLinkEditor::CancelTest);
    connect(this, &QDialog::finished, this, [this] {
        lister_->Abandon();
        catalogsListing_.clear();
        catalogsPopupWanted_ = false;
    });

    try {
        loaded_ = LoadDataLink(path_);
        properties_ = loaded_.link.properties;
        ShowLink(loaded_.link);
    } catch (const orvandel::DataAccessError& e) {
        loadError_ = e.message();
        ShowLink(DataLink{});
        QTimer::singleShot(0, this, &DataLinkEditor::ReportLoadError);
    }
    // Opens on the connection page, as the Windows dialog does for a data link.
    tabPages_->setCurrentIndex(1);
}

DataLinkEditor::~DataLinkEditor() = default;

QWidget* DataLinkEditor::BuildProviderPage()
{
    auto* page = new QWidget(this);
    lstProviders_ = new QListWidget(page);
    lstProviders_->setObjectName(QStringLiteral("lstProviders"));
    for (const ProviderChoice& p : AvailableProviders()) {
        auto* item = new QListWidgetItem(p.description, lstProviders_);
        item->setData(Qt::UserRole, p.name);
        item->setToolTip(p.name);
    }
    lblProviderNote_ = new QLabel(page);
    lblProviderNote_->setObjectName(QStringLiteral("lblProviderNote"));
    lblProviderNote_->setWordWrap(true);
    lblProviderNote_->setVisible(false);
    auto* next = new QPushButton(QStringLiteral("下一步(&N) >>"), page);
    next->setObjectName(QStringLiteral("btnNext"));

    auto* label = new QLabel(QStringLiteral("选择您希望连接的数据(&S):"), page);
    label->setBuddy(lstProviders_);
    auto* nextRow = new QHBoxLayout;
    nextRow->addStretch();
    nextRow->addWidget(next);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(label);
    layout->addWidget(lstProviders_);
    layout->addWidget(lblProviderNote_);
    layout->addLayout(nextRow);

    connect(lstProviders_, &QListWidget::currentRowChanged, this, &DataLinkEditor::ProviderChanged);
    connect(next, &QPushButton::clicked, this, [this] { tabPages_->setCurrentIndex(1); });
    return page;
}

QWidget* DataLinkEditor::BuildConnectionPage()
{
    auto* page = new QWidget(this);
    lblConnectionNote_ = new QLabel(page);
    lblConnectionNote_->setObjectName(QStringLiteral("lblConnectionNote"));
    lblConnectionNote_->setWordWrap(true);
    lblConnectionNote_->setVisible(false);

    // 1: the server for the SQL Server providers, the data source for ODBC.
    stkSource_ = new QStackedWidget(page);
    stkSource_->setObjectName(QStringLiteral("stkSource"));
    auto* serverPage = new QWidget(stkSource_);
    edtServer_ = new QLineEdit(serverPage);
    edtServer_->setObjectName(QStringLiteral("edtServer"));
    edtServer_->setPlaceholderText(QStringLiteral("例如 dbhost、dbhost\\SQLEXPRESS 或 dbhost,1433"));
    auto* serverLabel = new QLabel(QStringLiteral("1. 输入服务器名称(&E):"), serverPage);
    serverLabel->setBuddy(edtServer_);
    auto* serverLayout = new QVBoxLayout(serverPage);
    serverLayout->setContentsMargins(0, 0, 0, 0);
    serverLayout->addWidget(new QLabel(QStringLiteral("指定下列设置以连接到 SQL Server 数据:"), serverPage));
    serverLayout->addWidget(serverLabel);
    serverLayout->addWidget(edtServer_);

    auto* odbcPage = new QWidget(stkSource_);
    rbDataSourceName_ = new QRadioButton(QStringLiteral("使用数据源名称(&D)"), odbcPage);
    rbDataSourceName_->setObjectName(QStringLiteral("rbDataSourceName"));
    cmbDataSource_ = new QComboBox(odbcPage);
    cmbDataSource_->setObjectName(QStringLiteral("cmbDataSource"));
    cmbDataSource_->setEditable(true);
    cmbDataSource_->setInsertPolicy(QComboBox::NoInsert);
    btnRefresh_ = new QPushButton(QStringLiteral("刷新(&R)"), odbcPage);
    btnRefresh_->setObjectName(QStringLiteral("btnRefresh"));
    rbConnectionString_ = new QRadioButton(QStringLiteral("使用连接字符串(&G)"), odbcPage);
    rbConnectionString_->setObjectName(QStringLiteral("rbConnectionString"));
    edtConnectionString_ = new QLineEdit(odbcPage);
    edtConnectionString_->setObjectName(QStringLiteral("edtConnectionString"));
    edtConnectionString_->setPlaceholderText(QStringLiteral("例如 DSN=名称;DATABASE=数据库"));
    auto* sourceGroup = new QButtonGroup(odbcPage);
    sourceGroup->addButton(rbDataSourceName_);
    sourceGroup->addButton(rbConnectionString_);
    auto* dsnRow = new QHBoxLayout;
    dsnRow->setContentsMargins(24, 0, 0, 0);
    dsnRow->addWidget(cmbDataSource_, 1);
    dsnRow->addWidget(btnRefresh_);
    auto* csRow = new QHBoxLayout;
    csRow->setContentsMargins(24, 0, 0, 0);
    csRow->addWidget(edtConnectionString_);
    auto* odbcLayout = new QVBoxLayout(odbcPage);
    odbcLayout->setContentsMargins(0, 0, 0, 0);
    odbcLayout->addWidget(new QLabel(QStringLiteral("指定下列设置以连接到 ODBC 数据:"), odbcPage));
    odbcLayout->addWidget(new QLabel(QStringLiteral("1. 指定数据源:"), odbcPage));
    odbcLayout->addWidget(rbDataSourceName_);
    odbcLayout->addLayout(dsnRow);
    odbcLayout->addWidget(rbConnectionString_);
    odbcLayout->addLayout(csRow);
    odbcLayout->addStretch();
    stkSource_->addWidget(serverPage);
    stkSource_->addWidget(odbcPage);

    rbIntegrated_ = new QRadioButton(QStringLiteral("使用集成安全设置(&W)"), page);
    rbIntegrated_->setObjectName(QStringLiteral("rbIntegrated"));
    rbSqlLogin_ = new QRadioButton(QStringLiteral("使用指定的用户名称和密码(&U):"), page);
    rbSqlLogin_->setObjectName(QStringLiteral("rbSqlLogin"));
    auto* logOnGroup = new QButtonGroup(page);
    logOnGroup->addButton(rbIntegrated_);
    logOnGroup->addButton(rbSqlLogin_);

    edtUserName_ = new QLineEdit(page);
    edtUserName_->setObjectName(QStringLiteral("edtUserName"));
    edtPassword_ = new QLineEdit(page);
    edtPassword_->setObjectName(QStringLiteral("edtPassword"));
    edtPassword_->setEchoMode(QLineEdit::Password);
    chkBlankPassword_ = new QCheckBox(QStringLiteral("空白密码(&B)"), page);
    chkBlankPassword_->setObjectName(QStringLiteral("chkBlankPassword"));
    chkAllowSaving_ = new QCheckBox(QStringLiteral("允许保存密码(&S)"), page);
    chkAllowSaving_->setObjectName(QStringLiteral("chkAllowSaving"));

    cmbCatalog_ = new CatalogComboBox(page);
    cmbCatalog_->setObjectName(QStringLiteral("cmbCatalog"));
    cmbCatalog_->setEditable(true);
    cmbCatalog_->setInsertPolicy(QComboBox::NoInsert);

    btnTest_ = new QPushButton(QStringLiteral("测试连接(&T)"), page);
    btnTest_->setObjectName(QStringLiteral("btnTest"));
    pnlTestRunning_ = new QWidget(page);
    pnlTestRunning_->setObjectName(QStringLiteral("pnlTestRunning"));
    auto* running = new QLabel(QStringLiteral("正在测试连接…"), pnlTestRunning_);
    running->setObjectName(QStringLiteral("lblTestRunning"));
    prgTest_ = new QProgressBar(pnlTestRunning_);
    prgTest_->setObjectName(QStringLiteral("prgTest"));
    prgTest_->setRange(0, 0); // busy: a login tells nothing of how far it is
    prgTest_->setTextVisible(false);
    btnCancelTest_ = new QPushButton(QStringLiteral("取消"), pnlTestRunning_);
    btnCancelTest_->setObjectName(QStringLiteral("btnCancelTest"));
    auto* runningLayout = new QHBoxLayout(pnlTestRunning_);
    runningLayout->setContentsMargins(0, 0, 0, 0);
    runningLayout->addWidget(running);
    runningLayout->addWidget(prgTest_, 1);
    runningLayout->addWidget(btnCancelTest_);
    pnlTestRunning_->setVisible(false);

    auto* credentials = new QFormLayout;
    auto* userLabel = new QLabel(QStringLiteral("用户名称(&N):"), page);
    userLabel->setBuddy(edtUserName_);
    auto* passwordLabel = new QLabel(QStringLiteral("密码(&P):"), page);
    passwordLabel->setBuddy(edtPassword_);
    credentials->addRow(userLabel, edtUserName_);
    credentials->addRow(passwordLabel, edtPassword_);
    auto* passwordOptions = new QHBoxLayout;
    passwordOptions->addWidget(chkBlankPassword_);
    passwordOptions->addWidget(chkAllowSaving_);
    passwordOptions->addStretch();
    credentials->addRow(QString(), passwordOptions);
    credentials->setContentsMargins(24, 0, 0, 0);

    auto* catalogLabel = new QLabel(QStringLiteral("3. 在服务器上选择数据库(&D):"), page);
    catalogLabel->setObjectName(QStringLiteral("lblCatalog"));
    catalogLabel->setBuddy(cmbCatalog_);

    auto* testRow = new QHBoxLayout;
    testRow->addWidget(pnlTestRunning_, 1);
    testRow->addStretch();
    testRow->addWidget(btnTest_);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lblConnectionNote_);
    layout->addWidget(stkSource_);
    layout->addWidget(new QLabel(QStringLiteral("2. 输入登录服务器的信息:"), page));
    layout->addWidget(rbIntegrated_);
    layout->addWidget(rbSqlLogin_);
    layout->addLayout(credentials);
    layout->addWidget(catalogLabel);
    layout->addWidget(cmbCatalog_);
    layout->addStretch();
    layout->addLayout(testRow);

    connect(rbIntegrated_, &QRadioButton::toggled, this, &DataLinkEditor::UpdateEnabled);
    connect(rbDataSourceName_, &QRadioButton::toggled, this, &DataLinkEditor::UpdateEnabled);
    connect(chkBlankPassword_, &QCheckBox::toggled, this, &DataLinkEditor::UpdateEnabled);
    connect(btnRefresh_, &QPushButton::clicked, this, &DataLinkEditor::RefreshDataSources);
    connect(btnTest_, &QPushButton::clicked, this, &DataLinkEditor::TestConnection);
    connect(btnCancelTest_, &QPushButton::clicked, this, &DataLinkEditor::CancelTest);
    connect(cmbCatalog_, &CatalogComboBox::popupRequested, this, &DataLinkEditor::ListCatalogs);
    return page;
}

QWidget* DataLinkEditor::BuildAdvancedPage()
{
    auto* page = new QWidget(this);
    edtConnectTimeout_ = new QLineEdit(page);
    edtConnectTimeout_->setObjectName(QStringLiteral("edtConnectTimeout"));
    edtConnectTimeout_->setValidator(new QIntValidator(0, 2147483, edtConnectTimeout_));
    edtConnectTimeout_->setPlaceholderText(QStringLiteral("15"));
    edtApplicationName_ = new QLineEdit(page);
    edtApplicationName_->setObjectName(QStringLiteral("edtApplicationName"));
    cmbEncrypt_ = new QComboBox(page);
    cmbEncrypt_->setObjectName(QStringLiteral("cmbEncrypt"));
    cmbEncrypt_->addItem(QStringLiteral("否"), static_cast<int>(Encryption::No));
    cmbEncrypt_->addItem(QStringLiteral("是"), static_cast<int>(Encryption::Yes));
    cmbEncrypt_->addItem(QStringLiteral("严格"), static_cast<int>(Encryption::Strict));
    chkTrustServerCertificate_ = new QCheckBox(QStringLiteral("信任服务器证书(&T)"), page);
    chkTrustServerCertificate_->setObjectName(QStringLiteral("chkTrustServerCertificate"));

    auto* other = new QGroupBox(QStringLiteral("其他"), page);
    auto* otherForm = new QFormLayout(other);
    auto* timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(edtConnectTimeout_);
    timeoutRow->addWidget(new QLabel(QStringLiteral("秒"), other));
    timeoutRow->addStretch();
    auto* timeoutLabel = new QLabel(QStringLiteral("连接超时(&C):"), other);
    timeoutLabel->setBuddy(edtConnectTimeout_);
    otherForm->addRow(timeoutLabel, timeoutRow);
    auto* appLabel = new QLabel(QStringLiteral("应用程序名称(&A):"), other);
    appLabel->setBuddy(edtApplicationName_);
    otherForm->addRow(appLabel, edtApplicationName_);

    auto* security = new QGroupBox(QStringLiteral("加密"), page);
    security->setObjectName(QStringLiteral("grpEncryption"));
    auto* securityForm = new QFormLayout(security);
    auto* encryptLabel = new QLabel(QStringLiteral("加密数据(&E):"), security);
    encryptLabel->setBuddy(cmbEncrypt_);
    securityForm->addRow(encryptLabel, cmbEncrypt_);
    // What the installed library makes of 严格, said where it is chosen.
    lblStrictNote_ = new QLabel(QStringLiteral("此程序使用的 FreeTDS 1.3 不支持 TDS 8.0：“严格”按强制加密连接，"
                                               "并且总是检查服务器证书（忽略“信任服务器证书”）。"),
                                security);
    lblStrictNote_->setObjectName(QStringLiteral("lblStrictNote"));
    lblStrictNote_->setWordWrap(true);
    lblStrictNote_->setVisible(false);
    securityForm->addRow(QString(), lblStrictNote_);
    securityForm->addRow(QString(), chkTrustServerCertificate_);
    connect(cmbEncrypt_, &QComboBox::currentIndexChanged, this, &DataLinkEditor::UpdateEnabled);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(other);
    layout->addWidget(security);
    layout->addStretch();
    return page;
}

QWidget* DataLinkEditor::BuildAllPage()
{
    auto* page = new QWidget(this);
    tblProperties_ = new QTableWidget(0, 2, page);
    tblProperties_->setObjectName(QStringLiteral("tblProperties"));
    tblProperties_->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("值")});
    tblProperties_->horizontalHeader()->setStretchLastSection(true);
    // The names are read whole ("Persist Security Info"); the values take the rest.
    tblProperties_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tblProperties_->verticalHeader()->setVisible(false);
    tblProperties_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblProperties_->setSelectionMode(QAbstractItemView::SingleSelection);
    tblProperties_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    btnEditValue_ = new QPushButton(QStringLiteral("编辑值(&E)…"), page);
    btnEditValue_->setObjectName(QStringLiteral("btnEditValue"));
    btnRemoveProperty_ = new QPushButton(QStringLiteral("删除(&R)"), page);
    btnRemoveProperty_->setObjectName(QStringLiteral("btnRemoveProperty"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnEditValue_);
    buttons->addWidget(btnRemoveProperty_);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("这些是此数据链接的初始化属性。要编辑值，请选择一个属性，然后选择“编辑值”。"),
                                 page));
    layout->addWidget(tblProperties_);
    layout->addLayout(buttons);

    connect(btnEditValue_, &QPushButton::clicked, this, &DataLinkEditor::EditSelectedValue);
    connect(tblProperties_, &QTableWidget::cellDoubleClicked, this, &DataLinkEditor::EditSelectedValue);
    connect(btnRemoveProperty_, &QPushButton::clicked, this, &DataLinkEditor::RemoveSelectedProperty);
    connect(tblProperties_, &QTableWidget::itemSelectionChanged, this, &DataLinkEditor::UpdateEnabled);
    return page;
}

DataLink DataLinkEditor::FormLink() const
{
    DataLink s = orvandel::ReadDataLink(properties_);
    if (const QListWidgetItem* item = lstProviders_->currentItem())
        s.provider = item->data(Qt::UserRole).toString();
    const bool odbc = s.Kind() == ProviderKind::Odbc;
    s.dataSource = (odbc ? cmbDataSource_->currentText() : edtServer_->text()).trimmed();
    s.odbcString = rbConnectionString_->isChecked() ? edtConnectionString_->text().trimmed() : QString();
    s.integratedSecurity = !odbc && rbIntegrated_->isChecked();
    s.user = edtUserName_->text();
    s.blankPassword = chkBlankPassword_->isChecked();
    s.password = s.blankPassword ? QString() : edtPassword_->text();
    s.persistSecurityInfo = chkAllowSaving_->isChecked();
    s.catalog = cmbCatalog_->currentText().trimmed();
    s.connectTimeout = edtConnectTimeout_->text().trimmed();
    s.applicationName = edtApplicationName_->text();
    s.encryption = static_cast<Encryption>(cmbEncrypt_->currentData().toInt());
    s.trustServerCertificate = chkTrustServerCertificate_->isChecked();
    return s;
}

void DataLinkEditor::ShowLink(const DataLink& s)
{
    {
        const QSignalBlocker block(lstProviders_);
        for (int row = lstProviders_->count() - 1; row >= 0; --row) {
            if (lstProviders_->item(row)->data(kFromFileRole).toBool())
                delete lstProviders_->takeItem(row);
        }
        int row = -1;
        for (int i = 0; i < lstProviders_->count(); ++i) {
            if (lstProviders_->item(i)->data(Qt::UserRole).toString().compare(s.provider, Qt::CaseInsensitive) == 0)
                row = i;
        }
        if (row < 0 || lstProviders_->item(row)->data(Qt::UserRole).toString() != s.provider) {
            // A provider the list lacks, or spells otherwise, is kept as the file spells it.
            const bool usable = KindOf(s.provider) != ProviderKind::Unknown;
            auto* item = new QListWidgetItem(
                usable ? s.provider : QStringLiteral("%1（此程序无法通过它连接）").arg(s.provider), lstProviders_);
            item->setData(Qt::UserRole, s.provider);
            item->setData(kFromFileRole, true);
            item->setToolTip(usable ? s.provider : CannotConnectNote(s.provider));
            row = lstProviders_->count() - 1;
        }
        lstProviders_->setCurrentRow(row);
    }
    edtServer_->setText(s.dataSource);
    cmbDataSource_->setEditText(s.dataSource);
    rbConnectionString_->setChecked(!s.odbcString.isEmpty());
    rbDataSourceName_->setChecked(s.odbcString.isEmpty());
    edtConnectionString_->setText(s.odbcString);
    rbIntegrated_->setChecked(s.integratedSecurity);
    rbSqlLogin_->setChecked(!s.integratedSecurity);
    edtUserName_->setText(s.user);
    edtPassword_->setText(s.blankPassword ? QString() : s.password);
    chkBlankPassword_->setChecked(s.blankPassword);
    chkAllowSaving_->setChecked(s.persistSecurityInfo);
    cmbCatalog_->setEditText(s.catalog);
    edtConnectTimeout_->setText(s.connectTimeout);
    edtApplicationName_->setText(s.applicationName);
    cmbEncrypt_->setCurrentIndex(cmbEncrypt_->findData(static_cast<int>(s.encryption)));
    chkTrustServerCertificate_->setChecked(s.trustServerCertificate);
    ProviderChanged();
}

void DataLinkEditor::ProviderChanged()
{
    const QListWidgetItem* item = lstProviders_->currentItem();
    const QString provider = item ? item->data(Qt::UserRole).toString() : QString();
    const ProviderKind kind = KindOf(provider);
    const bool odbc = kind == ProviderKind::Odbc;
    // Moving between the pages keeps the one Data Source the two fields stand for.
    if (odbc && stkSource_->currentIndex() == 0)
        cmbDataSource_->setEditText(edtServer_->text());
    else if (!odbc && stkSource_->currentIndex() == 1)
        edtServer_->setText(cmbDataSource_->currentText());
    stkSource_->setCurrentIndex(odbc ? 1 : 0);
    // The stack is as tall as the page it shows, not as its tallest: no gap under the server field.
    for (int i = 0; i < stkSource_->count(); ++i)
        stkSource_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                             i == stkSource_->currentIndex() ? QSizePolicy::Preferred
                                                                             : QSizePolicy::Ignored);
    stkSource_->updateGeometry();

    const QString note = kind == ProviderKind::Unknown ? CannotConnectNote(provider) : QString();
    lblProviderNote_->setText(note);
    lblProviderNote_->setVisible(!note.isEmpty());
    lblConnectionNote_->setText(note);
    lblConnectionNote_->setVisible(!note.isEmpty());
    if (auto* catalogLabel = findChild<QLabel*>(QStringLiteral("lblCatalog")))
        catalogLabel->setText(odbc ? QStringLiteral("3. 输入要使用的初始目录(&I):")
                                   : QStringLiteral("3. 在服务器上选择数据库(&D):"));
    if (odbc && !dataSourcesListed_)
        RefreshDataSources();
    UpdateEnabled();
}

void DataLinkEditor::RefreshDataSources()
{
    dataSourcesListed_ = true;
    const QString typed = cmbDataSource_->currentText();
    std::vector<OdbcDataSource> sources;
    try {
        sources = OdbcDataSources();
    } catch (const orvandel::DataAccessError& e) {
        lblConnectionNote_->setText(QStringLiteral("无法列出 ODBC 数据源: %1").arg(e.message()));
        lblConnectionNote_->setVisible(true);
    }
    cmbDataSource_->clear();
    for (const OdbcDataSource& source : sources) {
        cmbDataSource_->addItem(source.name);
        cmbDataSource_->setItemData(cmbDataSource_->count() - 1, source.driver, Qt::ToolTipRole);
    }
    cmbDataSource_->setEditText(typed);
}

void DataLinkEditor::UpdateEnabled()
{
    const QListWidgetItem* item = lstProviders_->currentItem();
    const ProviderKind kind = KindOf(item ? item->data(Qt::UserRole).toString() : QString());
    const bool odbc = kind == ProviderKind::Odbc;
    // The ODBC provider logs on with a user name and password only.
    rbIntegrated_->setVisible(!odbc);
    rbSqlLogin_->setVisible(!odbc);
    const bool sqlLogin = odbc || !rbIntegrated_->isChecked();
    edtUserName_->setEnabled(sqlLogin);
    chkBlankPassword_->setEnabled(sqlLogin);
    chkAllowSaving_->setEnabled(sqlLogin);
    edtPassword_->setEnabled(sqlLogin && !chkBlankPassword_->isChecked());
    cmbDataSource_->setEnabled(rbDataSourceName_->isChecked());
    btnRefresh_->setEnabled(rbDataSourceName_->isChecked());
    edtConnectionString_->setEnabled(rbConnectionString_->isChecked());
    // With ODBC the data source decides about encryption.
    cmbEncrypt_->setEnabled(kind == ProviderKind::SqlServer);
    const bool strict = cmbEncrypt_->currentData().toInt() == static_cast<int>(Encryption::Strict);
    lblStrictNote_->setVisible(kind == ProviderKind::SqlServer && strict);
    // Kept in the file as it is, but strict checks the certificate whatever it says.
    chkTrustServerCertificate_->setEnabled(kind == ProviderKind::SqlServer && !strict);
    btnTest_->setEnabled(kind != ProviderKind::Unknown && !tester_->Running());
    const bool selected = tblProperties_->currentRow() >= 0 && !tblProperties_->selectedItems().isEmpty();
    btnEditValue_->setEnabled(selected);
    btnRemoveProperty_->setEnabled(selected);
}

void DataLinkEditor::PageChanged(int index)
{
    if (index == kAllPage) {
        CommitForm();
        FillPropertyTable();
    }
}

void DataLinkEditor::CommitForm()
{
    properties_ = orvandel::WriteDataLink(FormLink());
}

void DataLinkEditor::FillPropertyTable()
{
    const int selected = tblProperties_->currentRow();
    const auto& items = properties_.Items();
    tblProperties_->setRowCount(static_cast<int>(items.size()));
    for (int row = 0; row < static_cast<int>(items.size()); ++row) {
        const auto& [keyword, value] = items[static_cast<std::size_t>(row)];
        // A saved password is listed, not shown.
        const QString shown =
            orvandel::IsPasswordKeyword(keyword) && !value.isEmpty() ? QString(value.size(), u'•') : value;
        tblProperties_->setItem(row, 0, new QTableWidgetItem(keyword));
        tblProperties_->setItem(row, 1, new QTableWidgetItem(shown));
    }
    if (selected >= 0 && selected < tblProperties_->rowCount())
        tblProperties_->selectRow(selected);
    else
        tblProperties_->clearSelection();
    UpdateEnabled();
}

void DataLinkEditor::EditSelectedValue()
{
    const int row = tblProperties_->currentRow();
    if (row < 0 || row >= static_cast<int>(properties_.Items().size()))
        return;
    const auto [keyword, value] = properties_.Items()[static_cast<std::size_t>(row)];

    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("dlgEditValue"));
    dialog->setWindowTitle(QStringLiteral("编辑属性值"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* name = new QLabel(QStringLiteral("属性名称: %1").arg(keyword), dialog);
    name->setObjectName(QStringLiteral("lblPropertyName"));
    auto* edit = new QLineEdit(value, dialog);
    edit->setObjectName(QStringLiteral("edtPropertyValue"));
    if (orvandel::IsPasswordKeyword(keyword))
        edit->setEchoMode(QLineEdit::Password);
    auto* valueLabel = new QLabel(QStringLiteral("属性值(&V):"), dialog);
    valueLabel->setBuddy(edit);
    auto* box = new QDialogButtonBox(dialog);
    auto* ok = box->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnValueOK"));
    ok->setDefault(true);
    box->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("btnValueCancel"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(name);
    layout->addWidget(valueLabel);
    layout->addWidget(edit);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this, keyword, edit] {
        const QString typed = edtPassword_->text();
        properties_.Set(keyword, edit->text());
        ShowProperties(orvandel::IsPasswordKeyword(keyword) ? QString() : typed);
        FillPropertyTable();
    });
    dialog->setMinimumWidth(360);
    dialog->open();
}

void DataLinkEditor::RemoveSelectedProperty()
{
    const int row = tblProperties_->currentRow();
    if (row < 0 || row >= static_cast<int>(properties_.Items().size()))
        return;
    const QString keyword = properties_.Items()[static_cast<std::size_t>(row)].first;
    const QString typed = edtPassword_->text();
    properties_.Remove(keyword);
    ShowProperties(orvandel::IsPasswordKeyword(keyword) ? QString() : typed);
    FillPropertyTable();
}

void DataLinkEditor::ShowProperties(const QString& typedPassword)
{
    DataLink s = orvandel::ReadDataLink(properties_);
    // A password typed but not to be saved is not in the properties; it stays in its field.
    if (s.password.isEmpty() && !s.blankPassword && !s.integratedSecurity)
        s.password = typedPassword;
    ShowLink(s);
}

void DataLinkEditor::ReportLoadError()
{
    prompts_->Error(this, QStringLiteral("无法读取数据链接文件:\n%1\n\n窗体显示的是默认设置。除非您在保存时确认，"
                                         "否则不会覆盖此文件。")
                              .arg(loadError_));
}

bool DataLinkEditor::TestRunning() const
{
    return tester_->Running();
}

int DataLinkEditor::TestThreads() const
{
    return tester_->Threads() + lister_->Threads();
}

bool DataLinkEditor::StopTests(int waitMilliseconds)
{
    const bool listerEnded = lister_->StopAll(waitMilliseconds);
    return tester_->StopAll(waitMilliseconds) && listerEnded;
}

void CatalogComboBox::showPopup()
{
    emit popupRequested();
    QComboBox::showPopup();
}

void DataLinkEditor::ListCatalogs()
{
    const DataLink link = FormLink();
    // Settings the test would refuse are not listed with; the user learns why from 测试连接.
    if (!ProblemForTest(link).isEmpty())
        return;
    const QString initString = InitStringForTest(link);
    if (initString == catalogsListing_)
        return; // listed, or being listed, with these settings
    catalogsListing_ = initString;
    // An empty box opens no list: it opens once the names are there.
    catalogsPopupWanted_ = cmbCatalog_->count() == 0;
    lister_->Start(initString);
}

void DataLinkEditor::CatalogsListed(const QStringList& databases)
{
    ShowCatalogs(databases);
    const bool wanted = std::exchange(catalogsPopupWanted_, false);
    if (wanted && isVisible() && tabPages_->currentIndex() == 1 && !databases.isEmpty())
        cmbCatalog_->showPopup();
}

void DataLinkEditor::ShowCatalogs(const QStringList& databases)
{
    const QString typed = cmbCatalog_->currentText();
    cmbCatalog_->clear();
    cmbCatalog_->addItems(databases);
    cmbCatalog_->setEditText(typed);
}

void DataLinkEditor::TestConnection()
{
    if (tester_->Running())
        return;
    const DataLink link = FormLink();
    if (const QString problem = ProblemForTest(link); !problem.isEmpty()) {
        prompts_->Error(this, problem);
        return;
    }
    tester_->Start(InitStringForTest(link));
    ShowTestRunning(true);
}

void DataLinkEditor::CancelTest()
{
    tester_->Abandon();
    ShowTestRunning(false);
}

void DataLinkEditor::ShowTestRunning(bool running)
{
    pnlTestRunning_->setVisible(running);
    if (running)
        btnCancelTest_->setFocus();
    UpdateEnabled();
}

void DataLinkEditor::TestSucceeded(const QStringList& databases)
{
    ShowTestRunning(false);
    ShowCatalogs(databases);
    prompts_->Information(this, QStringLiteral("测试连接成功。"));
}

void DataLinkEditor::TestFailed(const QString& message)
{
    ShowTestRunning(false);
    prompts_->Error(this, TestFailureText(message));
}

void DataLinkEditor::accept()
{
    if (!loadError_.isEmpty()
        && !prompts_->Confirm(this, QStringLiteral("数据链接文件无法读取:\n%1\n\n要用当前设置替换它吗？"
                                                   "文件原有的内容将会丢失。")
                                        .arg(loadError_)))
        return;
    if (const QString problem = ProblemForSave(FormLink()); !problem.isEmpty()) {
        prompts_->Error(this, QStringLiteral("无法保存数据链接文件:\n%1").arg(problem));
        return;
    }
    CommitForm();
    try {
        SaveDataLink(path_, properties_, loaded_);
    } catch (const orvandel::DataAccessError& e) {
        prompts_->Error(this, QStringLiteral("无法保存数据链接文件:\n%1").arg(e.message()));
        return;
    }
    QDialog::accept();
}

} // namespace orvandel::datalink
