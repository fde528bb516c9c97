// Against a real SQL Server: the backup and the log shrink commands as the
// window runs them, each outcome held against what the server itself
// recorded (msdb's backupset and backupmediafamily, sys.databases,
// sys.master_files), never against what the program says.
//
//   ORVANDEL_TEST_UDL            a data link file for the server; its provider is the route
//   ORVANDEL_TEST_UDL_ODBC       optional: a second one, for the other route
//   ORVANDEL_TEST_BACKUP_FOLDER  the folder as the server sees it; default
//                                SERVERPROPERTY('InstanceDefaultBackupPath')
//   ORVANDEL_TEST_LIVE_MANY      databases backed up in one run; default 1200
//
// Every database the suite makes is named with a prefix of this run's own
// (orvandel_live_<pid>_<random>_<case>_), and every one is dropped again in
// the tear-down, after a failure too, with its backup history and the files
// its backups wrote. The first case on each connection drops what a killed
// run of the suite left: databases of the same pattern older than a day.
//
// ORVANDEL_TEST_LIVE_MODEL is set only by the run against the project's own
// instance model; a case that needs what only a real server has is skipped
// there with its reason, never against a real server.

#include "batches/name_list.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "connection/datalink.h"
#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/datalink_model.h"
#include "dataaccess/query.h"
#include "tests/support/qt_printers.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>

#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace orvandel;

namespace {

bool UnderModel()
{
    return qEnvironmentVariableIsSet("ORVANDEL_TEST_LIVE_MODEL");
}

// A fact that only a real server can give: skipped, with why, under the model alone.
#define ORVANDEL_REAL_SERVER_ONLY(why)                                  \
    do {                                                               \
        if (UnderModel()) {                                            \
            GTEST_SKIP() << "under the instance model: " << (why);      \
        }                                                              \
    } while (false)

QString Bracketed(QString name)
{
    return QLatin1Char('[') + name.replace(QLatin1Char(']'), QLatin1String("]]")) + QLatin1Char(']');
}

// A LIKE pattern that matches the text itself anywhere in a name (a name
// may begin with U+FEFF before the prefix).
QString Containing(const QString& text)
{
    QString p;
    for (QChar c : text) {
        if (c == u'_' || c == u'%' || c == u'[')
            p += QLatin1Char('[') + c + QLatin1Char(']');
        else
            p += c;
    }
    return UnicodeLiteral(QLatin1Char('%') + p + QLatin1Char('%'));
}

// orvandel_live_<pid>_<random>_: no two runs share it.
const QString& RunPrefix()
{
    static const QString prefix = QStringLiteral("orvandel_live_%1_%2_")
                                      .arg(QCoreApplication::applicationPid())
                                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    return prefix;
}

int ManyCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("ORVANDEL_TEST_LIVE_MANY", &ok);
    return ok && n > 0 ? n : 1200;
}

struct LiveRoute {
    const char* name;
    const char* variable;
};
const LiveRoute kRoutes[] = {{"Udl", "ORVANDEL_TEST_UDL"}, {"UdlOdbc", "ORVANDEL_TEST_UDL_ODBC"}};

void PrintTo(const LiveRoute& route, std::ostream* os)
{
    *os << route.variable;
}

std::string RouteName(const testing::TestParamInfo<LiveRoute>& info)
{
    return info.param.name;
}

ProviderKind RouteOf(const QString& udl)
{
    return ReadDataLink(ConnectionProperties::Parse(ReadDataLinkFile(udl))).Kind();
}

// Every message of a command as the listener hears it.
class Heard : public CommandListener {
public:
    void Line(const DiagRecord& record) override { lines.push_back(record); }
    void Status(const ProgressStatus&) override {}
    int Count(qint32 number) const
    {
        return int(std::count_if(lines.begin(), lines.end(), [&](const DiagRecord& r) { return r.nativeError == number; }));
    }
    std::vector<DiagRecord> lines;
};

