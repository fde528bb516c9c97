#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"
#include "datalink/datalink_editor.h"
#include "datalink/datalink_settings.h"
#include "tests/gui/fake_prompts.h"
#include "tests/support/qt_printers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace orvandel;
using namespace orvandel::datalink;
using ::testing::HasSubstr;
#define S QStringLiteral

struct Probed {
    QStringList initStrings;
    QStringList names{S("master"), S("model"), S("销售")};
    QString failure; // non-empty: the server refuses with this message
};

class FakeProbe final : public DatabaseProbe {
public:
    explicit FakeProbe(Probed* log) : log_(log) {}
    QStringList ListDatabases(const QString& initString) override
    {
        log_->initStrings << initString;
        if (!log_->failure.isEmpty())
            throw DataAccessError(log_->failure);
        return log_->names;
    }

private:
    Probed* log_;
};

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
        QCoreApplication::processEvents();
        return editor;
    }
    template <typename T>
    static T* Child(DataLinkEditor& e, const char* name)
    {
        T* w = e.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void Fill(DataLinkEditor& e, const DataLinkSettings& s)
    {
        auto* provider = Child<QComboBox>(e, "cmbProvider");
        provider->setCurrentIndex(provider->findData(s.provider));
        Child<QLineEdit>(e, "edtServer")->setText(s.server);
        if (s.integratedSecurity)
            Child<QRadioButton>(e, "rbIntegrated")->click();
        else
            Child<QRadioButton>(e, "rbSqlLogin")->click();
        if (!s.integratedSecurity) {
            Child<QLineEdit>(e, "edtUserName")->setText(s.userName);
            Child<QCheckBox>(e, "chkBlankPassword")->setChecked(s.blankPassword);
            if (!s.blankPassword)
                Child<QLineEdit>(e, "edtPassword")->setText(s.password);
            Child<QCheckBox>(e, "chkAllowSaving")->setChecked(s.allowSavingPassword);
        }
        Child<QComboBox>(e, "cmbCatalog")->setEditText(s.initialCatalog);
    }
    static void ClickOk(DataLinkEditor& e) { Child<QPushButton>(e, "btnOK")->click(); }

    QTemporaryDir dir_;
    QString path_ = dir_.filePath(S("MSSQL.udl"));
    Prompted prompted_;
    Probed probed_;
};

TEST_F(Editor, ZeroByteFileOpensWithTheDefaults)
{
    WriteAll(path_, QByteArray());
    auto e = Open();
    EXPECT_EQ(e->FormSettings(), DataLinkSettings{});
    EXPECT_TRUE(prompted_.errors.isEmpty());
    EXPECT_FALSE(Child<QCheckBox>(*e, "chkAllowSaving")->isChecked());
}

struct RoundTrip {
    const char* name;
    DataLinkSettings entered;
    DataLinkSettings reloaded; // what the form shows when the saved file is opened again
};

DataLinkSettings Make(QString provider, QString server, bool integrated, QString user, QString password, bool blank,
                      bool allow, QString catalog)
{
    DataLinkSettings s;
    s.provider = std::move(provider);
    s.server = std::move(server);
    s.integratedSecurity = integrated;
    s.userName = std::move(user);
    s.password = std::move(password);
    s.blankPassword = blank;
    s.allowSavingPassword = allow;
    s.initialCatalog = std::move(catalog);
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
    EXPECT_EQ(again->FormSettings(), GetParam().reloaded);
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
    EXPECT_EQ(e->FormSettings().provider, S("SQLOLEDB"));
    ClickOk(*e);
    EXPECT_THAT(InitStringIn(path_).toStdString(), HasSubstr("Provider=SQLOLEDB;"));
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
    {"Utf8", QByteArray("\xEF\xBB\xBF[oledb]\r\n; x\r\nData Source=a\r\n"), "UTF-8 byte-order mark"},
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
    Child<QPushButton>(*e, "btnTest")->click();
    ASSERT_EQ(probed_.initStrings.size(), 1);
    const auto tried = ConnectionProperties::Parse(probed_.initStrings[0]);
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
    Child<QPushButton>(*e, "btnTest")->click();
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
    SaveDataLink(path_, Make(S("SQLOLEDB.1"), S("other"), true, S(""), S(""), false, false, S("")),
                 ConnectionProperties::Parse(kWindowsFull));
    EXPECT_EQ(Entries(), QStringList{S("MSSQL.udl")});
    EXPECT_THAT(InitStringIn(path_).toStdString(), HasSubstr("Data Source=other"));
}
#undef S

} // namespace
