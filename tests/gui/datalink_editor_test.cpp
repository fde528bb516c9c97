#include "commands/outcome.h"
#include "dataaccess/odbc_target.h"
#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"
#include "datalink/datalink_editor.h"
#include "datalink/datalink_settings.h"
#include "tests/gui/editor_driver.h"
#include "tests/gui/fake_prompts.h"
#include "tests/support/qt_printers.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <tuple>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace orvandel;
using namespace orvandel::datalink;
using ::testing::HasSubstr;
using orvandel::testing::Click;
using orvandel::testing::GoToPage;
using orvandel::testing::SelectProvider;
using orvandel::testing::WaitUntilTestEnds;
using orvandel::testing::WaitUntilTestThreadsEnd;
#define S QStringLiteral

struct Probed {
    // Written on the editor's worker thread, read by the test once the outcome has arrived.
    std::mutex mutex;
    QStringList initStrings;
    QStringList names{S("master"), S("model"), S("销售")};
    QString failure; // non-empty: the server refuses with this message
    // The first `held` calls wait until the test releases them, as a silent server keeps a login waiting.
    int held = 0;
    // A held call a stop ends, as db-lib's login; false: one no stop reaches, as an ODBC login.
    bool stoppable = true;
    std::atomic<int> stops{0};
    std::atomic<int> calls{0};
    std::atomic<int> returned{0};
    std::counting_semaphore<64> release{0};

    QStringList Tried()
    {
        std::lock_guard lock(mutex);
        return initStrings;
    }
};

class FakeProbe final : public DatabaseProbe {
public:
    explicit FakeProbe(Probed* log) : log_(log) {}
    QStringList ListDatabases(const QString& initString, ProbeStop& stop) override
    {
        const int call = ++log_->calls;
        {
            std::lock_guard lock(log_->mutex);
            log_->initStrings << initString;
        }
        if (log_->stoppable)
            stop.SetStopper([this] {
                ++log_->stops;
                log_->release.release();
            });
        // Bounded, so that a test failing half-way never leaves a thread the editor waits for.
        if (call <= log_->held)
            log_->release.try_acquire_for(std::chrono::seconds(60));
        stop.SetStopper({});
        ++log_->returned;
        if (stop.Stopped() && log_->stoppable) {
            FailureKind kind;
            kind.login = kind.beforeSending = true;
            kind.ending = Ending::Cancelled;
            throw DataAccessError(S("The login was cancelled."), {}, kind);
        }
        if (!log_->failure.isEmpty()) {
            // As the data layer reports a refused login, and the listing words it.
            FailureKind kind;
            kind.login = kind.beforeSending = true;
            kind.integratedSecurity = ResolveConnectionString(initString).integratedSecurity;
            Worded([&] { throw DataAccessError(log_->failure, {}, kind); });
        }
        return log_->names;
    }

private:
    Probed* log_;
};

// Lets every held call go at the end of a test, also one that failed half-way,
// so that the editor's destructor does not wait for ever.
struct ReleaseHeld {
    Probed& probed;
    ~ReleaseHeld() { probed.release.release(64); }
};