// A backup row of msdb: the database, the file its media family names, the
// type. Two backups within one second write the same file name.
struct BackupRow {
    QString name, file, type;
    friend bool operator<(const BackupRow& a, const BackupRow& b)
    {
        return std::tie(a.name, a.file, a.type) < std::tie(b.name, b.file, b.type);
    }
};
// backup_set_id to its row.
using BackupSets = std::map<qint64, BackupRow>;

struct DatabaseRow {
    QString name, recovery, state, logChain;
};

struct LogFileRow {
    QString name, logName;
    qint64 pages = 0;
};

// One connection to the server of a data link variable, and the scratch
// databases of one case.
class LiveServer : public testing::Test {
protected:
    virtual const LiveRoute& Route() const = 0;

    void SetUp() override
    {
        const LiveRoute& route = Route();
        udl_ = qEnvironmentVariable(route.variable);
        if (udl_.isEmpty())
            GTEST_SKIP() << route.variable << " does not name a data link file for a real server";
        route_ = RouteOf(udl_);
        if (route.variable != kRoutes[0].variable) {
            const QString first = qEnvironmentVariable(kRoutes[0].variable);
            if (!first.isEmpty() && RouteOf(first) == route_)
                GTEST_SKIP() << route.variable << " names the same route as " << kRoutes[0].variable;
        }
        query_ = std::make_unique<AdoQuery>();
        // The listing makes the connection, as the window's first click does.
        ListDatabases(*query_, DataLinkPath(udl_));
        Connect();
        static std::set<QString> cleaned;
        if (cleaned.insert(udl_).second)
            DropLeftovers();
        static int cases = 0;
        prefix_ = RunPrefix() + QStringLiteral("c%1_").arg(++cases);
        folder_ = qEnvironmentVariable("ORVANDEL_TEST_BACKUP_FOLDER");
        if (folder_.isEmpty()) {
            const auto rows = Rows("select cast(SERVERPROPERTY('InstanceDefaultBackupPath') as nvarchar(4000)) as v", {"v"});
            folder_ = rows.empty() ? QString() : rows[0].value(0);
        }
        ASSERT_FALSE(folder_.isEmpty()) << "set ORVANDEL_TEST_BACKUP_FOLDER to a folder as the server sees it";
    }

    void TearDown() override
    {
        if (!admin_ || prefix_.isEmpty())
            return;
        // A case may have ended with its connection gone: a second try on a new one.
        for (int attempt = 1;; ++attempt) {
            try {
                if (attempt > 1)
                    Connect();
                DropScratch(Containing(prefix_));
                EXPECT_TRUE(ScratchDatabases(Containing(prefix_)).empty()) << "scratch databases remain";
                return;
            } catch (const std::exception& e) {
                if (attempt == 2) {
                    ADD_FAILURE() << "could not drop the scratch databases of " << prefix_.toStdString() << ": "
                                  << e.what();
                    return;
                }
            }
        }
    }

    // ------------------------------------------------ talking to the server
    // The suite's own statements go on a connection of their own, so that
    // the commands' connection is the window's alone.
    void Connect()
    {
        admin_ = std::make_unique<AdoQuery>();
        // Clearing msdb's history of a database takes long on a busy server.
        admin_->SetCommandTimeout(600);
        ListDatabases(*admin_, DataLinkPath(udl_));
    }
    void Exec(const QString& sql)
    {
        admin_->SqlClear();
        admin_->SqlAdd(sql);
        admin_->ExecSQL();
    }
    std::vector<QStringList> Rows(const QString& sql, const QStringList& columns)
    {
        admin_->SqlClear();
        admin_->SqlAdd(sql);
        admin_->Open();
        std::vector<QStringList> rows;
        for (admin_->First(); !admin_->Eof(); admin_->Next()) {
            QStringList row;
            for (const QString& c : columns)
                row << admin_->FieldByName(c).AsString();
            rows.push_back(row);
        }
        admin_->Close();
        admin_->SqlClear();
        return rows;
    }

