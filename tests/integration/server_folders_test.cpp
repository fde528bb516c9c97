// A click in the folder box after 连接数据库: the browser shows the server's
// folders, read on the server through the window's one connection, or, where
// the server will not list them, says so and offers this machine's.

#include "app/MSSQLlogmove.h"
#include "commands/server_facts.h"
#include "commands/server_folders.h"
#include "platform/application.h"
#include "tests/gui/fake_services.h"
#include "tests/support/check_list.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/server_host.h"
#include "tests/support/tds_test_server.h"
#include "tests/support/window_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

struct BrowseCase {
    const char* name;
    std::function<void(ServerHost&)> host;
    QStringList browseTo;             // what the user opens after the start
    // Shown: where it starts and what each listing held. Refused: the
    // message's first words, and the client's folders instead.
    QString start;
    std::vector<QStringList> listings;
    const char* refusedSaying = nullptr;
};

const BrowseCase kCases[] = {
    {"Windows2019FromItsDefaultFolder",
     [](ServerHost& h) {
         h.defaultBackupPath = "D:\\Backup";
         h.folders = {{"D:\\Backup", {"Weekly", "Daily"}}, {"D:\\Backup\\Daily", {"2026"}}};
     },
     {"D:\\Backup\\Daily"}, "D:\\Backup", {{"Daily", "Weekly"}, {"2026"}}},
    {"Linux2019FromItsDefaultFolder",
     [](ServerHost& h) {
         h.platform = "Linux";
         h.productVersion = "15.0.4153.1";
         h.defaultBackupPath = "/var/opt/mssql/data/";
         h.folders = {{"/var/opt/mssql/data", {"archive"}}, {"/var/opt/mssql", {"data", "log"}}};
     },
     {"/var/opt/mssql"}, "/var/opt/mssql/data", {{"archive"}, {"data", "log"}}},
    // No default folder before 2019: the path box's folder, through xp_dirtree.
    {"Windows2016FromThePathBox",
     [](ServerHost& h) {
         h.productVersion = "13.0.5026.0";
         h.folders = {{"D:\\Wexa", {"old"}}, {"D:\\", {"Wexa"}}};
     },
     {"D:\\"}, "D:\\Wexa", {{"old"}, {"Wexa"}}},
    {"BothRefused", [](ServerHost& h) { h.mayEnumerate = h.mayDirtree = false; }, {}, {}, {},
     "服务器 SQL01 不允许列出它的文件夹：VIEW SERVER STATE permission was denied"},
    {"ManagedInstance",
     [](ServerHost& h) {
         h.engineEdition = 8;
         h.productVersion = "12.0.2000.8";
     },
     {}, {}, {}, "服务器 SQL01 不允许列出它的文件夹：服务器是 Azure SQL 托管实例"},
};

void PrintTo(const BrowseCase& c, std::ostream* os)
{
    *os << c.name;
}

using Param = std::tuple<BrowseCase, fixtures::Route>;

class ServerFoldersInTheWindow : public testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        const BrowseCase& c = std::get<0>(GetParam());
        ServerHost host;
        c.host(host);
        server_.SetHost(host);
        server_.SetServerName("SQL01");
        fixtures::WriteDataLinkFile(fixture_.udl, fixtures::TestServerInitString(std::get<1>(GetParam()),
                                                                                 server_.Port(), "sa", "pw"));
        QTest::mouseClick(fixture_.window->连接数据库, Qt::LeftButton);
        ASSERT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
        server_.ClearRecords();
    }
    void ClickFolderBox() { QTest::mouseClick(fixture_.window->edt1, Qt::LeftButton, {}, QPoint(5, 5)); }

    fixtures::WindowOnTestServer fixture_{{"master", "Sales"}, "sa", "pw"};
    TdsTestServer& server_ = fixture_.server;
    FakeServices& services_ = fixture_.services;
};