// A file as the Windows data link editor writes it, built here byte by byte
// rather than with the encoder under test.
QByteArray WindowsFile(const QString& initString)
{
    const QString text = S("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n") + initString + S("\r\n");
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString InitStringIn(const QString& path)
{
    return DecodeDataLinkFile(ReadAll(path), path);
}

class Editor : public ::testing::Test {
protected:
    std::unique_ptr<DataLinkEditor> Open()
    {
        auto editor = std::make_unique<DataLinkEditor>(path_, std::make_unique<FakeProbe>(&probed_),
                                                       std::make_unique<FakePrompts>(&prompted_));
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        QCoreApplication::processEvents();
        return editor;
    }
    template <typename T>
    static T* Child(DataLinkEditor& e, const char* name)
    {
        return orvandel::testing::Child<T>(e, name);
    }
    static void Fill(DataLinkEditor& e, const DataLink& s)
    {
        SelectProvider(e, s.provider);
        GoToPage(e, S("连接"));
        Child<QLineEdit>(e, "edtServer")->setText(s.dataSource);
        if (s.integratedSecurity)
            Child<QRadioButton>(e, "rbIntegrated")->click();
        else
            Child<QRadioButton>(e, "rbSqlLogin")->click();
        if (!s.integratedSecurity) {
            Child<QLineEdit>(e, "edtUserName")->setText(s.user);
            Child<QCheckBox>(e, "chkBlankPassword")->setChecked(s.blankPassword);
            if (!s.blankPassword)
                Child<QLineEdit>(e, "edtPassword")->setText(s.password);
            Child<QCheckBox>(e, "chkAllowSaving")->setChecked(s.persistSecurityInfo);
        }
        Child<QComboBox>(e, "cmbCatalog")->setEditText(s.catalog);
    }
    static void ClickOk(DataLinkEditor& e) { Child<QPushButton>(e, "btnOK")->click(); }
    // Clicks 测试连接 on the connection page and waits for the outcome.
    static void TestAndWait(DataLinkEditor& e)
    {
        GoToPage(e, S("连接"));
        Click(e, "btnTest");
        EXPECT_TRUE(WaitUntilTestEnds(e));
    }

    QTemporaryDir dir_;
    QString path_ = dir_.filePath(S("MSSQL.udl"));
    Prompted prompted_;
    Probed probed_;
};

// The fields of the pages, as the form shows a data link.
auto Shown(const DataLink& l)
{
    return std::make_tuple(l.provider, l.dataSource, l.integratedSecurity, l.user, l.password, l.blankPassword,
                           l.persistSecurityInfo, l.catalog, l.odbcString, l.connectTimeout, l.applicationName,
                           static_cast<int>(l.encryption), l.trustServerCertificate);
}

TEST_F(Editor, ZeroByteFileOpensWithTheDefaults)
{
    WriteAll(path_, QByteArray());
    auto e = Open();
    EXPECT_EQ(Shown(e->FormLink()), Shown(DataLink{}));
    EXPECT_TRUE(prompted_.errors.isEmpty());
    EXPECT_FALSE(Child<QCheckBox>(*e, "chkAllowSaving")->isChecked());
}

struct RoundTrip {
    const char* name;
    DataLink entered;
    DataLink reloaded; // what the form shows when the saved file is opened again
};

DataLink Make(QString provider, QString server, bool integrated, QString user, QString password, bool blank,
              bool allow, QString catalog)
{
    DataLink s;
    s.provider = std::move(provider);
    s.dataSource = std::move(server);
    s.integratedSecurity = integrated;
    s.user = std::move(user);
    s.password = std::move(password);
    s.blankPassword = blank;
    s.persistSecurityInfo = allow;
    s.catalog = std::move(catalog);
    return s;
}

class FieldsRoundTrip : public Editor, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(FieldsRoundTrip, ThroughSaveAndLoad)
{
    WriteAll(path_, QByteArray());
    {
        auto e = Open();
        Fill(*e, GetParam().entered);
        ClickOk(*e);
        EXPECT_EQ(e->result(), QDialog::Accepted);
        EXPECT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    }
    auto again = Open();
    EXPECT_EQ(Shown(again->FormLink()), Shown(GetParam().reloaded));
}

const RoundTrip kRoundTrips[] = {
    {"SqlLoginPasswordSaved", Make(S("SQLOLEDB.1"), S("dbhost"), false, S("sa"), S("s3cret;\"x'"), false, true, S("master")),
     Make(S("SQLOLEDB.1"), S("dbhost"), false, S("sa"), S("s3cret;\"x'"), false, true, S("master"))},
    {"SqlLoginPasswordNotSaved", Make(S("SQLNCLI11.1"), S("dbhost\\SQLEXPRESS"), false, S("backup"), S("pw"), false, false, S("")),
     Make(S("SQLNCLI11.1"), S("dbhost\\SQLEXPRESS"), false, S("backup"), S(""), false, false, S(""))},
    {"BlankPasswordSaved", Make(S("MSOLEDBSQL.1"), S("10.0.0.5,1500"), false, S("sa"), S(""), true, true, S("model")),
     Make(S("MSOLEDBSQL.1"), S("10.0.0.5,1500"), false, S("sa"), S(""), true, true, S("model"))},
    {"Integrated", Make(S("MSOLEDBSQL19.1"), S("."), true, S(""), S(""), false, false, S("销售")),
     Make(S("MSOLEDBSQL19.1"), S("."), true, S(""), S(""), false, false, S("销售"))},
    {"OtherProviders", Make(S("SQLNCLI10.1"), S("(local)"), false, S("用户"), S("密码 "), false, true, S(" leading")),
     Make(S("SQLNCLI10.1"), S("(local)"), false, S("用户"), S("密码 "), false, true, S("leading"))},
    {"SqlNcli", Make(S("SQLNCLI.1"), S("tcp:db"), false, S("u"), S("p"), false, true, S("")),
     Make(S("SQLNCLI.1"), S("tcp:db"), false, S("u"), S("p"), false, true, S(""))},
};

INSTANTIATE_TEST_SUITE_P(Settings, FieldsRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editor, NewFileIsWrittenAsTheWindowsEditorWritesIt)
{
    WriteAll(path_, QByteArray());
    auto e = Open();
    Fill(*e, Make(S("SQLOLEDB.1"), S("dbhost"), false, S("sa"), S("secret"), false, true, S("master")));
    ClickOk(*e);
    EXPECT_EQ(InitStringIn(path_), S("Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;"
                                     "Initial Catalog=master;Data Source=dbhost"));
}

const QString kWindowsFull = S(
    "Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;Initial Catalog=master;"
    "Data Source=dbhost;Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;Workstation ID=PC01;"
    "Use Encryption for Data=False;Tag with column collation when possible=False");

TEST_F(Editor, WindowsFileSavedUnchangedIsTheSameBytes)
{
    const QByteArray windows = EncodeDataLinkFile(kWindowsFull);
    WriteAll(path_, windows);
    auto e = Open();
    ClickOk(*e);
    EXPECT_EQ(ReadAll(path_).toHex(), windows.toHex());
}

TEST_F(Editor, WindowsFileKeepsItsUnknownKeywordsInPlace)
{
    WriteAll(path_, EncodeDataLinkFile(kWindowsFull));
    auto e = Open();
    Child<QLineEdit>(*e, "edtServer")->setText(S("newhost"));
    Child<QComboBox>(*e, "cmbCatalog")->setEditText(S(""));
    ClickOk(*e);
    EXPECT_EQ(InitStringIn(path_),
              S("Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;"
                "Data Source=newhost;Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
                "Workstation ID=PC01;Use Encryption for Data=False;Tag with column collation when possible=False"));
}

TEST_F(Editor, ProviderTheListLacksIsKeptAsWritten)
{
    WriteAll(path_, EncodeDataLinkFile(S("Provider=SQLOLEDB;Data Source=a;Integrated Security=SSPI")));
    auto e = Open();
    EXPECT_EQ(e->FormLink().provider, S("SQLOLEDB"));
    EXPECT_FALSE(Child<QLabel>(*e, "lblProviderNote")->isVisibleTo(e.get())); // the layer connects through it
    Child<QLineEdit>(*e, "edtServer")->setText(S("b"));
    ClickOk(*e);
    EXPECT_EQ(InitStringIn(path_), S("Provider=SQLOLEDB;Data Source=b;Integrated Security=SSPI"));
}

TEST_F(Editor, PasswordIsWrittenOnlyWhenSavingIsAllowed)
{
    WriteAll(path_, QByteArray());
    {
        auto e = Open();
        Fill(*e, Make(S("SQLOLEDB.1"), S("dbhost"), false, S("sa"), S("TopSecret42"), false, false, S("")));
        ClickOk(*e);
    }
    const QByteArray withheld = ReadAll(path_);
    const QString secret = S("TopSecret42");
    EXPECT_FALSE(withheld.contains(QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)));
    EXPECT_FALSE(withheld.contains("TopSecret42"));
    const auto props = ConnectionProperties::Parse(InitStringIn(path_));
    EXPECT_EQ(props.Value(S("Password")), std::nullopt);
    EXPECT_EQ(props.Value(S("Persist Security Info")), S("False"));

    {
        auto e = Open();
        Child<QLineEdit>(*e, "edtPassword")->setText(S("TopSecret42"));
        Child<QCheckBox>(*e, "chkAllowSaving")->setChecked(true);
        ClickOk(*e);
    }
    EXPECT_EQ(ConnectionProperties::Parse(InitStringIn(path_)).Value(S("Password")), S("TopSecret42"));
    EXPECT_EQ(QFile::permissions(path_) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(Editor, IntegratedSecurityDropsUserAndPassword)
{
    WriteAll(path_, EncodeDataLinkFile(kWindowsFull));
    auto e = Open();
    Child<QRadioButton>(*e, "rbIntegrated")->click();
    EXPECT_FALSE(Child<QLineEdit>(*e, "edtPassword")->isEnabled());
    ClickOk(*e);
    const auto props = ConnectionProperties::Parse(InitStringIn(path_));
    EXPECT_EQ(props.Value(S("Integrated Security")), S("SSPI"));
    EXPECT_EQ(props.Value(S("Password")), std::nullopt);
    EXPECT_EQ(props.Value(S("User ID")), std::nullopt);
    EXPECT_EQ(props.Value(S("Packet Size")), S("4096"));
}

struct Unreadable {
    const char* name;
    QByteArray bytes;
    const char* reason;
};

class UnreadableFile : public Editor, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableFile, IsReportedAndNotOverwrittenUnasked)
{
    WriteAll(path_, GetParam().bytes);
    auto e = Open();
    ASSERT_EQ(prompted_.errors.size(), 1);
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr(GetParam().reason));
    Child<QLineEdit>(*e, "edtServer")->setText(S("dbhost"));
    prompted_.confirmAnswer = false;
    ClickOk(*e);
    EXPECT_EQ(prompted_.confirmations.size(), 1);
    EXPECT_NE(e->result(), QDialog::Accepted);
    EXPECT_EQ(ReadAll(path_), GetParam().bytes);

    prompted_.confirmAnswer = true;
    ClickOk(*e);
    EXPECT_EQ(e->result(), QDialog::Accepted);
    EXPECT_THAT(InitStringIn(path_).toStdString(), HasSubstr("Data Source=dbhost"));
}

const Unreadable kUnreadable[] = {
    // UTF-8 is read; text in neither encoding is not.
    {"Latin1", QByteArray("[oledb]\r\n; x\r\nData Source=caf\xE9\r\n"), "nor UTF-8 text"},
    {"OddLength", QByteArray("\xFF\xFE[\0o\0l", 7), "odd length"},
    {"NoHeader", EncodeDataLinkFile(S("x")).mid(0, 2) + QByteArray("D\0a\0t\0a\0", 8), "no \"[oledb]\" header"},
    {"UnterminatedQuote", EncodeDataLinkFile(S("Provider=SQLOLEDB.1;Password=\"open")), "no closing"},
};

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFile, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editor, TestConnectionUsesTheFormAndOffersTheDatabases)
{
    WriteAll(path_, QByteArray());
    auto e = Open();
    Fill(*e, Make(S("SQLOLEDB.1"), S("dbhost,1500"), false, S("sa"), S("pw;1"), false, false, S("typed")));
    TestAndWait(*e);
    ASSERT_EQ(probed_.Tried().size(), 1);
    const auto tried = ConnectionProperties::Parse(probed_.Tried()[0]);
    EXPECT_EQ(tried.Value(S("Data Source")), S("dbhost,1500"));
    EXPECT_EQ(tried.Value(S("User ID")), S("sa"));
    EXPECT_EQ(tried.Value(S("Password")), S("pw;1")); // tested with, though not to be saved
    EXPECT_EQ(prompted_.information, QStringList{S("测试连接成功。")});
    auto* catalog = Child<QComboBox>(*e, "cmbCatalog");
    QStringList offered;
    for (int i = 0; i < catalog->count(); ++i)
        offered << catalog->itemText(i);
    EXPECT_EQ(offered, probed_.names);
    EXPECT_EQ(catalog->currentText(), S("typed"));
    catalog->setCurrentIndex(2);
    ClickOk(*e);
    const auto saved = ConnectionProperties::Parse(InitStringIn(path_));
    EXPECT_EQ(saved.Value(S("Initial Catalog")), S("销售"));
    EXPECT_EQ(saved.Value(S("Password")), std::nullopt);
}