    // ------------------------------------------------ the server's records
    std::vector<DatabaseRow> ScratchDatabases(const QString& pattern)
    {
        std::vector<DatabaseRow> out;
        for (const QStringList& r : Rows(
                 "select d.name as name, convert(nvarchar(60), d.recovery_model_desc) as recovery_model,"
                 " convert(nvarchar(60), d.state_desc) as state,"
                 " case when rs.last_log_backup_lsn is null then N'0' else N'1' end as log_chain"
                 " from master.sys.databases d"
                 " left join master.sys.database_recovery_status rs on rs.database_id = d.database_id"
                 " where d.name like " + pattern + " order by d.name",
                 {"name", "recovery_model", "state", "log_chain"}))
            out.push_back({r[0], r[1], r[2], r[3]});
        return out;
    }
    std::map<QString, DatabaseRow> DatabasesByName()
    {
        std::map<QString, DatabaseRow> out;
        for (const DatabaseRow& r : ScratchDatabases(Containing(prefix_)))
            out[r.name] = r;
        return out;
    }
    BackupSets History(const QString& pattern)
    {
        BackupSets out;
        for (const QStringList& r : Rows(
                 "select convert(nvarchar(30), s.backup_set_id) as id, s.database_name as name,"
                 " convert(nvarchar(260), m.physical_device_name) as [file], convert(nvarchar(1), s.type) as type"
                 " from msdb.dbo.backupset s join msdb.dbo.backupmediafamily m on m.media_set_id = s.media_set_id"
                 " where s.database_name like " + pattern + " order by s.backup_set_id",
                 {"id", "name", "file", "type"}))
            out[r[0].toLongLong()] = {r[1], r[2], r[3]};
        return out;
    }
    BackupSets History() { return History(Containing(prefix_)); }
    std::map<QString, LogFileRow> LogFiles()
    {
        std::map<QString, LogFileRow> out;
        for (const QStringList& r : Rows(
                 "select d.name as name, f.name as log_name, convert(nvarchar(30), f.size) as pages"
                 " from master.sys.master_files f join master.sys.databases d on d.database_id = f.database_id"
                 " where f.file_id = 2 and d.name like " + Containing(prefix_) + " order by d.name",
                 {"name", "log_name", "pages"}))
            out[r[0]] = {r[0], r[1], r[2].toLongLong()};
        return out;
    }

    // ------------------------------------------------ scratch databases
    QString Scratch(const QString& suffix) const { return prefix_ + suffix; }

    void Create(const QStringList& names)
    {
        qsizetype made = 0;
        for (const QString& name : names) {
            Exec("CREATE DATABASE " + Bracketed(name));
            // A copy of model at first; each file then gives back what it does not use.
            Exec("exec (" + UnicodeLiteral("USE " + Bracketed(name) + " DBCC SHRINKFILE (1, 1) DBCC SHRINKFILE (2, 1)")
                 + ")");
            if (++made % 100 == 0)
                std::cerr << "  created " << made << " of " << names.size() << " scratch databases\n";
        }
    }

    // The databases as the listing reads them from the server, these checked.
    DatabaseList Checked(const QStringList& names)
    {
        DatabaseList list = ListDatabases(*query_, DataLinkPath(udl_));
        QSet<QString> wanted(names.begin(), names.end());
        for (qsizetype i = 0; i < list.size(); ++i)
            if (wanted.remove(list.Name(i)))
                list.SetChecked(i, true);
        EXPECT_TRUE(wanted.isEmpty()) << "the listing does not hold, as the server does: "
                                      << QStringList(wanted.begin(), wanted.end()).join(u", ").toStdString();
        return list;
    }

    BackupOutcome Backup(const QStringList& names, TBackupKind kind, CommandListener& listener)
    {
        const DatabaseList list = Checked(names);
        query_->StartCommand();
        return RunBackup(*query_, {list, folder_, kind}, listener);
    }

