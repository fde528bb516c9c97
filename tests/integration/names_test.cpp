// Names as the server holds them, through both routes (db-lib, and FreeTDS's
// ODBC driver behind MSDASQL) and both front ends (the window, orvandel-cli):
// each reaches the batch exactly, or is refused with its own message and
// nothing is sent. Next to each name the server holds the name a careless
// reader would make of it, so that a name read wrong is sent as another.

#include "app/MSSQLlogmove.h"
#include "batches/backup_batch.h"
#include "batches/execute_batch.h"
#include "batches/log_shrink_batch.h"
#include "batches/name_list.h"
#include "dataaccess/query.h"
#include "tests/gui/fake_services.h"
#include "tests/support/check_list.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/cli_listing.h"
#include "tests/support/records_replies.h"
#include "tests/support/tds_test_server.h"

#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

const QString kCatalogue = QStringLiteral("select name from master..sysdatabases order by name");

// Code units past ASCII as \uXXXX: a failure shows what differs.
std::string Shown(const QString& text)
{
    std::string out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += char(c.unicode());
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toStdString();
    }
    return out;
}

struct NameCase {
    const char* name;
    QString database;   // as the server holds it
    QString lookAlike;  // what a reader that alters it could make of it; the server holds it too
    // Where the name cannot be taken or sent whole: the refusal's start on
    // each route; empty where it reaches the batch exactly.
    QString refusedDbLib;
    QString refusedMsdasql;
};

const QString kLibraryLost = QStringLiteral("的名称含有客户端库无法转换的字符");

const NameCase kNames[] = {
    {"LeadingByteOrderMark", QStringLiteral("\uFEFFbom"), QStringLiteral("bom"), {}, {}},
    {"TwoByteOrderMarks", QStringLiteral("\uFEFF\uFEFFx"), QStringLiteral("\uFEFFx"), {}, {}},
    {"ByteOrderMarkInside", QStringLiteral("a\uFEFFb"), QStringLiteral("ab"), {}, {}},
    {"ZeroWidthSpace", QStringLiteral("a\u200Bb"), QStringLiteral("ab"), {}, {}},
    {"CombiningAccent", QStringLiteral("e\u0301"), QStringLiteral("\u00E9"), {}, {}},
    {"Noncharacters", QStringLiteral("\uFFFE\uFFFF"), QStringLiteral("\uFFFF"), {}, {}},
    {"ReplacementCharacterOfItsOwn", QStringLiteral("a\uFFFDb"), QStringLiteral("a?b"), {}, {}},
    {"SurrogatePair", QStringLiteral("库😀"), QStringLiteral("库"), {}, {}},
    {"Tab", QStringLiteral("a\tb"), QStringLiteral("a b"), {}, {}},
    {"LastPlane", QStringLiteral("z\U0010FFFD"), QStringLiteral("z"), {}, {}},
    // db-lib writes '?' for what it cannot convert; the driver hands the
    // UTF-16 over as it is, which no batch can carry.
    {"LoneSurrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), QStringLiteral("a?b"),
     QStringLiteral("数据库“a?b”") + kLibraryLost, QStringLiteral("数据库“a<U+D800>b”的名称含有不成对的代理项 <U+D800>")},
    {"Nul", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a"),
     QStringLiteral("数据库“a<U+0000>b”的名称含有空字符 <U+0000>"),
     QStringLiteral("数据库“a<U+0000>b”的名称含有空字符 <U+0000>")},
};

struct RouteAndName {
    fixtures::Route route;
    NameCase name;
};

void PrintTo(const RouteAndName& c, std::ostream* os)
{
    *os << fixtures::RouteName(c.route) << ' ' << c.name.name;
}

std::vector<RouteAndName> Cases()
{
    std::vector<RouteAndName> cases;
    for (const fixtures::Route route : {fixtures::Route::SqlServerProvider, fixtures::Route::Msdasql})
        for (const NameCase& name : kNames)
            cases.push_back({route, name});
    return cases;
}