TEST_F(Editor, FailedTestConnectionSaysWhatTheServerSaid)
{
    probed_.failure = S("Login failed for user 'sa'.");
    WriteAll(path_, QByteArray());
    auto e = Open();
    Fill(*e, Make(S("SQLOLEDB.1"), S("dbhost"), false, S("sa"), S("bad"), false, false, S("")));
    TestAndWait(*e);
    ASSERT_EQ(prompted_.errors.size(), 1);
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("测试连接失败"));
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("Login failed for user 'sa'."));
    EXPECT_TRUE(prompted_.information.isEmpty());
    EXPECT_EQ(Child<QComboBox>(*e, "cmbCatalog")->count(), 0);
}

TEST_F(Editor, SaveFailureIsReportedAndTheDialogStaysOpen)
{
    // A path below a regular file cannot be created, whoever runs the test.
    WriteAll(dir_.filePath(S("plain")), QByteArray("x"));
    path_ = dir_.filePath(S("plain/MSSQL.udl"));
    auto e = Open();
    Fill(*e, Make(S("SQLOLEDB.1"), S("dbhost"), false, S("sa"), S(""), false, false, S("")));
    ClickOk(*e);
    ASSERT_EQ(prompted_.errors.size(), 1);
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("plain/MSSQL.udl"));
    EXPECT_NE(e->result(), QDialog::Accepted);
}

// Files in the Windows editor's own words: an empty value is written as "".
const QString kNativeClientIntegrated =
    S("Provider=SQLNCLI11.1;Integrated Security=SSPI;Persist Security Info=False;User ID=\"\";"
      "Initial Catalog=master;Data Source=dbhost;Initial File Name=\"\";Server SPN=\"\"");
const QString kDriver19 =
    S("Provider=MSOLEDBSQL19.1;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog=\"\";"
      "Data Source=dbhost,1433;Use Encryption for Data=Mandatory;Trust Server Certificate=True;"
      "Initial File Name=\"\";Server SPN=\"\";Authentication=\"\";Access Token=\"\";Connect Timeout=30;"
      "Application Name=Orvandel");
const QString kOdbc = S("Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Data Source=DsnAlpha;"
                        "Extended Properties=\"DSN=DsnAlpha;UID=sa;APP=x\"");
const QString kUnknownProvider =
    S("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=C:\\data\\sales.accdb;Persist Security Info=False");

struct WindowsFileCase {
    const char* name;
    QString initString;
};
const WindowsFileCase kWindowsFiles[] = {
    {"OleDbSqlLogin", kWindowsFull},
    {"NativeClientIntegrated", kNativeClientIntegrated},
    {"Driver19", kDriver19},
    {"Odbc", kOdbc},
    {"UnknownProvider", kUnknownProvider},
};

// What a user does on one page and then undoes, as someone who looks around does.
struct PageVisit {
    const char* name;
    void (*visit)(DataLinkEditor&);
};

void TypeAndUndo(QWidget* field)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, S("9"));
    QTest::keyClick(field, Qt::Key_Backspace);
}

void ToggleTwice(QAbstractButton* button)
{
    if (!button->isEnabled())
        return;
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
}

const PageVisit kPageVisits[] = {
    {"Provider",
     [](DataLinkEditor& e) {
         const QString provider = e.FormLink().provider;
         SelectProvider(e, provider == S("MSDASQL.1") ? S("SQLOLEDB.1") : S("MSDASQL.1"));
         SelectProvider(e, provider);
     }},
    {"Connection",
     [](DataLinkEditor& e) {
         GoToPage(e, S("连接"));
         auto* source = orvandel::testing::Child<QStackedWidget>(e, "stkSource");
         TypeAndUndo(source->currentIndex() == 0
                         ? static_cast<QWidget*>(orvandel::testing::Child<QLineEdit>(e, "edtServer"))
                         : orvandel::testing::Child<QComboBox>(e, "cmbDataSource")->lineEdit());
         TypeAndUndo(orvandel::testing::Child<QComboBox>(e, "cmbCatalog")->lineEdit());
         ToggleTwice(orvandel::testing::Child<QCheckBox>(e, "chkBlankPassword"));
         ToggleTwice(orvandel::testing::Child<QCheckBox>(e, "chkAllowSaving"));
     }},
    {"Advanced",
     [](DataLinkEditor& e) {
         GoToPage(e, S("高级"));
         TypeAndUndo(orvandel::testing::Child<QLineEdit>(e, "edtConnectTimeout"));
         TypeAndUndo(orvandel::testing::Child<QLineEdit>(e, "edtApplicationName"));
         ToggleTwice(orvandel::testing::Child<QCheckBox>(e, "chkTrustServerCertificate"));
         auto* encrypt = orvandel::testing::Child<QComboBox>(e, "cmbEncrypt");
         const int was = encrypt->currentIndex();
         encrypt->setCurrentIndex((was + 1) % encrypt->count());
         encrypt->setCurrentIndex(was);
     }},
    {"All",
     [](DataLinkEditor& e) {
         GoToPage(e, S("全部"));
         auto* table = orvandel::testing::Child<QTableWidget>(e, "tblProperties");
         for (const int row : {0, table->rowCount() - 1}) {
             table->selectRow(row);
             Click(e, "btnEditValue");
             auto* dialog = e.findChild<QDialog*>(S("dlgEditValue"));
             ASSERT_NE(dialog, nullptr);
             Click(*dialog, "btnValueOK");
             QCoreApplication::processEvents();
         }
     }},
};

void PrintTo(const WindowsFileCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const PageVisit& v, std::ostream* os) { *os << v.name; }

class WindowsFileRoundTrip : public Editor,
                             public ::testing::WithParamInterface<std::tuple<WindowsFileCase, PageVisit>> {};