    // A full backup as a base for what a case tries next.
    void TakeFullBackups(const QStringList& names)
    {
        Heard heard;
        const BackupOutcome base = Backup(names, TBackupKind::bkFull, heard);
        ASSERT_FALSE(base.Failed()) << base.failure.toStdString() << "\n" << Details(base.report).toStdString();
    }

    // Each scratch database's files, backup history and the database itself.
    void DropScratch(const QString& pattern)
    {
        std::set<QString> files;
        for (const auto& [id, r] : History(pattern))
            files.insert(r.file);
        QStringList kept;
        for (const QString& file : files) {
            try {
                Exec("exec master.dbo.xp_delete_file 0, " + UnicodeLiteral(file));
            } catch (const std::exception& e) {
                kept << file;
            }
        }
        if (!kept.isEmpty())
            std::cerr << "  these backup files stay on the server (xp_delete_file needs sysadmin):\n    "
                      << kept.join(QLatin1String("\n    ")).toStdString() << "\n";
        for (const DatabaseRow& d : ScratchDatabases(pattern)) {
            try {
                Exec("exec msdb.dbo.sp_delete_database_backuphistory @database_name = " + UnicodeLiteral(d.name));
            } catch (const std::exception& e) {
                std::cerr << "  the backup history of " << d.name.toStdString()
                          << " stays in msdb (sp_delete_database_backuphistory needs sysadmin): " << e.what() << "\n";
            }
            if (d.state == u"ONLINE")
                Exec("ALTER DATABASE " + Bracketed(d.name) + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
            Exec("DROP DATABASE " + Bracketed(d.name));
        }
    }

    // What a killed run left: databases of the suite's pattern older than a
    // day (a run under way now is younger).
    void DropLeftovers()
    {
        const QString pattern = UnicodeLiteral(QStringLiteral("%orvandel[_]live[_][0-9]%"));
        QStringList old;
        for (const QStringList& r :
             Rows("select name as name from master.sys.databases where name like " + pattern
                      + " and create_date < dateadd(hour, -24, getdate()) order by name",
                  {"name"}))
            old << r[0];
        for (const QString& name : old) {
            DropScratch(UnicodeLiteral(QString(name).replace(u'[', QLatin1String("[[]"))
                                           .replace(u'_', QLatin1String("[_]"))
                                           .replace(u'%', QLatin1String("[%]"))));
        }
        const auto left = Rows("select name as name from master.sys.databases where name like " + pattern
                                   + " and create_date < dateadd(hour, -24, getdate())",
                               {"name"});
        EXPECT_TRUE(left.empty()) << "a leftover of an earlier run could not be dropped: " << left[0][0].toStdString();
        if (!old.isEmpty())
            std::cerr << "  dropped " << old.size() << " databases an earlier run left\n";
    }

    // The rows this run added to msdb: in after, not in before. Each
    // database has at most one; a second would be a backup the run did not ask for.
    static std::set<BackupRow> Added(const BackupSets& before, const BackupSets& after)
    {
        std::set<BackupRow> added;
        std::set<QString> names;
        for (const auto& [id, row] : after) {
            if (before.count(id))
                continue;
            EXPECT_TRUE(names.insert(row.name).second) << "two new backups of " << row.name.toStdString();
            added.insert(row);
        }
        return added;
    }

    // The outcome's done databases are exactly those msdb holds a new
    // backup of, each with the file the outcome names.
    static void ExpectDoneIsRecorded(const BackupOutcome& out, const std::set<BackupRow>& added, TBackupKind kind)
    {
        const QString type = kind == TBackupKind::bkFull ? QStringLiteral("D")
                             : kind == TBackupKind::bkDifferential ? QStringLiteral("I")
                                                                   : QStringLiteral("L");
        std::set<BackupRow> done;
        for (const BackupRecord& r : out.report.records)
            if (r.result == DatabaseResult::Done)
                done.insert({r.name, r.file, type});
        EXPECT_EQ(done.size(), added.size()) << "done in the outcome, new in msdb.dbo.backupset";
        for (const BackupRow& r : added)
            EXPECT_TRUE(done.count(r)) << "msdb holds " << r.file.toStdString() << " of " << r.name.toStdString()
                                       << ", which the outcome does not call done";
        for (const BackupRow& r : done)
            EXPECT_TRUE(added.count(r)) << "the outcome calls " << r.name.toStdString() << " done with "
                                        << r.file.toStdString() << ", which msdb does not hold";
    }

    static const BackupRecord* RecordOf(const BackupOutcome& out, const QString& name)
    {
        for (const BackupRecord& r : out.report.records)
            if (r.name == name)
                return &r;
        return nullptr;
    }

    QString udl_;
    ProviderKind route_ = ProviderKind::Unknown;
    std::unique_ptr<AdoQuery> query_; // the commands', as the window's
    std::unique_ptr<AdoQuery> admin_; // the suite's own statements
    QString prefix_;
    QString folder_;
};

class Live : public LiveServer, public testing::WithParamInterface<LiveRoute> {
protected:
    const LiveRoute& Route() const override { return GetParam(); }
};

// Above the 1,000 names a statement may list: the names travel as rows,
// and the server backs up every one in the one batch.
TEST_P(Live, BacksUpManyDatabasesInOneRun)
{
    QStringList names;
    for (int i = 1; i <= ManyCount(); ++i)
        names << Scratch(QStringLiteral("many_%1").arg(i, 5, 10, QLatin1Char('0')));
    Create(names);
    const BackupSets before = History();
    Heard heard;
    const BackupOutcome out = Backup(names, TBackupKind::bkFull, heard);
    ASSERT_FALSE(out.Failed()) << out.failure.toStdString();
    ASSERT_EQ(out.report.records.size(), std::size_t(names.size()));
    for (const BackupRecord& r : out.report.records)
        EXPECT_EQ(r.result, DatabaseResult::Done) << r.name.toStdString() << ": " << r.serverErrors.join(u'\n').toStdString();
    const std::set<BackupRow> added = Added(before, History());
    EXPECT_EQ(added.size(), std::size_t(names.size())) << "one new full backup per database in msdb";
    ExpectDoneIsRecorded(out, added, TBackupKind::bkFull);
    EXPECT_EQ(heard.Count(3014), names.size()) << "the server's word of success, once per database";
}

// A cancel from another thread once the first database's turn has ended:
// what the outcome calls done is what the server recorded, no more, no less.
TEST_P(Live, CancelMidBackupLeavesDoneExactlyWhatTheServerRecorded)
{
    QStringList names;
    for (int i = 1; i <= 20; ++i)
        names << Scratch(QStringLiteral("cancel_%1").arg(i, 2, 10, QLatin1Char('0')));
    Create(names);
    const BackupSets before = History();

    // Hears the batch on this thread; another thread cancels once the
    // first database's backup has ended, and is joined whatever happens.
    struct CancelAfterFirstTurn : Heard {
        explicit CancelAfterFirstTurn(AdoQuery& query)
            : canceller([this, &query] {
                  std::unique_lock lock(mutex);
                  wake.wait(lock, [this] { return firstEnded || stop; });
                  if (firstEnded)
                      query.Cancel();
              })
        {
        }
        ~CancelAfterFirstTurn() override
        {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            wake.notify_all();
            canceller.join();
        }
        void Line(const DiagRecord& record) override
        {
            Heard::Line(record);
            if (record.nativeError == qint32(ServerMessageNumber::BackupSucceeded)) {
                std::lock_guard lock(mutex);
                firstEnded = true;
                wake.notify_all();
            }
        }
        std::mutex mutex;
        std::condition_variable wake;
        bool firstEnded = false;
        bool stop = false;
        std::thread canceller;
    };
    CancelAfterFirstTurn listener(*query_);
    const BackupOutcome out = Backup(names, TBackupKind::bkFull, listener);

    ASSERT_TRUE(listener.firstEnded) << "no database's backup ended: " << out.failure.toStdString();
    ASSERT_TRUE(out.Cancelled()) << "the batch ended before the cancel reached the server (ending "
                                 << int(out.ending) << "): " << out.failure.toStdString() << "\n"
                                 << Details(out.report).toStdString();
    const std::set<BackupRow> added = Added(before, History());
    ExpectDoneIsRecorded(out, added, TBackupKind::bkFull);
    ASSERT_EQ(out.report.records.size(), std::size_t(names.size()));
    EXPECT_EQ(out.report.records[0].result, DatabaseResult::Done) << "its turn had ended before the cancel";
    EXPECT_LT(added.size(), std::size_t(names.size())) << "the cancel stopped the batch";
    for (const BackupRecord& r : out.report.records) {
        if (r.result != DatabaseResult::Done && r.serverErrors.isEmpty()) {
            EXPECT_EQ(r.result, DatabaseResult::Cancelled) << r.name.toStdString();
        }
    }
}

// The server's own file of a backup reads back as that database's backup.
TEST_P(Live, TheFileTheServerRecordedReadsBackAsThatDatabasesBackup)
{
    ORVANDEL_REAL_SERVER_ONLY("the model writes no backup files, so none can be read back");
    const QString name = Scratch(QStringLiteral("o'k]读回"));
    Create({name});
    Heard heard;
    const BackupOutcome out = Backup({name}, TBackupKind::bkFull, heard);
    ASSERT_FALSE(out.Failed()) << out.failure.toStdString();
    const BackupSets rows = History();
    ASSERT_EQ(rows.size(), 1u);
    const QString file = rows.begin()->second.file;
    const auto header = Rows("RESTORE HEADERONLY FROM DISK = " + UnicodeLiteral(file), {"DatabaseName", "BackupType"});
    ASSERT_EQ(header.size(), 1u) << file.toStdString();
    EXPECT_EQ(header[0][0], name);
    EXPECT_EQ(header[0][1], QStringLiteral("1")) << "a full database backup";
}

// Each database's recovery model and log file as the server holds them,
// after one log shrink over all of them.
TEST_P(Live, ShrinksEachLogAndLeavesEachDatabaseInFull)
{
    const QString full = Scratch(QStringLiteral("full")), simple = Scratch(QStringLiteral("simple")),
                  bulk = Scratch(QStringLiteral("bulk")), odd = Scratch(QStringLiteral("o'k]日志"));
    const QString oddLog = QStringLiteral("日志 o'k] log");
    const QStringList names = {full, simple, bulk, odd};
    Create(names);
    TakeFullBackups({full, odd});
    Exec("ALTER DATABASE " + Bracketed(simple) + " SET RECOVERY SIMPLE");
    Exec("ALTER DATABASE " + Bracketed(bulk) + " SET RECOVERY BULK_LOGGED");
    Exec("ALTER DATABASE " + Bracketed(odd) + " MODIFY FILE (NAME = " + UnicodeLiteral(LogFiles()[odd].logName)
         + ", NEWNAME = " + UnicodeLiteral(oddLog) + ")");
    // Room at the end of each log for the shrink to give back.
    for (const auto& [name, file] : LogFiles())
        Exec("ALTER DATABASE " + Bracketed(name) + " MODIFY FILE (NAME = " + UnicodeLiteral(file.logName)
             + ", SIZE = 64MB)");
    const std::map<QString, LogFileRow> grown = LogFiles();
    ASSERT_EQ(grown.size(), 4u);
    ASSERT_EQ(grown.at(odd).logName, oddLog) << "the server's name of the odd log file";
    {
        const std::map<QString, DatabaseRow> models = DatabasesByName();
        ASSERT_EQ(models.at(simple).recovery, QStringLiteral("SIMPLE"));
        ASSERT_EQ(models.at(bulk).recovery, QStringLiteral("BULK_LOGGED"));
        ASSERT_EQ(models.at(full).logChain, QStringLiteral("1")) << "a full backup starts the log chain";
    }

    Heard heard;
    const DatabaseList list = Checked(names);
    query_->StartCommand();
    const ShrinkOutcome out = RunLogShrink(*query_, list, heard);
    ASSERT_FALSE(out.Failed()) << out.failure.toStdString();

    const std::map<QString, DatabaseRow> after = DatabasesByName();
    const std::map<QString, LogFileRow> shrunk = LogFiles();
    ASSERT_EQ(out.report.records.size(), names.size());
    for (const ShrinkRecord& r : out.report.records) {
        SCOPED_TRACE(r.name.toStdString());
        EXPECT_EQ(r.result, DatabaseResult::Done) << r.serverErrors.join(u'\n').toStdString();
        EXPECT_TRUE(r.serverErrors.isEmpty());
        ASSERT_TRUE(after.count(r.name));
        EXPECT_EQ(after.at(r.name).recovery, QStringLiteral("FULL"));
        EXPECT_EQ(r.recoveryModel, after.at(r.name).recovery);
        EXPECT_LT(shrunk.at(r.name).pages, grown.at(r.name).pages) << "the log file gave its free end back";
        EXPECT_EQ(r.logSizeKb, shrunk.at(r.name).pages * 8);
        // SIMPLE and back to FULL: no log backup is possible until a full one.
        EXPECT_EQ(after.at(r.name).logChain, QStringLiteral("0"));
        EXPECT_TRUE(r.chainBroken);
    }
    EXPECT_EQ(shrunk.at(odd).logName, oddLog);
}

INSTANTIATE_TEST_SUITE_P(Routes, Live, testing::ValuesIn(kRoutes), RouteName);

// Said once, for ctest to count the whole suite as skipped.
class NoServerNamed : public testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kRoutes[0].variable))
            std::cout << "no SQL Server named: " << kRoutes[0].variable << " is not set\n";
    }
};
const testing::Environment* const kNoServerNamed = testing::AddGlobalTestEnvironment(new NoServerNamed);

