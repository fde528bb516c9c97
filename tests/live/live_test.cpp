// Against a real SQL Server, when ORVANDEL_TEST_UDL names a data link file for
// it: every backup kind and the log shrink on two scratch databases.
// ORVANDEL_TEST_BACKUP_DIR may name the backup folder as the server sees it;
// otherwise the server's default backup folder is used.

#include "batches/backup_batch.h"
#include "commands/maintenance.h"
#include "batches/execute_batch.h"
#include "batches/log_shrink_batch.h"
#include "batches/name_list.h"
#include "connection/datalink.h"
#include "dataaccess/query.h"
#include "tests/support/qt_printers.h"
#include "tests/support/database_lists.h"

#include <QDateTime>
#include <QUuid>
#include <gtest/gtest.h>

using namespace orvandel;

namespace {

QString Bracketed(QString name)
{
    return QLatin1Char('[') + name.replace(QLatin1Char(']'), QLatin1String("]]")) + QLatin1Char(']');
}

class LiveServer : public testing::Test {
protected:
    void SetUp() override
    {
        const QString udl = qEnvironmentVariable("ORVANDEL_TEST_UDL");
        if (udl.isEmpty())
            GTEST_SKIP() << "ORVANDEL_TEST_UDL does not name a data link file for a real server";
        query_ = std::make_unique<AdoQuery>();
        query_->SetConnectionString(DataLinkConnectionString(udl));
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        names_ = {QStringLiteral("orvandel_live_%1").arg(tag), QStringLiteral("orvandel's 测试_%1").arg(tag)};
        for (const QString& name : names_)
            Exec("CREATE DATABASE " + Bracketed(name) + " ALTER DATABASE " + Bracketed(name) + " SET RECOVERY FULL");
        folder_ = qEnvironmentVariable("ORVANDEL_TEST_BACKUP_DIR");
        if (folder_.isEmpty())
            folder_ = Scalar("select cast(SERVERPROPERTY('InstanceDefaultBackupPath') as nvarchar(4000))");
        ASSERT_FALSE(folder_.isEmpty()) << "set ORVANDEL_TEST_BACKUP_DIR to a folder on the server";
        while (folder_.endsWith('\\') || folder_.endsWith('/'))
            folder_.chop(1);
    }
    void TearDown() override
    {
        if (!query_)
            return;
        for (const QString& name : names_) {
            try {
                Exec("IF DB_ID(" + UnicodeLiteral(name) + ") IS NOT NULL BEGIN ALTER DATABASE " + Bracketed(name)
                     + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE DROP DATABASE " + Bracketed(name) + " END");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "could not drop " << name.toStdString() << ": " << e.what();
            }
        }
    }

    void Exec(const QString& sql)
    {
        query_->SqlClear();
        query_->SqlAdd(sql);
        query_->ExecSQL();
    }
    QStringList Column(const QString& sql)
    {
        query_->SqlClear();
        query_->SqlAdd(sql);
        query_->Open();
        QStringList values;
        for (query_->First(); !query_->Eof(); query_->Next())
            values << query_->FieldByName("v").AsString();
        query_->Close();
        return values;
    }
    QString Scalar(const QString& sql) { return Column("select (" + sql + ") as v").value(0); }

    QString CheckedList() const
    {
        std::vector<CheckListItem> items;
        for (const QString& n : names_)
            items.push_back({n, true});
        return BuildQuotedNameList(items);
    }

    std::unique_ptr<AdoQuery> query_;
    QStringList names_;
    QString folder_;
};

TEST_F(LiveServer, EveryKindOfBackupWritesOneReadableFilePerDatabaseAndTheShrinkEndsInFull)
{
    const QString since = Scalar("convert(nvarchar(30), GETDATE(), 126)");
    for (TBackupKind kind : {TBackupKind::bkFull, TBackupKind::bkDifferential, TBackupKind::bkLog}) {
        ExecuteBatch(*query_, BuildBackupBatch(CheckedList(), folder_, kind));
        for (const QString& name : names_) {
            const QStringList files = Column(
                "select f.physical_device_name as v from msdb..backupset s join msdb..backupmediafamily f"
                " on f.media_set_id = s.media_set_id where s.database_name = " + UnicodeLiteral(name)
                + " and s.backup_start_date >= " + UnicodeLiteral(since) + " and f.physical_device_name like "
                + UnicodeLiteral("%" + BackupSuffix(kind)) + " order by s.backup_start_date");
            ASSERT_EQ(files.size(), 1) << name.toStdString() << BackupSuffix(kind).toStdString();
            EXPECT_TRUE(files[0].startsWith(folder_ + "\\" + name) || files[0].startsWith(folder_ + "/" + name))
                << files[0].toStdString();
            query_->SqlClear();
            query_->SqlAdd("RESTORE HEADERONLY FROM DISK = " + UnicodeLiteral(files[0]));
            query_->Open();
            EXPECT_FALSE(query_->Eof()) << files[0].toStdString();
            EXPECT_EQ(query_->FieldByName("DatabaseName").AsString(), name);
            query_->Close();
        }
    }

    Exec("ALTER DATABASE " + Bracketed(names_[0]) + " SET RECOVERY SIMPLE");
    Exec("ALTER DATABASE " + Bracketed(names_[1]) + " SET RECOVERY BULK_LOGGED");
    ExecuteBatch(*query_, BuildLogShrinkBatch(CheckedList()));
    for (const QString& name : names_)
        EXPECT_EQ(Scalar("select recovery_model_desc from sys.databases where name = " + UnicodeLiteral(name)), "FULL")
            << name.toStdString();
}

// The server's own records: a shrink breaks the log backup chain (SIMPLE and
// back), a log backup is then refused with the reason, and a full backup
// mends the chain.
TEST_F(LiveServer, TheRecordsShowTheChainBrokenByAShrinkAndMendedByAFullBackup)
{
    const DatabaseList items = fixtures::AllChecked(names_);
    SilentListener silent;
    RunBackup(*query_, {items, folder_, TBackupKind::bkFull}, silent);

    const QString shrunk = Details(RunLogShrink(*query_, items, silent).report);
    for (const QString& name : names_)
        EXPECT_TRUE(shrunk.contains(name + "\tFULL\t")) << shrunk.toStdString();
    EXPECT_EQ(shrunk.count("日志链已中断"), names_.size()) << shrunk.toStdString();

    const BackupOutcome refused = RunBackup(*query_, {items, folder_, TBackupKind::bkLog}, silent);
    EXPECT_TRUE(refused.Failed()) << "a log backup after the shrink should be refused";
    const QString why = Details(refused.report);
    EXPECT_EQ(why.count("原因：日志链中断以来还没有完整备份"), names_.size()) << why.toStdString();
    for (const BackupRecord& r : refused.report.records)
        EXPECT_EQ(r.result, DatabaseResult::Failed) << r.name.toStdString();

    const QString full = Details(RunBackup(*query_, {items, folder_, TBackupKind::bkFull}, silent).report);
    for (const QString& name : names_)
        EXPECT_TRUE(full.contains(name + "\t完成\t" + folder_)) << full.toStdString();
    EXPECT_FALSE(full.contains("日志链已中断")) << full.toStdString();
}

} // namespace