TEST_P(WindowsFileRoundTrip, OkLeavesItByteForByte)
{
    const auto& [file, page] = GetParam();
    const QByteArray windows = WindowsFile(file.initString);
    WriteAll(path_, windows);
    auto e = Open();
    ASSERT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    page.visit(*e);
    ClickOk(*e);
    EXPECT_EQ(e->result(), QDialog::Accepted);
    EXPECT_EQ(InitStringIn(path_), file.initString);
    EXPECT_EQ(ReadAll(path_).toHex(), windows.toHex());
    // The same bytes, and still the saving rule: every file written is the owner's only.
    EXPECT_EQ(QFile::permissions(path_) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                           | QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

INSTANTIATE_TEST_SUITE_P(PagesAndFiles, WindowsFileRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kWindowsFiles), ::testing::ValuesIn(kPageVisits)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST_F(Editor, ChangingOneFieldOfAWindowsFileKeepsEveryOtherProperty)
{
    WriteAll(path_, WindowsFile(kNativeClientIntegrated));
    auto e = Open();
    GoToPage(*e, S("连接"));
    Child<QComboBox>(*e, "cmbCatalog")->setEditText(S("Sales"));
    ClickOk(*e);
    auto expected = ConnectionProperties::Parse(kNativeClientIntegrated);
    expected.Set(S("Initial Catalog"), S("Sales"));
    EXPECT_EQ(ConnectionProperties::Parse(InitStringIn(path_)).Items(), expected.Items());
}

// Values that are no flags: each field shows its default, and the file keeps
// the value until the user sets that very field.
const QString kUnreadableFlags =
    S("Provider=SQLOLEDB.1;Persist Security Info=perhaps;User ID=sa;Data Source=dbhost;"
      "Use Encryption for Data=maybe;Trust Server Certificate=maybe");

struct UnreadableFlagCase {
    const char* name;
    void (*change)(DataLinkEditor&);
    QString saved;
};

const UnreadableFlagCase kUnreadableFlagCases[] = {
    {"AnotherFieldChanged",
     [](DataLinkEditor& e) {
         GoToPage(e, S("连接"));
         orvandel::testing::Child<QLineEdit>(e, "edtUserName")->setText(S("backup"));
     },
     S("Provider=SQLOLEDB.1;Persist Security Info=perhaps;User ID=backup;Data Source=dbhost;"
       "Use Encryption for Data=maybe;Trust Server Certificate=maybe")},
    {"TheirOwnFieldsSet",
     [](DataLinkEditor& e) {
         GoToPage(e, S("连接"));
         orvandel::testing::Child<QCheckBox>(e, "chkAllowSaving")->setChecked(true);
         GoToPage(e, S("高级"));
         orvandel::testing::Child<QCheckBox>(e, "chkTrustServerCertificate")->setChecked(true);
         auto* encrypt = orvandel::testing::Child<QComboBox>(e, "cmbEncrypt");
         encrypt->setCurrentIndex(encrypt->findData(static_cast<int>(Encryption::Yes)));
     },
     S("Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Data Source=dbhost;"
       "Use Encryption for Data=True;Trust Server Certificate=True;Password=\"\"")},
};

class UnreadableFlags : public Editor, public ::testing::WithParamInterface<UnreadableFlagCase> {};

TEST_P(UnreadableFlags, ShowTheDefaultAndStayUntilTheirFieldIsSet)
{
    WriteAll(path_, WindowsFile(kUnreadableFlags));
    auto e = Open();
    ASSERT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    GoToPage(*e, S("连接"));
    EXPECT_FALSE(Child<QCheckBox>(*e, "chkAllowSaving")->isChecked());
    GoToPage(*e, S("高级"));
    EXPECT_EQ(Child<QComboBox>(*e, "cmbEncrypt")->currentData().toInt(), static_cast<int>(Encryption::No));
    EXPECT_FALSE(Child<QCheckBox>(*e, "chkTrustServerCertificate")->isChecked());
    GetParam().change(*e);
    ClickOk(*e);
    ASSERT_EQ(e->result(), QDialog::Accepted);
    EXPECT_EQ(InitStringIn(path_), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(Changes, UnreadableFlags, ::testing::ValuesIn(kUnreadableFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editor, ProviderPageListsWhatTheProgramConnectsThrough)
{
    WriteAll(path_, QByteArray());
    auto e = Open();
    GoToPage(*e, S("提供程序"));
    auto* list = Child<QListWidget>(*e, "lstProviders");
    QStringList names;
    QStringList descriptions;
    for (int i = 0; i < list->count(); ++i) {
        names << list->item(i)->data(Qt::UserRole).toString();
        descriptions << list->item(i)->text();
    }
    for (const char* name : {"SQLOLEDB.1", "SQLNCLI11.1", "MSOLEDBSQL.1", "MSOLEDBSQL19.1", "MSDASQL.1"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(descriptions.contains(S("Microsoft OLE DB Provider for ODBC Drivers")));
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toString(), S("SQLOLEDB.1"));
    EXPECT_FALSE(Child<QLabel>(*e, "lblProviderNote")->isVisible());
}

TEST_F(Editor, UnknownProviderIsShownAsSuchAndKept)
{
    WriteAll(path_, WindowsFile(kUnknownProvider));
    auto e = Open();
    GoToPage(*e, S("提供程序"));
    auto* list = Child<QListWidget>(*e, "lstProviders");
    EXPECT_THAT(list->currentItem()->text().toStdString(), HasSubstr("Microsoft.ACE.OLEDB.12.0"));
    EXPECT_THAT(list->currentItem()->text().toStdString(), HasSubstr("无法"));
    auto* note = Child<QLabel>(*e, "lblProviderNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_THAT(note->text().toStdString(), HasSubstr("此程序无法通过提供程序“Microsoft.ACE.OLEDB.12.0”连接"));

    GoToPage(*e, S("连接"));
    EXPECT_TRUE(Child<QLabel>(*e, "lblConnectionNote")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(*e, "btnTest")->isEnabled());
    Child<QLineEdit>(*e, "edtServer")->setText(S("D:\\sales.accdb"));
    ClickOk(*e);
    EXPECT_EQ(InitStringIn(path_),
              S("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=D:\\sales.accdb;Persist Security Info=False"));
}

// The driver manager's data sources for the whole binary: a user file and an
// empty system folder of its own, so that the machine's configuration does not count.
class OdbcConfiguration : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        userIni_ = dir_.filePath(S("odbc.ini"));
        Write(S("[DsnAlpha]\nDriver=FreeTDS\nServer=127.0.0.1\n\n[DsnBeta]\nDriver=FreeTDS\nServer=10.0.0.5\n"));
        QDir(dir_.path()).mkdir(S("system"));
        qputenv("ODBCINI", userIni_.toLocal8Bit());
        qputenv("ODBCSYSINI", dir_.filePath(S("system")).toLocal8Bit());
    }
    static void Write(const QString& text)
    {
        QFile f(userIni_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

private:
    QTemporaryDir dir_;
    static inline QString userIni_;
};
[[maybe_unused]] const auto* const kOdbcConfiguration = ::testing::AddGlobalTestEnvironment(new OdbcConfiguration);

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

TEST_F(Editor, OdbcProviderOffersTheDriverManagersDataSources)
{
    WriteAll(path_, QByteArray());
    auto e = Open();
    SelectProvider(*e, S("MSDASQL.1"));
    GoToPage(*e, S("连接"));
    auto* dsn = Child<QComboBox>(*e, "cmbDataSource");
    EXPECT_TRUE(dsn->isVisible());
    EXPECT_FALSE(Child<QLineEdit>(*e, "edtServer")->isVisible());
    EXPECT_FALSE(Child<QRadioButton>(*e, "rbIntegrated")->isVisible());
    EXPECT_EQ(Items(dsn), (QStringList{S("DsnAlpha"), S("DsnBeta")}));

    OdbcConfiguration::Write(S("[DsnAlpha]\nDriver=FreeTDS\n\n[DsnBeta]\nDriver=FreeTDS\n\n[DsnGamma]\nDriver=FreeTDS\n"));
    Click(*e, "btnRefresh");
    OdbcConfiguration::Write(S("[DsnAlpha]\nDriver=FreeTDS\nServer=127.0.0.1\n\n[DsnBeta]\nDriver=FreeTDS\nServer=10.0.0.5\n"));
    EXPECT_EQ(Items(dsn), (QStringList{S("DsnAlpha"), S("DsnBeta"), S("DsnGamma")}));

    dsn->setCurrentIndex(1);
    Child<QLineEdit>(*e, "edtUserName")->setText(S("sa"));
    ClickOk(*e);
    EXPECT_EQ(InitStringIn(path_), S("Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Data Source=DsnBeta"));
}

struct OdbcStringCase {
    const char* name;
    bool allowSaving;
    QString saved; // Extended Properties in the file
};

class OdbcConnectionString : public Editor, public ::testing::WithParamInterface<OdbcStringCase> {};

TEST_P(OdbcConnectionString, IsTestedWithItsPasswordAndSavedByThePasswordRule)
{
    const QString typed = S("DSN=DsnAlpha;PWD={p;w=d};DATABASE=Sales");
    WriteAll(path_, QByteArray());
    auto e = Open();
    SelectProvider(*e, S("MSDASQL.1"));
    GoToPage(*e, S("连接"));
    Child<QRadioButton>(*e, "rbConnectionString")->click();
    EXPECT_FALSE(Child<QComboBox>(*e, "cmbDataSource")->isEnabled());
    Child<QLineEdit>(*e, "edtConnectionString")->setText(typed);
    Child<QLineEdit>(*e, "edtUserName")->setText(S("sa"));
    Child<QCheckBox>(*e, "chkAllowSaving")->setChecked(GetParam().allowSaving);
    TestAndWait(*e);
    ASSERT_EQ(probed_.Tried().size(), 1);
    const auto tried = ConnectionProperties::Parse(probed_.Tried()[0]);
    EXPECT_EQ(tried.Value(S("Provider")), S("MSDASQL.1"));
    EXPECT_EQ(tried.Value(S("Extended Properties")), typed);
    ClickOk(*e);
    const auto saved = ConnectionProperties::Parse(InitStringIn(path_));
    EXPECT_EQ(saved.Value(S("Extended Properties")), GetParam().saved);
}

const OdbcStringCase kOdbcStrings[] = {
    {"PasswordWithheld", false, S("DSN=DsnAlpha;DATABASE=Sales")},
    {"PasswordSaved", true, S("DSN=DsnAlpha;PWD={p;w=d};DATABASE=Sales")},
};
INSTANTIATE_TEST_SUITE_P(Saving, OdbcConnectionString, ::testing::ValuesIn(kOdbcStrings),
                         [](const auto& info) { return std::string(info.param.name); });

struct WithheldCase {
    const char* name;
    QString odbc; // Extended Properties in the file
    QString kept; // what is saved once 允许保存密码 is unticked
};

class OdbcPasswordWithheld : public Editor, public ::testing::WithParamInterface<WithheldCase> {};

// The file's password is found as the data layer finds it, whatever its spelling.
TEST_P(OdbcPasswordWithheld, IsTakenOutAsTheDataLayerReadsIt)
{
    WriteAll(path_, EncodeDataLinkFile(S("Provider=MSDASQL.1;Extended Properties=\"%1\"").arg(GetParam().odbc)));
    auto e = Open();
    GoToPage(*e, S("连接"));
    auto* allow = Child<QCheckBox>(*e, "chkAllowSaving");
    EXPECT_TRUE(allow->isChecked()) << "the file holds a password";
    allow->setChecked(false);
    ClickOk(*e);
    ASSERT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    const auto saved = ConnectionProperties::Parse(InitStringIn(path_));
    EXPECT_EQ(saved.Value(S("Extended Properties")), GetParam().kept);
    EXPECT_FALSE(InitStringIn(path_).contains(S("secret")));
}

const WithheldCase kWithheld[] = {
    {"Pwd", S("DSN=x;PWD=secret"), S("DSN=x")},
    {"PwdBlankBeforeEquals", S("DSN=x;PWD =secret"), S("DSN=x")},
    {"Password", S("DSN=x;Password=secret;UID=u"), S("DSN=x;UID=u")},
    {"BracedWithSemicolon", S("DSN=x;pwd={se;cret};DATABASE=d;"), S("DSN=x;DATABASE=d;")},
};
INSTANTIATE_TEST_SUITE_P(Spellings, OdbcPasswordWithheld, ::testing::ValuesIn(kWithheld),
                         [](const auto& info) { return std::string(info.param.name); });

// A "}" inside braces, which the driver manager and FreeTDS read apart: the
// one reader of ODBC strings cannot say where the password ends, so a file
// that must not hold it is not written.
TEST_F(Editor, OdbcStringReadApartIsNotSavedWithoutItsPassword)
{
    WriteAll(path_, QByteArray());
    auto e = Open();
    SelectProvider(*e, S("MSDASQL.1"));
    GoToPage(*e, S("连接"));
    Child<QRadioButton>(*e, "rbConnectionString")->click();
    Child<QLineEdit>(*e, "edtConnectionString")->setText(S("DSN=DsnAlpha;PWD={p}w}d};DATABASE=Sales"));
    Child<QCheckBox>(*e, "chkAllowSaving")->setChecked(false);
    ClickOk(*e);
    ASSERT_EQ(prompted_.errors.size(), 1);
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("无法保存数据链接文件"));
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("inside its braces"));
    EXPECT_THAT(prompted_.errors[0].toStdString(), ::testing::Not(HasSubstr("w}d")));
    EXPECT_NE(e->result(), QDialog::Accepted);
    EXPECT_TRUE(ReadAll(path_).isEmpty());
}

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// The usual umask, under which a file made without care is readable by every user.
class UsualUmask : public Editor {
protected:
    void SetUp() override { saved_ = ::umask(022); }
    void TearDown() override { ::umask(saved_); }
    mode_t saved_ = 0;
};

struct SavedModeCase {
    const char* name;
    QString file;  // the init string the file holds before; empty: a new file
    QString typed; // typed into the password box; empty: nothing typed
    QString secret;
};

class SavedMode : public UsualUmask, public ::testing::WithParamInterface<SavedModeCase> {};

// However the password came into the file, it is never readable by others.
TEST_P(SavedMode, IsOwnerOnly)
{
    WriteAll(path_, GetParam().file.isEmpty() ? QByteArray() : EncodeDataLinkFile(GetParam().file));
    ASSERT_EQ(ModeOf(path_), 0644u);
    {
        auto e = Open();
        if (GetParam().file.isEmpty())
            Fill(*e, Make(S("SQLOLEDB.1"), S("dbhost"), false, S("sa"), GetParam().typed, false, true, S("")));
        GoToPage(*e, S("连接"));
        Child<QLineEdit>(*e, "edtUserName")->setText(S("sa"));
        Child<QCheckBox>(*e, "chkAllowSaving")->setChecked(true);
        ClickOk(*e);
        ASSERT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    }
    EXPECT_THAT(InitStringIn(path_).toStdString(), HasSubstr(GetParam().secret.toStdString()));
    EXPECT_EQ(ModeOf(path_), 0600u);
}

const SavedModeCase kSavedModes[] = {
    {"PasswordBox", QString(), S("TopSecret42"), S("Password=TopSecret42")},
    {"OdbcPassword", S("Provider=MSDASQL.1;Extended Properties=\"DSN=x;Password=secret\""), QString(),
     S("Password=secret")},
    {"OdbcPwd", S("Provider=MSDASQL.1;Extended Properties=\"DSN=x;PWD=secret\""), QString(), S("PWD=secret")},
    {"OdbcPwdBlankBeforeEquals", S("Provider=MSDASQL.1;Extended Properties=\"DSN=x;PWD =secret\""), QString(),
     S("PWD =secret")},
    {"OdbcBracedKeyword", S("Provider=MSDASQL.1;Extended Properties=\"DSN=x;{PWD}=secret\""), QString(),
     S("{PWD}=secret")},
    {"UnknownKey", S("Provider=SQLOLEDB.1;Data Source=dbhost;User ID=sa;Secret Token=secret"), QString(),
     S("Secret Token=secret")},
};
INSTANTIATE_TEST_SUITE_P(Passwords, SavedMode, ::testing::ValuesIn(kSavedModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsualUmask, MissingFoldersAreMadeOwnerOnly)
{
    path_ = dir_.filePath(S("made/here/MSSQL.udl"));
    {
        auto e = Open();
        Fill(*e, Make(S("SQLOLEDB.1"), S("dbhost"), true, S(""), S(""), false, false, S("")));
        ClickOk(*e);
        ASSERT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    }
    EXPECT_EQ(ModeOf(dir_.filePath(S("made"))), 0700u);
    EXPECT_EQ(ModeOf(dir_.filePath(S("made/here"))), 0700u);
    EXPECT_EQ(ModeOf(path_), 0600u);
}

// The installed FreeTDS has no TDS 8.0: 严格 says what it is made as, and the
// trust it ignores cannot be ticked; the file keeps what it said.
TEST_F(Editor, StrictSaysWhatTheLibraryMakesOfItAndIgnoresTrust)
{
    WriteAll(path_, EncodeDataLinkFile(S("Provider=SQLOLEDB.1;Data Source=dbhost;Integrated Security=SSPI;"
                                         "Trust Server Certificate=True")));
    auto e = Open();
    GoToPage(*e, S("高级"));
    auto* encrypt = Child<QComboBox>(*e, "cmbEncrypt");
    auto* note = Child<QLabel>(*e, "lblStrictNote");
    auto* trust = Child<QCheckBox>(*e, "chkTrustServerCertificate");
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(trust->isEnabled());
    encrypt->setCurrentIndex(encrypt->findData(static_cast<int>(Encryption::Strict)));
    EXPECT_TRUE(note->isVisible());
    EXPECT_THAT(note->text().toStdString(), HasSubstr("TDS 8.0"));
    EXPECT_FALSE(trust->isEnabled());
    ClickOk(*e);
    const auto saved = ConnectionProperties::Parse(InitStringIn(path_));
    EXPECT_EQ(saved.Value(S("Use Encryption for Data")), S("Strict"));
    EXPECT_EQ(saved.Value(S("Trust Server Certificate")), S("True"));
    const OdbcTarget target = ResolveTarget(saved, path_);
    EXPECT_FALSE(target.caFile.isEmpty()) << "the certificate is checked all the same";
}

struct AdvancedCase {
    const char* name;
    QString file; // empty: a new file
    QString timeout;
    QString application;
    int encryption; // row of the encryption box: 否, 是, 严格
    bool trust;
    QString expected; // the init string saved
};

const AdvancedCase kAdvancedCases[] = {
    {"NewFile", QString(), S("30"), S("Orvandel 备份"), 2, true,
     S("Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=dbhost;Connect Timeout=30;"
       "Application Name=Orvandel 备份;Use Encryption for Data=Strict;Trust Server Certificate=True")},
    {"OlderProviderSaysTrue", S("Provider=SQLOLEDB.1;Data Source=dbhost;Use Encryption for Data=False"), QString(),
     QString(), 1, false, S("Provider=SQLOLEDB.1;Data Source=dbhost;Use Encryption for Data=True")},
    {"Driver19NamesItsModes", S("Provider=MSOLEDBSQL19.1;Data Source=dbhost"), QString(), QString(), 0, false,
     S("Provider=MSOLEDBSQL19.1;Data Source=dbhost;Use Encryption for Data=Optional")},
    {"EncryptKeywordKeepsItsSpelling", S("Provider=MSOLEDBSQL.1;Data Source=dbhost;Encrypt=yes"), QString(), QString(),
     2, false, S("Provider=MSOLEDBSQL.1;Data Source=dbhost;Encrypt=strict")},
    {"ClearedFieldsGo",
     S("Provider=SQLOLEDB.1;Data Source=dbhost;Connect Timeout=5;Application Name=x;Trust Server Certificate=True"),
     QString(), QString(), 0, false, S("Provider=SQLOLEDB.1;Data Source=dbhost;Trust Server Certificate=False")},
};

class AdvancedPage : public Editor, public ::testing::WithParamInterface<AdvancedCase> {};

TEST_P(AdvancedPage, SavesWhatItShows)
{
    const AdvancedCase& c = GetParam();
    WriteAll(path_, c.file.isEmpty() ? QByteArray() : WindowsFile(c.file));
    {
        auto e = Open();
        if (c.file.isEmpty()) {
            GoToPage(*e, S("连接"));
            Child<QLineEdit>(*e, "edtServer")->setText(S("dbhost"));
        }
        GoToPage(*e, S("高级"));
        Child<QLineEdit>(*e, "edtConnectTimeout")->setText(c.timeout);
        Child<QLineEdit>(*e, "edtApplicationName")->setText(c.application);
        Child<QComboBox>(*e, "cmbEncrypt")->setCurrentIndex(c.encryption);
        Child<QCheckBox>(*e, "chkTrustServerCertificate")->setChecked(c.trust);
        ClickOk(*e);
        ASSERT_EQ(e->result(), QDialog::Accepted);
    }
    EXPECT_EQ(InitStringIn(path_), c.expected);
    auto again = Open();
    GoToPage(*again, S("高级"));
    EXPECT_EQ(Child<QLineEdit>(*again, "edtConnectTimeout")->text(), c.timeout);
    EXPECT_EQ(Child<QLineEdit>(*again, "edtApplicationName")->text(), c.application);
    EXPECT_EQ(Child<QComboBox>(*again, "cmbEncrypt")->currentIndex(), c.encryption);
    EXPECT_EQ(Child<QCheckBox>(*again, "chkTrustServerCertificate")->isChecked(), c.trust);
}

INSTANTIATE_TEST_SUITE_P(Fields, AdvancedPage, ::testing::ValuesIn(kAdvancedCases),
                         [](const auto& info) { return std::string(info.param.name); });

class AllPage : public Editor {
protected:
    void SetUp() override { WriteAll(path_, WindowsFile(kWindowsFull)); }
    static int RowOf(QTableWidget* table, const QString& keyword)
    {
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->text() == keyword)
                return row;
        ADD_FAILURE() << "no row " << keyword.toStdString();
        return -1;
    }
    static void EditValue(DataLinkEditor& e, const QString& keyword, const QString& value)
    {
        auto* table = Child<QTableWidget>(e, "tblProperties");
        table->selectRow(RowOf(table, keyword));
        Click(e, "btnEditValue");
        auto* dialog = e.findChild<QDialog*>(S("dlgEditValue"));
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_THAT(orvandel::testing::Child<QLabel>(*dialog, "lblPropertyName")->text().toStdString(),
                    HasSubstr(keyword.toStdString()));
        auto* edit = orvandel::testing::Child<QLineEdit>(*dialog, "edtPropertyValue");
        edit->selectAll();
        QTest::keyClicks(edit, value);
        Click(*dialog, "btnValueOK");
        QCoreApplication::processEvents();
    }
};

TEST_F(AllPage, ListsEveryPropertyKnownOrNotAndMasksThePassword)
{
    auto e = Open();
    GoToPage(*e, S("全部"));
    auto* table = Child<QTableWidget>(*e, "tblProperties");
    const ConnectionProperties file = ConnectionProperties::Parse(kWindowsFull);
    const auto& items = file.Items();
    ASSERT_EQ(table->rowCount(), static_cast<int>(items.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto& [keyword, value] = items[static_cast<std::size_t>(row)];
        EXPECT_EQ(table->item(row, 0)->text(), keyword);
        if (keyword == S("Password"))
            EXPECT_FALSE(table->item(row, 1)->text().contains(S("secret")));
        else
            EXPECT_EQ(table->item(row, 1)->text(), value) << keyword.toStdString();
    }
    EXPECT_FALSE(Child<QPushButton>(*e, "btnEditValue")->isEnabled()); // nothing chosen yet
}

TEST_F(AllPage, NamesAreShownWhole)
{
    auto e = Open();
    GoToPage(*e, S("全部"));
    auto* table = Child<QTableWidget>(*e, "tblProperties");
    const QTableWidgetItem* item = table->item(RowOf(table, S("Persist Security Info")), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_GE(table->columnWidth(0), table->fontMetrics().horizontalAdvance(item->text()));
    EXPECT_GT(table->columnWidth(1), 0);
}

TEST_F(AllPage, EditedValueIsSavedInPlace)
{
    auto e = Open();
    GoToPage(*e, S("全部"));
    EditValue(*e, S("Packet Size"), S("8192"));
    EXPECT_EQ(Child<QTableWidget>(*e, "tblProperties")->item(8, 1)->text(), S("8192"));
    ClickOk(*e);
    auto expected = ConnectionProperties::Parse(kWindowsFull);
    expected.Set(S("Packet Size"), S("8192"));
    EXPECT_EQ(InitStringIn(path_), expected.ToString());
}

TEST_F(AllPage, EditOfAKnownPropertyShowsOnItsPage)
{
    auto e = Open();
    GoToPage(*e, S("全部"));
    EditValue(*e, S("Data Source"), S("otherhost,1500"));
    EditValue(*e, S("Use Encryption for Data"), S("True"));
    GoToPage(*e, S("连接"));
    EXPECT_EQ(Child<QLineEdit>(*e, "edtServer")->text(), S("otherhost,1500"));
    GoToPage(*e, S("高级"));
    EXPECT_EQ(Child<QComboBox>(*e, "cmbEncrypt")->currentText(), S("是"));
    ClickOk(*e);
    const auto saved = ConnectionProperties::Parse(InitStringIn(path_));
    EXPECT_EQ(saved.Value(S("Data Source")), S("otherhost,1500"));
    EXPECT_EQ(saved.Value(S("Use Encryption for Data")), S("True"));
}

TEST_F(AllPage, RemovedPropertyIsNotSaved)
{
    auto e = Open();
    GoToPage(*e, S("全部"));
    auto* table = Child<QTableWidget>(*e, "tblProperties");
    table->selectRow(RowOf(table, S("Auto Translate")));
    Click(*e, "btnRemoveProperty");
    EXPECT_EQ(table->rowCount(), static_cast<int>(ConnectionProperties::Parse(kWindowsFull).Items().size()) - 1);
    ClickOk(*e);
    auto expected = ConnectionProperties::Parse(kWindowsFull);
    expected.Remove(S("Auto Translate"));
    EXPECT_EQ(InitStringIn(path_), expected.ToString());
}

TEST_F(Editor, TestRunsOffTheWindowsThreadAndItsCancelStopsWaitingAtOnce)
{
    probed_.held = 1;
    ReleaseHeld guard{probed_};
    WriteAll(path_, WindowsFile(kWindowsFull));
    auto e = Open();
    GoToPage(*e, S("连接"));
    Click(*e, "btnTest");
    // The click has returned while the login is still held: the window's thread is free.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed_.calls == 1; }, 60000));
    EXPECT_EQ(probed_.returned, 0);
    EXPECT_TRUE(e->TestRunning());
    EXPECT_TRUE(Child<QWidget>(*e, "pnlTestRunning")->isVisible());
    EXPECT_TRUE(Child<QWidget>(*e, "prgTest")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(*e, "btnTest")->isEnabled());
    auto* user = Child<QLineEdit>(*e, "edtUserName");
    user->setFocus();
    QTest::keyClicks(user, S("x"));
    EXPECT_EQ(user->text(), S("sax"));
    bool timerRan = false;
    QTimer::singleShot(0, e.get(), [&] { timerRan = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return timerRan; }, 60000));

    Click(*e, "btnCancelTest");
    EXPECT_FALSE(e->TestRunning());
    EXPECT_FALSE(Child<QWidget>(*e, "pnlTestRunning")->isVisible());
    EXPECT_TRUE(Child<QPushButton>(*e, "btnTest")->isEnabled());
    EXPECT_EQ(probed_.stops, 1) << "the login is told to end";

    // Ended by the stop alone: nothing else lets the held call go.
    ASSERT_TRUE(WaitUntilTestThreadsEnd(*e));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompted_.errors.isEmpty());
    EXPECT_TRUE(prompted_.information.isEmpty());
    EXPECT_EQ(Child<QComboBox>(*e, "cmbCatalog")->count(), 0);
}

// Opening the 数据库 list lists the server's databases, on a worker, with
// the form as it stands; once per settings.
TEST_F(Editor, DatabaseListIsFilledWhenOpened)
{
    probed_.held = 1;
    ReleaseHeld guard{probed_};
    WriteAll(path_, WindowsFile(kWindowsFull));
    auto e = Open();
    GoToPage(*e, S("连接"));
    auto* catalog = Child<QComboBox>(*e, "cmbCatalog");
    ASSERT_EQ(catalog->count(), 0);
    catalog->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed_.calls == 1; }, 60000));
    EXPECT_EQ(probed_.returned, 0) << "the window's thread did not wait for the server";
    EXPECT_EQ(ConnectionProperties::Parse(probed_.Tried()[0]).Value(S("Data Source")), S("dbhost"));
    probed_.release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return catalog->count() == 3; }, 60000));
    EXPECT_EQ(Items(catalog), probed_.names);
    EXPECT_EQ(catalog->currentText(), S("master")) << "what the file names stays chosen";
    EXPECT_TRUE(catalog->view()->isVisible());
    EXPECT_TRUE(prompted_.information.isEmpty()) << "no box: the list is the outcome";

    catalog->hidePopup();
    catalog->showPopup();
    catalog->hidePopup();
    QCoreApplication::processEvents();
    EXPECT_EQ(probed_.calls, 1) << "the same settings are not listed again";

    Child<QLineEdit>(*e, "edtServer")->setText(S("otherhost"));
    catalog->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed_.calls == 2; }, 60000));
    catalog->hidePopup();
    ASSERT_TRUE(WaitUntilTestThreadsEnd(*e));
}

