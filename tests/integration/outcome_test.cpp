// After a backup or a log shrink the window reads what the server recorded,
// on the same connection, and offers it as the box's details; the boxes keep
// their own texts.

#include "app/MSSQLlogmove.h"
#include "tests/gui/fake_services.h"
#include "tests/support/check_list.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/every.h"
#include "tests/support/qt_printers.h"
#include "tests/support/records_replies.h"
#include "tests/support/tds_test_server.h"
#include "tests/support/window_fixture.h"

#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

const QStringList kDatabases = {"gone", "master", "model", "msdb", "销售库"};

class OutcomeTest : public testing::Test {
protected:
    void SetUp() override
    {
        QTest::mouseClick(window_->连接数据库, Qt::LeftButton);
        ASSERT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
        server_.ClearRecords();
    }
    void Check(const QString& name)
    {
        const int row = int(fixtures::ItemTexts(window_->chklst1).indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        ASSERT_TRUE(fixtures::CheckItem(window_->chklst1, row));
    }
    // The maintenance batch gets `batch`, the records query `records`.
    void Answer(Script batch, Script records)
    {
        server_.SetBatchHandler([batch, records](const QString& sql) -> std::optional<Script> {
            if (IsHostQuery(sql))
                return std::nullopt; // the server's facts, as its host says them
            return IsRecordsQuery(sql) ? records : batch;
        });
    }
    QString RecordsQuery() const
    {
        const QStringList texts = server_.BatchTexts();
        EXPECT_EQ(texts.size(), 3) << "the facts, one batch and one records query per command";
        return texts.value(2);
    }

    fixtures::WindowOnTestServer fixture_{kDatabases, "sa", "pw"};
    TdsTestServer& server_ = fixture_.server;
    FakeServices& services_ = fixture_.services;
    std::unique_ptr<TMSSQL>& window_ = fixture_.window;
};

TEST_F(OutcomeTest, ABackupThatSucceedsKeepsItsBoxAndOffersEachDatabasesFile)
{
    Check("model");
    Check("销售库");
    Answer(Script{Info(3014, 1, 0, "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds."),
                  Done(DoneFlags::More), Done(DoneFlags::Final)},
           BackupRows({{u"model", u"D:\\Wexa\\model20261216101500_FULL.bak", u"3450880", u"2", u"0"},
                       {u"销售库", u"D:\\Wexa\\销售库20261216101502_FULL.bak", u"1536", u"0", u"0"}}));
    QTest::mouseClick(window_->Button1, Qt::LeftButton);

    EXPECT_EQ(services_.messages, QStringList({"备份成功！！"}));
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    ASSERT_EQ(services_.messageDetails.size(), 1);
    const QString details = services_.messageDetails.front();
    EXPECT_TRUE(details.contains("model\t完成\tD:\\Wexa\\model20261216101500_FULL.bak\t3.3 MB\t2 秒")) << details.toStdString();
    EXPECT_TRUE(details.contains("销售库\t完成\tD:\\Wexa\\销售库20261216101502_FULL.bak\t1.5 KB\t0 秒")) << details.toStdString();

    const QString query = RecordsQuery();
    EXPECT_TRUE(query.contains("s.type = 'D'")) << query.toStdString();
    EXPECT_TRUE(query.contains("where d.name in (N'model',N'销售库')")) << query.toStdString();
    EXPECT_TRUE(query.contains("dateadd(second, -")) << "the window is by the server's clock: " << query.toStdString();
    EXPECT_TRUE(window_->qry1->Sql().isEmpty()) << "the records query, a whole instance long, is let go once read";

    // The whole log of the run, which the box offers to open.
    ASSERT_EQ(services_.logFiles.size(), 1);
    QFile log(services_.logFiles.front());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << services_.logFiles.front().toStdString();
    EXPECT_EQ(log.readAll(), QByteArray("BACKUP DATABASE successfully processed 329 pages in 0.020 seconds.\n"));
}

TEST_F(OutcomeTest, AFailedBackupKeepsTheServersMessageAndNamesEachDatabasesOutcome)
{
    Check("gone");
    Check("model");
    Check("msdb");
    // "gone" was dropped after the listing: the batch skips it and the
    // records have no row for it.
    Answer(Script{Info(4035, 1, 0, "Processed 328 pages for database 'model', file 'modeldev' on file 1."),
                  Info(3014, 1, 0, "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds."),
                  Done(DoneFlags::More),
                  Error(3201, 1, 16, "Cannot open backup device 'D:\\Wexa\\msdb20261216101500_FULL.bak'."),
                  Error(3013, 1, 16, "BACKUP DATABASE is terminating abnormally."),
                  Done(DoneFlags::More | DoneFlags::Error), Done(DoneFlags::Final)},
           BackupRows({{u"model", u"D:\\Wexa\\model20261216101500_FULL.bak", u"3450880", u"2", u"0"},
                       {u"msdb", Null, Null, Null, u"0"}}));
    QTest::mouseClick(window_->Button1, Qt::LeftButton);

    EXPECT_TRUE(services_.messages.isEmpty());
    ASSERT_EQ(services_.errors.size(), 1);
    EXPECT_TRUE(services_.errors.front().startsWith("Cannot open backup device")) << "the box's own text stays";
    ASSERT_EQ(services_.errorDetails.size(), 1);
    const QString details = services_.errorDetails.front();
    EXPECT_TRUE(details.contains("gone\t未找到\t\t\t\t\n")) << details.toStdString();
    EXPECT_TRUE(details.contains("model\t完成\t")) << details.toStdString();
    EXPECT_TRUE(details.contains("msdb\t失败\t\t\t\tCannot open backup device 'D:\\Wexa\\msdb20261216101500_FULL.bak'. "
                                 "BACKUP DATABASE is terminating abnormally.\n"))
        << details.toStdString();
    EXPECT_EQ(services_.errorAttentions, QStringList({"1 个数据库备份失败：msdb"}))
        << "the one that failed in a run that partly succeeded, without opening anything";
    ASSERT_EQ(services_.tables.size(), 1u);
    EXPECT_EQ(services_.tables[0].marked, (std::vector<bool>{true, false, true}));

    // The run log has the server's errors in their place among its messages.
    ASSERT_EQ(services_.logFiles.size(), 1);
    QFile log(services_.logFiles.front());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << services_.logFiles.front().toStdString();
    EXPECT_EQ(QString::fromUtf8(log.readAll()),
              "Processed 328 pages for database 'model', file 'modeldev' on file 1.\n"
              "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds.\n"
              "错误 3201：Cannot open backup device 'D:\\Wexa\\msdb20261216101500_FULL.bak'.\n"
              "错误 3013：BACKUP DATABASE is terminating abnormally.\n");
}

TEST_F(OutcomeTest, ALogBackupRefusedForABrokenChainSaysWhyInChinese)
{
    Check("model");
    window_->rb3->setChecked(true);
    Answer(Script{Error(4214, 1, 16, "BACKUP LOG cannot be performed because there is no current database backup."),
                  Error(3013, 1, 16, "BACKUP LOG is terminating abnormally."),
                  Done(DoneFlags::More | DoneFlags::Error), Done(DoneFlags::Final)},
           BackupRows({{u"model", Null, Null, Null, u"1"}}));
    QTest::mouseClick(window_->Button1, Qt::LeftButton);

    ASSERT_EQ(services_.errorDetails.size(), 1);
    const QString details = services_.errorDetails.front();
    EXPECT_TRUE(details.contains("\t失败\t\t\t\tBACKUP LOG cannot be performed")) << details.toStdString();
    EXPECT_TRUE(details.contains("原因：日志链中断以来还没有完整备份")) << details.toStdString();
    EXPECT_TRUE(RecordsQuery().contains("s.type = 'L'"));
}

TEST_F(OutcomeTest, RecordsThatCannotBeReadLeaveEachDatabaseWithoutAnErrorUnknown)
{
    Check("model");
    Answer(Script{Done(DoneFlags::Final)},
           Script{Error(229, 5, 14, "The SELECT permission was denied on the object 'backupset', database 'msdb', "
                                    "schema 'dbo'."),
                  Done(DoneFlags::Error)});
    QTest::mouseClick(window_->Button1, Qt::LeftButton);

    EXPECT_EQ(services_.messages, QStringList({"备份成功！！"}));
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    ASSERT_EQ(services_.messageDetails.size(), 1);
    EXPECT_TRUE(services_.messageDetails.front().contains("model\t未知\t")) << "no error in its turn, no record read";
    ASSERT_EQ(services_.messageAttentions.size(), 1);
    EXPECT_TRUE(services_.messageAttentions.front().startsWith("无法读取服务器的记录："));
    EXPECT_TRUE(services_.messageAttentions.front().contains("SELECT permission was denied"));

    // The connection is still in step for the next command.
    server_.SetBatchHandler(nullptr);
    QTest::mouseClick(window_->连接数据库, Qt::LeftButton);
    EXPECT_EQ(fixtures::ItemTexts(window_->chklst1), kDatabases);
}

TEST_F(OutcomeTest, ALogShrinkShowsEachDatabasesRecoveryModelLogSizeAndBrokenChain)
{
    Check("gone");
    Check("model");
    Check("msdb");
    Answer(Script{DoneInProc(DoneFlags::More), Done(DoneFlags::Final)},
           Script{ColMetadata({NVarChar("name", 128), NVarChar("recovery_model", 60), NVarChar("log_size_kb", 30),
                               NVarChar("chain_broken", 1)}),
                  Row({u"model", u"FULL", u"11264", u"1"}), Row({u"msdb", u"FULL", u"768", u"0"}),
                  Done(DoneFlags::Count, 2)});
    QTest::mouseClick(window_->删除数据库日志, Qt::LeftButton);

    EXPECT_EQ(services_.messages, QStringList({"删除日志成功！！"}));
    ASSERT_EQ(services_.messageDetails.size(), 1);
    const QString details = services_.messageDetails.front();
    EXPECT_TRUE(details.contains("model\t完成\tFULL\t11 MB\t日志链已中断：请做一次完整或差异备份\n")) << details.toStdString();
    EXPECT_TRUE(details.contains("msdb\t完成\tFULL\t768 KB\t\n")) << details.toStdString();
    EXPECT_TRUE(details.contains("gone\t未找到\t\t\t\n")) << details.toStdString();
    EXPECT_EQ(services_.messageAttentions, QStringList({"日志链已中断：请做一次完整或差异备份（1 个数据库：model）"}))
        << "the broken chain is said under the box's own text";
    EXPECT_TRUE(RecordsQuery().contains("last_log_backup_lsn is null"));
}

// The cancels below hold on both routes: each reads back what the server
// holds after the attention, on the connection the run listed.
class CancelOnRoute : public OutcomeTest, public testing::WithParamInterface<fixtures::Route> {
protected:
    void SetUp() override
    {
        fixtures::WriteDataLinkFile(fixture_.udl,
                                    fixtures::TestServerInitString(GetParam(), server_.Port(), "sa", "pw"));
        OutcomeTest::SetUp();
    }
};

// A cancel can stop the shrink between SIMPLE and FULL: the window reads the
// recovery models back and names the databases it left in SIMPLE.
TEST_P(CancelOnRoute, ACancelledLogShrinkSaysWhichCheckedDatabasesAreNowInSimple)
{
    Check("model");
    Check("msdb");
    Check("销售库");
    Answer(Script{Info(5701, 1, 0, "Changed database context to 'model'."), SilenceUntilAttention()},
           ShrinkRows({{u"model", u"FULL", u"1024", u"1"}, {u"msdb", u"SIMPLE", u"768", u"0"},
                       {u"销售库", u"SIMPLE", u"512", u"0"}}));
    fixtures::Every(window_.get(), 20, [&] { fixtures::ClickCancel(window_.get()); });
    QTest::mouseClick(window_->删除数据库日志, Qt::LeftButton);

    EXPECT_TRUE(services_.messages.isEmpty());
    EXPECT_EQ(services_.errors, QStringList({"操作已取消\n以下 2 个数据库现在处于 SIMPLE 恢复模式：msdb、销售库."}));
    EXPECT_EQ(server_.AttentionCount(), 1);
    EXPECT_TRUE(RecordsQuery().contains("recovery_model_desc")) << "read back after the cancel";
    ASSERT_EQ(services_.errorDetails.size(), 1);
    EXPECT_TRUE(services_.errorDetails.front().contains("model\t已取消\tFULL\t1.0 MB\t"))
        << services_.errorDetails.front().toStdString();
    EXPECT_TRUE(services_.errorDetails.front().contains("msdb\t已取消\tSIMPLE\t768 KB\t\n"))
        << services_.errorDetails.front().toStdString();
}

TEST_P(CancelOnRoute, ACancelledLogShrinkThatLeftNoneInSimpleSaysThatToo)
{
    Check("model");
    Answer(Script{SilenceUntilAttention()}, ShrinkRows({{u"model", u"FULL", u"1024", u"0"}}));
    fixtures::Every(window_.get(), 20, [&] { fixtures::ClickCancel(window_.get()); });
    QTest::mouseClick(window_->删除数据库日志, Qt::LeftButton);
    EXPECT_EQ(services_.errors, QStringList({"操作已取消\n所选数据库都不处于 SIMPLE 恢复模式."}));
}

TEST_P(CancelOnRoute, ACancelledBackupSaysWhichDatabasesWereBackedUpBeforeTheCancel)
{
    Check("model");
    Check("msdb");
    Answer(Script{Info(3014, 1, 0, "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds."),
                  Done(DoneFlags::More), Info(3211, 1, 10, "10 percent processed."), SilenceUntilAttention()},
           BackupRows({{u"model", u"D:\\Wexa\\model20261216101500_FULL.bak", u"3450880", u"2", u"0"},
                       {u"msdb", Null, Null, Null, u"0"}}));
    fixtures::Every(window_.get(), 20, [&] { fixtures::ClickCancel(window_.get()); });
    QTest::mouseClick(window_->Button1, Qt::LeftButton);

    EXPECT_EQ(services_.errors, QStringList({"操作已取消."}));
    ASSERT_EQ(services_.errorDetails.size(), 1);
    const QString details = services_.errorDetails.front();
    EXPECT_TRUE(details.contains("model\t完成\t")) << details.toStdString();
    EXPECT_TRUE(details.contains("msdb\t已取消\t\t\t\t\n")) << details.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Routes, CancelOnRoute,
                         testing::Values(fixtures::Route::SqlServerProvider, fixtures::Route::Msdasql),
                         [](const testing::TestParamInfo<fixtures::Route>& info) {
                             return fixtures::RouteName(info.param);
                         });

// Closing the window does not stop a log shrink halfway: the batch ends on
// the server, no attention is sent.
TEST_F(OutcomeTest, ClosingTheWindowDuringALogShrinkLetsTheBatchEnd)
{
    Check("model");
    Answer(Script{Info(5701, 1, 0, "Changed database context to 'model'."), Pause(std::chrono::milliseconds(1500)),
                  Info(2528, 1, 10, "DBCC execution completed."), DoneInProc(DoneFlags::More), Done(DoneFlags::Final)},
           ShrinkRows({{u"model", u"FULL", u"1024", u"1"}}));
    bool closed = false;
    fixtures::Every(window_.get(), 20, [&] {
        if (!closed && fixtures::VisibleDialog(window_.get()))
            closed = window_->close();
    });
    QTest::mouseClick(window_->删除数据库日志, Qt::LeftButton);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    window_.reset(); // waits for the batch, within its bound
    EXPECT_EQ(server_.AttentionCount(), 0);
    EXPECT_TRUE(server_.BatchTexts().value(2).startsWith("select d.name as name")) << "the batch ran to its end";
}

} // namespace