std::string CaseName(const testing::TestParamInfo<RouteAndName>& info)
{
    return std::string(fixtures::RouteName(info.param.route)) + "_" + info.param.name.name;
}

class NameOnRoute : public testing::TestWithParam<RouteAndName> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        server_.AddAccount("sa", "pw");
        // The look-alike first: a name read wrong would be checked as it.
        server_.SetDatabases({"master", Name().lookAlike, Name().database});
        udl_ = dir_.filePath("MSSQL.udl");
        fixtures::WriteDataLinkFile(udl_, fixtures::TestServerInitString(GetParam().route, server_.Port(), "sa", "pw"));
    }

    const NameCase& Name() const { return GetParam().name; }
    const QString& Refusal() const
    {
        return GetParam().route == fixtures::Route::Msdasql ? Name().refusedMsdasql : Name().refusedDbLib;
    }

    // What the server was sent but the listing, the server's facts and the records queries.
    QStringList Batches() const
    {
        QStringList sent;
        for (const QString& t : server_.BatchTexts())
            if (!SqlMatches(t, kCatalogue) && !IsCliListing(t) && !IsRecordsQuery(t) && !IsHostQuery(t))
                sent << t;
        return sent;
    }

    TdsTestServer server_;
    QTemporaryDir dir_;
    QString udl_;
};

TEST_P(NameOnRoute, TheWindowSendsItExactlyOrRefusesItAndSendsNothing)
{
    FakeServices services;
    TMSSQL window(services, udl_);
    window.show();
    QTest::mouseClick(window.连接数据库, Qt::LeftButton);
    ASSERT_TRUE(services.errors.isEmpty()) << services.errors.join("|").toStdString();
    ASSERT_EQ(fixtures::ItemCount(window.chklst1), 3);
    ASSERT_TRUE(fixtures::CheckItem(window.chklst1, 2));
    server_.ClearRecords();

    for (QPushButton* command : {window.Button1, window.删除数据库日志}) {
        SCOPED_TRACE(command->objectName().toStdString());
        services.errors.clear();
        server_.ClearRecords();
        QTest::mouseClick(command, Qt::LeftButton);
        const QStringList sent = Batches();
        if (!Refusal().isEmpty()) {
            ASSERT_EQ(services.errors.size(), 1);
            EXPECT_TRUE(services.errors.front().startsWith(Refusal())) << services.errors.front().toStdString();
            EXPECT_TRUE(sent.isEmpty()) << Shown(sent.join("\n---\n"));
            continue;
        }
        ASSERT_EQ(sent.size(), 1) << "one batch";
        const QString in = "where name in (" + UnicodeLiteral(Name().database) + ") order by name";
        EXPECT_TRUE(sent.front().contains(in)) << Shown(sent.front());
        EXPECT_FALSE(sent.front().contains(UnicodeLiteral(Name().lookAlike) + QLatin1Char(')')))
            << "the look-alike was sent: " << Shown(sent.front());
    }
}