TEST_P(ServerFoldersInTheWindow, ShowsTheServersFoldersOrSaysWhyNot)
{
    const BrowseCase& c = std::get<0>(GetParam());
    services_.browseTo = c.browseTo;
    services_.chosenListedFolder = c.browseTo.value(0, "unused");
    services_.chosenFolder = QStringLiteral("/home/me/本机");
    ClickFolderBox();
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    if (c.refusedSaying) {
        EXPECT_TRUE(services_.listedTitles.isEmpty());
        ASSERT_EQ(services_.messages.size(), 1);
        EXPECT_TRUE(services_.messages.front().startsWith(QString::fromUtf8(c.refusedSaying)))
            << services_.messages.front().toStdString();
        EXPECT_TRUE(services_.messages.front().contains("本机的文件夹")) << "the user is told whose folders follow";
        EXPECT_EQ(services_.browserCaptions, QStringList({ClientFoldersCaption()}));
        EXPECT_EQ(fixture_.window->edt1->text(), "/home/me/本机");
        return;
    }
    EXPECT_TRUE(services_.messages.isEmpty()) << services_.messages.join("|").toStdString();
    EXPECT_TRUE(services_.browserCaptions.isEmpty()) << "the client's folders are not offered";
    EXPECT_EQ(services_.listedTitles, QStringList({"服务器 SQL01 上的文件夹"}));
    EXPECT_EQ(services_.listedStarts, QStringList({c.start}));
    ASSERT_EQ(services_.listings.size(), c.listings.size());
    for (std::size_t i = 0; i < c.listings.size(); ++i) {
        EXPECT_FALSE(services_.listings[i].Refused()) << services_.listings[i].refusal.toStdString();
        EXPECT_EQ(services_.listings[i].folders, c.listings[i]) << i;
    }
    EXPECT_EQ(fixture_.window->edt1->text(), c.browseTo.value(0));
    EXPECT_EQ(server_.Logins().size(), 0u) << "the listing's connection, no second one";
}

TEST_P(ServerFoldersInTheWindow, TheStartValueOfThePathBoxStaysUntilAFolderIsChosen)
{
    EXPECT_EQ(fixture_.window->edt1->text(), "D:\\Wexa");
    services_.chosenListedFolder.reset();
    services_.chosenFolder.reset();
    ClickFolderBox();
    EXPECT_EQ(fixture_.window->edt1->text(), "D:\\Wexa") << "a cancelled browser changes nothing";
}

// The window's two commands on a Managed Instance: the error box says why,
// and the server is asked nothing but what it is.
class ManagedInstanceInTheWindow : public testing::TestWithParam<fixtures::Route> {};

TEST_P(ManagedInstanceInTheWindow, RefusesBothCommandsAndSendsNoBatch)
{
    fixtures::WindowOnTestServer fixture{{"master", "Sales"}, "sa", "pw"};
    ServerHost mi;
    mi.engineEdition = 8;
    mi.productVersion = "12.0.2000.8";
    fixture.server.SetHost(mi);
    fixtures::WriteDataLinkFile(fixture.udl, fixtures::TestServerInitString(GetParam(), fixture.server.Port(), "sa", "pw"));
    QTest::mouseClick(fixture.window->连接数据库, Qt::LeftButton);
    ASSERT_TRUE(fixture.services.errors.isEmpty()) << fixture.services.errors.join("|").toStdString();
    ASSERT_TRUE(fixtures::CheckItem(fixture.window->chklst1, 1));
    fixture.server.ClearRecords();
    QTest::mouseClick(fixture.window->Button1, Qt::LeftButton);
    QTest::mouseClick(fixture.window->删除数据库日志, Qt::LeftButton);
    EXPECT_EQ(fixture.services.errors,
              QStringList({ErrorBoxText(ManagedInstanceBackupText()), ErrorBoxText(ManagedInstanceShrinkText())}));
    EXPECT_TRUE(fixture.services.messages.isEmpty());
    EXPECT_EQ(fixture.server.BatchTexts(), QStringList({ServerFactsQuery() + "\r\n", ServerFactsQuery() + "\r\n"}))
        << "no BACKUP, no ALTER: " << fixture.server.BatchTexts().join("\n---\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Routes, ManagedInstanceInTheWindow,
                         testing::Values(fixtures::Route::SqlServerProvider, fixtures::Route::Msdasql),
                         [](const testing::TestParamInfo<fixtures::Route>& info) {
                             return fixtures::RouteName(info.param);
                         });

std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + fixtures::RouteName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerFoldersInTheWindow,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(fixtures::Route::SqlServerProvider,
                                                          fixtures::Route::Msdasql)),
                         ParamName);

} // namespace