// What the server says when it refuses a database's backup, in its turn,
// while another database of the same run is backed up.
enum class Start { NeverBackedUp, Simple, WithFullBackup };

struct RefusalCase {
    const char* name;
    const char* suffix;       // the database's name after the prefix
    bool leadingBom;          // U+FEFF before the prefix
    Start start;
    TBackupKind kind;
    qint32 number;            // 0: the backup succeeds
    QString (*words)(const QString& database);
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

QString SimpleWords(const QString&)
{
    return QStringLiteral("The statement BACKUP LOG is not allowed while the recovery model is SIMPLE. Use BACKUP "
                          "DATABASE or change the recovery model using ALTER DATABASE.");
}
QString NoBaseWords(const QString& database)
{
    return QStringLiteral("Cannot perform a differential backup for database \"%1\", because a current database "
                          "backup does not exist. Perform a full database backup by reissuing BACKUP DATABASE, "
                          "omitting the WITH DIFFERENTIAL option.")
        .arg(database);
}
QString NoChainWords(const QString&)
{
    return QStringLiteral("BACKUP LOG cannot be performed because there is no current database backup.");
}

const RefusalCase kRefusals[] = {
    {"LogOfSimple", "simple", false, Start::Simple, TBackupKind::bkLog, 4208, SimpleWords},
    {"DifferentialWithoutFull", "nobase", false, Start::NeverBackedUp, TBackupKind::bkDifferential, 3035, NoBaseWords},
    {"LogWithoutFull", "nochain", false, Start::NeverBackedUp, TBackupKind::bkLog, 4214, NoChainWords},
    {"OddNameFull", "o'k]表_库", false, Start::NeverBackedUp, TBackupKind::bkFull, 0, nullptr},
    {"OddNameDifferential", "o'k]差异", false, Start::WithFullBackup, TBackupKind::bkDifferential, 0, nullptr},
    {"OddNameLog", "o'k]日志", false, Start::WithFullBackup, TBackupKind::bkLog, 0, nullptr},
    {"LeadingByteOrderMark", "bom", true, Start::NeverBackedUp, TBackupKind::bkFull, 0, nullptr},
};

class LiveTurns : public LiveServer, public testing::WithParamInterface<std::tuple<LiveRoute, RefusalCase>> {
protected:
    const LiveRoute& Route() const override { return std::get<0>(GetParam()); }
    const RefusalCase& Case() const { return std::get<1>(GetParam()); }
};

TEST_P(LiveTurns, EachDatabaseHasItsOwnOutcomeInTheServersWords)
{
    const RefusalCase& c = Case();
    const QString subject = c.leadingBom ? QStringLiteral("\uFEFF") + Scratch(QString::fromUtf8(c.suffix))
                                         : Scratch(QString::fromUtf8(c.suffix));
    const QString sibling = Scratch(QStringLiteral("sibling"));
    Create({subject, sibling});
    // Its twin without the mark, where the server's collation tells them apart.
    QString twin;
    if (c.leadingBom) {
        try {
            Exec("CREATE DATABASE " + Bracketed(subject.mid(1)));
            twin = subject.mid(1);
        } catch (const DataAccessError& e) {
            ASSERT_FALSE(e.records().empty()) << e.what();
            EXPECT_EQ(e.records().front().nativeError, 1801) << e.what();
        }
    }
    TakeFullBackups(c.start == Start::WithFullBackup ? QStringList{subject, sibling} : QStringList{sibling});
    if (c.start == Start::Simple)
        Exec("ALTER DATABASE " + Bracketed(subject) + " SET RECOVERY SIMPLE");
    {
        const std::map<QString, DatabaseRow> before = DatabasesByName();
        ASSERT_TRUE(before.count(subject)) << "the server holds the name as it was given";
        EXPECT_EQ(before.at(subject).recovery, c.start == Start::Simple ? QStringLiteral("SIMPLE") : QStringLiteral("FULL"));
    }

    const BackupSets before = History();
    Heard heard;
    const BackupOutcome out = Backup({subject, sibling}, c.kind, heard);
    const std::set<BackupRow> added = Added(before, History());
    ExpectDoneIsRecorded(out, added, c.kind);

    const BackupRecord* mine = RecordOf(out, subject);
    const BackupRecord* other = RecordOf(out, sibling);
    ASSERT_TRUE(mine && other) << Details(out.report).toStdString();
    EXPECT_EQ(other->result, DatabaseResult::Done) << other->serverErrors.join(u'\n').toStdString();
    EXPECT_TRUE(other->serverErrors.isEmpty()) << "an error belongs to the turn it came in";
    if (!twin.isEmpty()) {
        EXPECT_EQ(RecordOf(out, twin), nullptr) << "the twin was not checked";
        for (const BackupRow& r : added)
            EXPECT_NE(r.name, twin) << "the twin was backed up in place of the checked name";
    }
    if (c.number == 0) {
        EXPECT_FALSE(out.Failed()) << out.failure.toStdString();
        EXPECT_EQ(mine->result, DatabaseResult::Done) << mine->serverErrors.join(u'\n').toStdString();
        return;
    }
    EXPECT_TRUE(out.Failed());
    EXPECT_EQ(mine->result, DatabaseResult::Failed);
    EXPECT_TRUE(mine->serverErrors.contains(c.words(subject))) << mine->serverErrors.join(u'\n').toStdString();
    const QString terminating = c.kind == TBackupKind::bkLog ? QStringLiteral("BACKUP LOG is terminating abnormally.")
                                                             : QStringLiteral("BACKUP DATABASE is terminating abnormally.");
    EXPECT_TRUE(mine->serverErrors.contains(terminating)) << mine->serverErrors.join(u'\n').toStdString();
    EXPECT_EQ(heard.Count(c.number), 1) << "the server's number, once";
    EXPECT_EQ(heard.Count(3013), 1);
    for (const BackupRow& r : added)
        EXPECT_NE(r.name, subject) << "msdb holds a backup the server refused";
}

std::string TurnName(const testing::TestParamInfo<std::tuple<LiveRoute, RefusalCase>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Routes, LiveTurns, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kRefusals)),
                         TurnName);

} // namespace
