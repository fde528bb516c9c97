#include "dataaccess/datalink_file.h"
#include "datalink/database_probe.h"
#include "datalink/datalink_editor.h"
#include "tests/gui/fake_prompts.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tds_test_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace orvandel;
using namespace orvandel::datalink;
using ::testing::HasSubstr;
#define S QStringLiteral

class EditorAgainstServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.AddAccount(S("orvandel"), S("Pa55;w}rd"));
        server_.SetDatabases({S("master"), S("model"), S("msdb"), S("tempdb"), S("销售"), S("Sales")});
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        editor_ = std::make_unique<DataLinkEditor>(path_, MakeQueryProbe(), std::make_unique<FakePrompts>(&prompted_));
        QCoreApplication::processEvents();
    }
    void TestWith(const QString& user, const QString& password)
    {
        editor_->findChild<QLineEdit*>(S("edtServer"))->setText(S("127.0.0.1,%1").arg(server_.Port()));
        editor_->findChild<QRadioButton*>(S("rbSqlLogin"))->click();
        editor_->findChild<QLineEdit*>(S("edtUserName"))->setText(user);
        editor_->findChild<QLineEdit*>(S("edtPassword"))->setText(password);
        editor_->findChild<QPushButton*>(S("btnTest"))->click();
    }

    tds::TdsTestServer server_;
    QTemporaryDir dir_;
    QString path_ = dir_.filePath(S("MSSQL.udl"));
    Prompted prompted_;
    std::unique_ptr<DataLinkEditor> editor_;
};

TEST_F(EditorAgainstServer, SuccessfulTestOffersTheServersDatabases)
{
    TestWith(S("orvandel"), S("Pa55;w}rd"));
    EXPECT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    EXPECT_EQ(prompted_.information, QStringList{S("测试连接成功。")});
    auto* catalog = editor_->findChild<QComboBox*>(S("cmbCatalog"));
    QStringList offered;
    for (int i = 0; i < catalog->count(); ++i)
        offered << catalog->itemText(i);
    EXPECT_EQ(offered, (QStringList{S("master"), S("model"), S("msdb"), S("tempdb"), S("销售"), S("Sales")}));
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].password, S("Pa55;w}rd"));
}

TEST_F(EditorAgainstServer, RefusedLoginShowsTheServersMessage)
{
    TestWith(S("orvandel"), S("wrong"));
    ASSERT_EQ(prompted_.errors.size(), 1);
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("Login failed for user 'orvandel'."));
    EXPECT_THAT(prompted_.errors[0].toStdString(), ::testing::Not(HasSubstr("wrong")));
    EXPECT_TRUE(prompted_.information.isEmpty());
    EXPECT_EQ(editor_->findChild<QComboBox*>(S("cmbCatalog"))->count(), 0);
}
#undef S

} // namespace