TEST_F(Editor, DatabaseListingEndsWithTheWindow)
{
    probed_.held = 1;
    ReleaseHeld guard{probed_};
    WriteAll(path_, WindowsFile(kWindowsFull));
    auto e = Open();
    GoToPage(*e, S("连接"));
    auto* catalog = Child<QComboBox>(*e, "cmbCatalog");
    catalog->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed_.calls == 1; }, 60000));
    catalog->hidePopup();
    Click(*e, "btnCancel");
    EXPECT_EQ(probed_.stops, 1);
    ASSERT_TRUE(WaitUntilTestThreadsEnd(*e));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompted_.errors.isEmpty()) << "a stopped listing says nothing";
}

TEST_F(Editor, FailedDatabaseListingSaysWhatTheServerSaid)
{
    probed_.failure = S("Login failed for user 'sa'.");
    WriteAll(path_, WindowsFile(kWindowsFull));
    auto e = Open();
    GoToPage(*e, S("连接"));
    auto* catalog = Child<QComboBox>(*e, "cmbCatalog");
    catalog->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompted_.errors.size() == 1; }, 60000));
    catalog->hidePopup();
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("Login failed for user 'sa'."));
    EXPECT_EQ(catalog->count(), 0);
}

// The server page is much shorter than the ODBC page beside it in the stack.
TEST_F(Editor, ConnectionPageHasNoGapUnderTheServer)
{
    WriteAll(path_, WindowsFile(kWindowsFull));
    auto e = Open();
    GoToPage(*e, S("连接"));
    auto* server = Child<QLineEdit>(*e, "edtServer");
    auto* integrated = Child<QRadioButton>(*e, "rbIntegrated");
    const int serverBottom = server->mapTo(e.get(), QPoint(0, server->height())).y();
    const int nextTop = integrated->mapTo(e.get(), QPoint(0, 0)).y();
    // Between them only the "2." line and the layout's spacing.
    EXPECT_LT(nextTop - serverBottom, 3 * server->height());
}