// orvandel-cli with --all takes every name the server listed: a name the
// reader marked (db-lib's '?') is left out and said to be unreadable, one
// read whole but unsendable stops the run before anything is sent.
TEST_P(NameOnRoute, TheCommandLineSendsEveryNameOfTheServerExactlyOrRefusesIt)
{
    const bool marked = GetParam().route == fixtures::Route::SqlServerProvider && Name().refusedDbLib.contains(kLibraryLost);
    for (const QString& command : {QStringLiteral("backup"), QStringLiteral("shrink-log")}) {
        SCOPED_TRACE(command.toStdString());
        server_.ClearRecords();
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"LANG", "LC_ALL", "LANGUAGE"})
            env.insert(variable, "zh_CN.UTF-8");
        env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        cli.setProcessEnvironment(env);
        QStringList args{command, "--udl", udl_, "--all"};
        if (command == QLatin1String("backup"))
            args << "--folder" << "D:\\Wexa";
        cli.start(QStringLiteral(ORVANDEL_CLI_PROGRAM), args);
        ASSERT_TRUE(cli.waitForFinished(60'000));
        const QString said = QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
        const QStringList sent = Batches();
        if (!Refusal().isEmpty() && !marked) {
            EXPECT_NE(cli.exitCode(), 0);
            EXPECT_TRUE(said.contains(Refusal())) << said.toStdString();
            EXPECT_TRUE(sent.isEmpty()) << Shown(sent.join("\n---\n"));
            continue;
        }
        ASSERT_EQ(sent.size(), 1) << said.toStdString();
        std::vector<CheckListItem> items{{"master", true}, {Name().lookAlike, true}};
        if (!marked)
            items.push_back({Name().database, true});
        EXPECT_TRUE(sent.front().contains("where name in (" + BuildQuotedNameList(items) + ") order by name"))
            << Shown(sent.front());
        EXPECT_EQ(sent.front().count(UnicodeLiteral(Name().lookAlike)), 1) << "the look-alike once, as itself";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NameOnRoute, testing::ValuesIn(Cases()), CaseName);

// Above 1,000 names the batch declares and fills a table first: still one
// text, sent whole in one round trip on either route.
class ManyNamesOnRoute : public testing::TestWithParam<fixtures::Route> {};

TEST_P(ManyNamesOnRoute, GoToTheServerAsOneBatchWithTheirTable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TdsTestServer server;
    server.AddAccount("sa", "pw");
    const QString udl = dir.filePath("MSSQL.udl");
    fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(GetParam(), server.Port(), "sa", "pw"));
    std::vector<CheckListItem> items;
    for (int i = 0; i < 2500; ++i)
        items.push_back({QStringLiteral("库%1 O'Neil \uFEFF").arg(i, 4, 10, QLatin1Char('0')), true});
    const QString batches[] = {BuildBackupBatch(BuildNameFilter(items), "/var/opt/mssql/backup", TBackupKind::bkFull, u'/'),
                               BuildLogShrinkBatch(BuildNameFilter(items))};
    for (const QString& batch : batches) {
        server.ClearRecords();
        AdoQuery query;
        query.SetConnectionString("FILE NAME=" + udl);
        ExecuteBatch(query, batch);
        const QStringList sent = server.BatchTexts();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent.front().trimmed(), batch) << "whole, as built";
        EXPECT_TRUE(sent.front().startsWith("declare @names table ("));
    }
}

// A whole instance's batch is megabytes: handed to the library a piece at a
// time, it still reaches the server whole, each pair of surrogates intact
// wherever the pieces end, and the query lets go of it once sent.
TEST_P(ManyNamesOnRoute, ReachTheServerWholeWhenTheBatchIsMegabytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TdsTestServer server;
    server.AddAccount("sa", "pw");
    const QString udl = dir.filePath("MSSQL.udl");
    fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(GetParam(), server.Port(), "sa", "pw"));
    std::vector<CheckListItem> items;
    for (int i = 0; i < 12000; ++i)
        items.push_back({QStringLiteral("db%1_").arg(i, 5, 10, QLatin1Char('0'))
                             + QString::fromUtf16(u"\U0001F600库").repeated(1 + i % 9) + QStringLiteral("'x"),
                         true});
    const QString batch = BuildBackupBatch(BuildNameFilter(items), "/var/opt/mssql/backup", TBackupKind::bkFull, u'/');
    ASSERT_GT(batch.size(), 300000);
    AdoQuery query;
    query.SetConnectionString("FILE NAME=" + udl);
    ExecuteBatch(query, batch);
    const QStringList sent = server.BatchTexts();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.front() == batch + QStringLiteral("\r\n")) << "the batch and its line end, as built";
    EXPECT_TRUE(query.Sql().isEmpty()) << "the query does not keep a batch it has sent";
}

INSTANTIATE_TEST_SUITE_P(Routes, ManyNamesOnRoute,
                         testing::Values(fixtures::Route::SqlServerProvider, fixtures::Route::Msdasql),
                         [](const testing::TestParamInfo<fixtures::Route>& info) {
                             return fixtures::RouteName(info.param);
                         });

} // namespace