TEST_F(Editor, OutcomeComesWhenTheTestEnds)
{
    probed_.held = 1;
    ReleaseHeld guard{probed_};
    WriteAll(path_, WindowsFile(kWindowsFull));
    auto e = Open();
    GoToPage(*e, S("连接"));
    Click(*e, "btnTest");
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed_.calls == 1; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompted_.information.isEmpty());
    probed_.release.release();
    ASSERT_TRUE(WaitUntilTestEnds(*e));
    EXPECT_EQ(prompted_.information, QStringList{S("测试连接成功。")});
    EXPECT_FALSE(Child<QWidget>(*e, "pnlTestRunning")->isVisible());
    EXPECT_EQ(Items(Child<QComboBox>(*e, "cmbCatalog")), probed_.names);
}

TEST_F(Editor, TestAfterACancelledOneGetsOnlyItsOwnOutcome)
{
    probed_.held = 1;
    probed_.stoppable = false;
    ReleaseHeld guard{probed_};
    WriteAll(path_, WindowsFile(kWindowsFull));
    auto e = Open();
    GoToPage(*e, S("连接"));
    Click(*e, "btnTest");
    // The first test is the one held, whichever thread the system runs first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed_.calls == 1; }, 60000));
    Click(*e, "btnCancelTest");
    Child<QLineEdit>(*e, "edtServer")->setText(S("second"));
    Click(*e, "btnTest");
    ASSERT_TRUE(WaitUntilTestEnds(*e));
    EXPECT_EQ(prompted_.information, QStringList{S("测试连接成功。")});
    probed_.failure = S("the first test's late refusal");
    probed_.release.release();
    ASSERT_TRUE(WaitUntilTestThreadsEnd(*e));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    ASSERT_EQ(probed_.Tried().size(), 2);
    EXPECT_EQ(ConnectionProperties::Parse(probed_.Tried()[1]).Value(S("Data Source")), S("second"));
}

struct Closing {
    const char* name;
    const char* button;
    QDialog::DialogCode result;
};

class ClosedDuringATest : public Editor, public ::testing::WithParamInterface<Closing> {};

TEST_P(ClosedDuringATest, DropsTheOutcome)
{
    probed_.held = 1;
    ReleaseHeld guard{probed_};
    WriteAll(path_, QByteArray());
    auto e = Open();
    Fill(*e, Make(S("SQLOLEDB.1"), S("dbhost"), false, S("sa"), S(""), false, false, S("")));
    Click(*e, "btnTest");
    ASSERT_TRUE(e->TestRunning());
    Click(*e, GetParam().button);
    EXPECT_EQ(e->result(), GetParam().result);
    EXPECT_FALSE(e->TestRunning());
    EXPECT_EQ(ReadAll(path_).isEmpty(), GetParam().result == QDialog::Rejected);
    probed_.release.release();
    ASSERT_TRUE(WaitUntilTestThreadsEnd(*e));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompted_.information.isEmpty());
    EXPECT_TRUE(prompted_.errors.isEmpty());
}

const Closing kClosings[] = {{"Ok", "btnOK", QDialog::Accepted}, {"Cancel", "btnCancel", QDialog::Rejected}};
INSTANTIATE_TEST_SUITE_P(Buttons, ClosedDuringATest, ::testing::ValuesIn(kClosings),
                         [](const auto& info) { return std::string(info.param.name); });

struct TestProblem {
    const char* name;
    QString file;
    QString server; // typed on the connection page
    const char* says;
};

const TestProblem kTestProblems[] = {
    {"NoServer", S("Provider=SQLOLEDB.1;Data Source=x"), S(""), "请输入服务器名称"},
    {"BadPort", S("Provider=SQLOLEDB.1;Data Source=x"), S("dbhost,99999"), "端口“99999”无效"},
    {"EmptyInstance", S("Provider=SQLOLEDB.1;Data Source=x"), S("dbhost\\"), "实例名为空"},
    {"NoHost", S("Provider=SQLOLEDB.1;Data Source=x"), S("\\SQLEXPRESS,1433"), "没有主机名"},
    {"OdbcWithoutDataSource", S("Provider=MSDASQL.1;User ID=sa"), S(""), "请选择或输入数据源名称"},
    {"TimeoutNotANumber", S("Provider=SQLOLEDB.1;Data Source=x;Connect Timeout=soon"), S("dbhost"),
     "连接超时“soon”无效"},
};

class TestProblems : public Editor, public ::testing::WithParamInterface<TestProblem> {};

TEST_P(TestProblems, NameTheFieldAndReachNoServer)
{
    WriteAll(path_, WindowsFile(GetParam().file));
    auto e = Open();
    GoToPage(*e, S("连接"));
    auto* source = Child<QStackedWidget>(*e, "stkSource");
    if (source->currentIndex() == 0)
        Child<QLineEdit>(*e, "edtServer")->setText(GetParam().server);
    else
        Child<QComboBox>(*e, "cmbDataSource")->setEditText(GetParam().server);
    Click(*e, "btnTest");
    EXPECT_FALSE(e->TestRunning());
    ASSERT_EQ(prompted_.errors.size(), 1);
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr(GetParam().says));
    EXPECT_THAT(prompted_.errors[0].toStdString(), ::testing::Not(HasSubstr("Data Source")));
    EXPECT_EQ(probed_.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, TestProblems, ::testing::ValuesIn(kTestProblems),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailedLogOn {
    const char* name;
    bool integrated;
    bool saysKinit;
};

class FailedTest : public Editor, public ::testing::WithParamInterface<FailedLogOn> {};

TEST_P(FailedTest, SaysAKerberosTicketIsNeededOnlyForIntegratedSecurity)
{
    probed_.failure = S("Login failed. The login is from an untrusted domain.");
    WriteAll(path_, QByteArray());
    auto e = Open();
    Fill(*e, Make(S("SQLNCLI11.1"), S("dbhost"), GetParam().integrated, S("sa"), S("pw"), false, false, S("")));
    TestAndWait(*e);
    ASSERT_EQ(prompted_.errors.size(), 1);
    const std::string text = prompted_.errors[0].toStdString();
    EXPECT_THAT(text, HasSubstr("Login failed. The login is from an untrusted domain."));
    EXPECT_EQ(text.find("kinit") != std::string::npos, GetParam().saysKinit) << text;
    EXPECT_EQ(text.find("Kerberos") != std::string::npos, GetParam().saysKinit) << text;
}

const FailedLogOn kFailedLogOns[] = {{"Integrated", true, true}, {"SqlLogin", false, false}};
INSTANTIATE_TEST_SUITE_P(LogOn, FailedTest, ::testing::ValuesIn(kFailedLogOns),
                         [](const auto& info) { return std::string(info.param.name); });

class AtomicSave : public ::testing::Test {
protected:
    void SetUp() override { WriteAll(path_, old_); }
    QStringList Entries() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir dir_;
    QString path_ = dir_.filePath(S("MSSQL.udl"));
    QByteArray old_ = EncodeDataLinkFile(kWindowsFull);
};

TEST_F(AtomicSave, AbandonedHalfWayLeavesTheOldFileWhole)
{
    const QByteArray next = EncodeDataLinkFile(S("Provider=SQLOLEDB.1;Data Source=other"));
    EXPECT_THROW(ReplaceFileAtomically(path_, std::nullopt,
                                       [&](QSaveFile& f) {
                                           f.write(next.left(next.size() / 2));
                                           f.flush();
                                           return false;
                                       }),
                 DataLinkError);
    EXPECT_EQ(ReadAll(path_), old_);
    EXPECT_EQ(Entries(), QStringList{S("MSSQL.udl")});
}

TEST_F(AtomicSave, ExceptionWhileWritingLeavesTheOldFileWhole)
{
    EXPECT_THROW(ReplaceFileAtomically(path_, std::nullopt,
                                       [&](QSaveFile& f) -> bool {
                                           f.write("\xFF\xFE[\0");
                                           throw std::runtime_error("power cut");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(ReadAll(path_), old_);
    EXPECT_EQ(Entries(), QStringList{S("MSSQL.udl")});
}

TEST_F(AtomicSave, KilledBeforeTheRenameLeavesTheOldFileWhole)
{
    // A child process writes the new content and dies before the rename.
    const QByteArray next = EncodeDataLinkFile(S("Provider=SQLOLEDB.1;Data Source=other"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReplaceFileAtomically(path_, std::nullopt, [&](QSaveFile& f) {
            f.write(next);
            f.flush();
            _exit(0);
            return true;
        });
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(ReadAll(path_), old_);
}

TEST_F(AtomicSave, CompletedSaveReplacesTheFileAndLeavesNothingBehind)
{
    const LoadedDataLink loaded = LoadDataLink(path_);
    DataLink edited = Make(S("SQLOLEDB.1"), S("other"), true, S(""), S(""), false, false, S(""));
    edited.properties = loaded.link.properties;
    SaveDataLink(path_, WriteDataLink(edited), loaded);
    EXPECT_EQ(Entries(), QStringList{S("MSSQL.udl")});
    EXPECT_THAT(InitStringIn(path_).toStdString(), HasSubstr("Data Source=other"));
}
#undef S

} // namespace
