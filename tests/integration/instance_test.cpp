// The backup and the log shrink against a model of a whole instance, through
// the real FreeTDS libraries on both routes: each situation names the
// databases' states, and the model answers each database's turn as a real
// server does. What counts is what the model saw happen (which files were
// written, which recovery models changed) and that each database's errors
// reach its own record.

#include "batches/backup_batch.h"
#include "batches/name_list.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "commands/progress.h"
#include "connection/datalink.h"
#include "dataaccess/query.h"
#include "tests/support/database_lists.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/instance_model.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tds_test_server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace orvandel {
void PrintTo(DatabaseResult r, std::ostream* os)
{
    static const char* const names[] = {"Done", "Failed", "NotFound", "Cancelled", "Unknown"};
    *os << names[int(r)];
}
} // namespace orvandel

using namespace orvandel;
using namespace orvandel::tds;

namespace {

// ------------------------------------------------------------------
// The command's outcome, read in one place.
BackupOutcome Backup(AdoQuery& query, const BackupRequest& request)
{
    SilentListener silent;
    return RunBackup(query, request, silent);
}

ShrinkOutcome Shrink(AdoQuery& query, const DatabaseList& databases)
{
    SilentListener silent;
    return RunLogShrink(query, databases, silent);
}

const BackupRecord* RecordOf(const BackupReport& report, const QString& name)
{
    for (const BackupRecord& r : report.records)
        if (r.name == name)
            return &r;
    return nullptr;
}

const ShrinkRecord* RecordOf(const ShrinkReport& report, const QString& name)
{
    for (const ShrinkRecord& r : report.records)
        if (r.name == name)
            return &r;
    return nullptr;
}
// ------------------------------------------------------------------

enum class Command { Full, Differential, Log, Shrink };

ModelDatabase Db(const QString& name, std::function<void(ModelDatabase&)> set = {})
{
    ModelDatabase d;
    d.name = name;
    if (set)
        set(d);
    return d;
}

struct Situation {
    const char* name;
    Command command;
    std::function<void(InstanceModel&)> arrange;
    QStringList checked;
    // What the model must have seen: the databases this run backed up, and
    // per database the errors its turn raised, by number, in order (for a log
    // shrink only the first, the cause, since later statements of a turn are
    // the batch's to choose).
    QStringList backedUp;
    std::map<QString, std::vector<int>> errors;
    // A log shrink: the recovery model each checked database ends in, and
    // whether its own log was shrunk.
    std::map<QString, RecoveryModel> recoveryAfter;
    QStringList shrunk;
    std::vector<int> batchErrors{}; // raised before any database's turn
    int inListLimit = 5000;
    QString folder = QStringLiteral("D:\\Wexa");
};

const Situation kSituations[] = {
    {"FullBackupOfEveryState", Command::Full,
     [](InstanceModel& m) {
         m.Add(Db("Sales"));
         m.Add(Db("ReadOnlySales", [](ModelDatabase& d) { d.state = DatabaseState::ReadOnly; }));
         m.Add(Db("Gone", [](ModelDatabase& d) { d.state = DatabaseState::Offline; }));
         m.Add(Db("Halfway", [](ModelDatabase& d) { d.state = DatabaseState::Restoring; }));
         m.Add(Db("Shipped", [](ModelDatabase& d) { d.state = DatabaseState::Standby; }));
         m.Add(Db("Sales_snap", [](ModelDatabase& d) { d.state = DatabaseState::Snapshot; }));
         m.Add(Db("Replica", [](ModelDatabase& d) { d.ag = AgRole::ReadableSecondary; }));
         m.Add(Db("销售库"));
     },
     {"Gone", "Halfway", "ReadOnlySales", "Replica", "Sales", "Sales_snap", "Shipped", "tempdb", "销售库"},
     {"ReadOnlySales", "Sales", "销售库"},
     {{"Gone", {942, 3013}},
      {"Halfway", {927, 3013}},
      {"Replica", {3059, 3013}},
      {"Sales_snap", {3002, 3013}},
      {"Shipped", {3036, 3013}},
      {"tempdb", {3147, 3013}}},
     {},
     {}},
    {"LogBackupNeedsFullRecoveryAndAChain", Command::Log,
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Scratch", [](ModelDatabase& d) { d.recovery = RecoveryModel::Simple; }));
         m.Add(Db("Fresh", [](ModelDatabase& d) { d.hasFullBackup = d.logChain = false; }));
         m.Add(Db("Replica", [](ModelDatabase& d) { d.ag = AgRole::Secondary; }));
     },
     {"Fresh", "master", "Orders", "Replica", "Scratch"},
     {"Orders", "Replica"},
     {{"Fresh", {4214, 3013}}, {"master", {3024, 3013}}, {"Scratch", {4208, 3013}}},
     {},
     {}},
    {"DifferentialNeedsAFullBackup", Command::Differential,
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Fresh", [](ModelDatabase& d) { d.hasFullBackup = d.logChain = false; }));
         m.Add(Db("Replica", [](ModelDatabase& d) { d.ag = AgRole::Secondary; }));
     },
     {"Fresh", "master", "Orders", "Replica"},
     {"Orders"},
     {{"Fresh", {3035, 3013}}, {"master", {3024, 3013}}, {"Replica", {3059, 3013}}},
     {},
     {}},
    {"BackupWithoutPermission", Command::Full,
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Payroll", [](ModelDatabase& d) { d.mayBackUp = false; }));
     },
     {"Orders", "Payroll"},
     {"Orders"},
     {{"Payroll", {262, 3013}}},
     {},
     {}},
    {"AFolderTheServerMayNotWrite", Command::Full,
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Payroll"));
         m.RefuseFolder(QStringLiteral("D:\\Wexa"));
     },
     {"Orders", "Payroll"},
     {},
     {{"Orders", {3201, 3013}}, {"Payroll", {3201, 3013}}},
     {},
     {}},
    {"AnInListAboveTheCompilersLimit", Command::Full,
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Payroll"));
         m.Add(Db("Stock"));
     },
     {"Orders", "Payroll", "Stock"},
     {},
     {},
     {},
     {},
     {8623, 8623}, // the batch, then the records query
     2},
    {"AnotherJobsBackupIsNotThisRuns", Command::Full,
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Payroll", [](ModelDatabase& d) { d.mayBackUp = false; }));
         const QDateTime now = QDateTime::currentDateTime();
         // Another job's, begun and ended while this run goes on, into a
         // folder of its own: no window of time tells it apart. And an old one.
         m.AddHistory({"Payroll", 'D', "E:\\Jobs\\Payroll_nightly.bak", 8192 * 400, now.addSecs(1), now.addSecs(2),
                       false, false});
         m.AddHistory({"Orders", 'D', "E:\\Jobs\\Orders_weekly.bak", 8192 * 300, now.addDays(-7), now.addDays(-7),
                       false, false});
     },
     {"Orders", "Payroll"},
     {"Orders"},
     {{"Payroll", {262, 3013}}},
     {},
     {}},
    {"TwelveHundredDatabases", Command::Full,
     [](InstanceModel& m) {
         for (int i = 1; i <= 1200; ++i)
             m.Add(Db(QStringLiteral("db%1").arg(i, 4, 10, QChar(u'0'))));
     },
     [] {
         QStringList names;
         for (int i = 1; i <= 1200; ++i)
             names << QStringLiteral("db%1").arg(i, 4, 10, QChar(u'0'));
         return names;
     }(),
     [] {
         QStringList names;
         for (int i = 1; i <= 1200; ++i)
             names << QStringLiteral("db%1").arg(i, 4, 10, QChar(u'0'));
         return names;
     }(),
     {},
     {},
     {}},
    {"ShrinkOfEveryState", Command::Shrink,
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Archive", [](ModelDatabase& d) { d.state = DatabaseState::ReadOnly; }));
         m.Add(Db("Mirrored", [](ModelDatabase& d) { d.ag = AgRole::Primary; }));
         m.Add(Db("Payroll", [](ModelDatabase& d) { d.mayAlter = false; }));
         m.Add(Db("Scratch", [](ModelDatabase& d) { d.recovery = RecoveryModel::Simple; }));
     },
     {"Archive", "Mirrored", "Orders", "Payroll", "Scratch"},
     {},
     {{"Archive", {5004}}, {"Mirrored", {1468}}, {"Payroll", {5011}}},
     {{"Archive", RecoveryModel::Full},
      {"Mirrored", RecoveryModel::Full},
      {"Orders", RecoveryModel::Full},
      {"Payroll", RecoveryModel::Full},
      {"Scratch", RecoveryModel::Full}},
     {"Mirrored", "Orders", "Payroll", "Scratch"}},
    {"ShrinkOfADatabaseWhoseLogCannotBeRead", Command::Shrink,
     [](InstanceModel& m) {
         m.Add(Db("Alpha"));
         m.Add(Db("Beta", [](ModelDatabase& d) { d.state = DatabaseState::Offline; }));
         m.Add(Db("Gamma", [](ModelDatabase& d) { d.state = DatabaseState::Restoring; }));
     },
     {"Alpha", "Beta", "Gamma"},
     {},
     {{"Beta", {942}}, {"Gamma", {927}}},
     {{"Alpha", RecoveryModel::Full}, {"Beta", RecoveryModel::Full}, {"Gamma", RecoveryModel::Full}},
     {"Alpha"}},
};

void PrintTo(const Situation& s, std::ostream* os)
{
    *os << s.name;
}

using Param = std::tuple<Situation, fixtures::Route>;

class OnInstance : public testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        const Situation& s = std::get<0>(GetParam());
        server_.AddAccount("sa", "pw");
        s.arrange(instance_);
        instance_.SetInListLimit(s.inListLimit);
        instance_.Attach(server_);
        udl_ = dir_.filePath("MSSQL.udl");
        fixtures::WriteDataLinkFile(udl_, fixtures::TestServerInitString(std::get<1>(GetParam()), server_.Port(), "sa", "pw"));
        const DatabaseList listing = ListDatabases(query_, DataLinkPath(udl_));
        ASSERT_EQ(listing.size(), instance_.Names().size());
        instance_.ClearRecords();
        server_.ClearRecords();
    }

    DatabaseList Checked() const { return fixtures::AllChecked(std::get<0>(GetParam()).checked); }

    // The numbers of the errors the model raised in this database's turn.
    std::vector<int> ErrorsOf(const QString& database) const
    {
        std::vector<int> numbers;
        for (const ModelMessage& m : instance_.MessagesFor(database))
            if (m.severity > 10)
                numbers.push_back(m.number);
        return numbers;
    }
    QStringList ErrorTextsOf(const QString& database) const
    {
        QStringList texts;
        for (const ModelMessage& m : instance_.MessagesFor(database))
            if (m.severity > 10)
                texts << m.text;
        return texts;
    }

    bool IsBackup() const { return std::get<0>(GetParam()).command != Command::Shrink; }
    void Run()
    {
        const Situation& s = std::get<0>(GetParam());
        if (IsBackup()) {
            const TBackupKind kind = s.command == Command::Full  ? TBackupKind::bkFull
                                     : s.command == Command::Log ? TBackupKind::bkLog
                                                                 : TBackupKind::bkDifferential;
            backedUp_ = Backup(query_, {Checked(), s.folder, kind});
        } else {
            shrunk_ = Shrink(query_, Checked());
        }
    }
    bool IsOwnLog(const ShrinkAttempt& a) const
    {
        const std::optional<ModelDatabase> d = instance_.Database(a.database);
        return d && a.file == (d->logFile.isEmpty() ? d->name + "_log" : d->logFile);
    }

    BackupOutcome backedUp_;
    ShrinkOutcome shrunk_;
    QTemporaryDir dir_;
    QString udl_;
    TdsTestServer server_;
    InstanceModel instance_;
    AdoQuery query_;
};

TEST_P(OnInstance, EachDatabaseGetsWhatTheServerSaysOfIt)
{
    const Situation& s = std::get<0>(GetParam());
    Run();

    // Which files this run wrote, each in the chosen folder.
    QStringList written;
    for (const BackupSetRow& row : instance_.ThisRunBackups()) {
        written << row.database;
        EXPECT_TRUE(row.file.startsWith(s.folder + "\\" + row.database)) << row.file.toStdString();
    }
    EXPECT_EQ(written, s.backedUp);

    for (const QString& name : s.checked) {
        const auto expected = s.errors.find(name);
        const std::vector<int> seen = ErrorsOf(name);
        if (IsBackup() || expected == s.errors.end())
            EXPECT_EQ(seen, expected == s.errors.end() ? std::vector<int>{} : expected->second) << name.toStdString();
        else
            EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + std::min<std::size_t>(1, seen.size())),
                      expected->second)
                << name.toStdString();
    }
    EXPECT_EQ(ErrorsOf(QString()), s.batchErrors);

    if (IsBackup()) {
        EXPECT_EQ(backedUp_.failure.isEmpty(), s.errors.empty() && s.batchErrors.empty())
            << backedUp_.failure.toStdString();
        EXPECT_EQ(backedUp_.report.recordsUnreadable.isEmpty(), s.batchErrors.empty())
            << backedUp_.report.recordsUnreadable.toStdString();
        return;
    }

    for (const auto& [name, model] : s.recoveryAfter) {
        const std::optional<ModelDatabase> d = instance_.Database(name);
        ASSERT_TRUE(d) << name.toStdString();
        EXPECT_EQ(RecoveryModelName(d->recovery), RecoveryModelName(model)) << name.toStdString();
        const ShrinkRecord* r = RecordOf(shrunk_.report, name);
        ASSERT_NE(r, nullptr) << name.toStdString();
        EXPECT_TRUE(r->found);
        EXPECT_EQ(r->recoveryModel, RecoveryModelName(d->recovery)) << "the records read the state the batch left";
        EXPECT_EQ(r->logSizeKb, d->logPages * 8) << name.toStdString();
        EXPECT_EQ(r->chainBroken, d->recovery == RecoveryModel::Full && !d->logChain) << name.toStdString();
    }
    QStringList ownLogsShrunk;
    for (const ShrinkAttempt& a : instance_.Shrinks())
        if (a.shrunk && IsOwnLog(a))
            ownLogsShrunk << a.database;
    EXPECT_EQ(ownLogsShrunk, s.shrunk);
}

// The core hands each database the errors of its own turn, on every route.
TEST_P(OnInstance, TheCoreGivesEachDatabaseTheErrorsOfItsOwnTurn)
{
    const Situation& s = std::get<0>(GetParam());
    if (!IsBackup() || !s.batchErrors.empty())
        GTEST_SKIP() << "a log shrink's report has no per-database errors; a refused batch has no records";
    Run();
    for (const QString& name : s.checked) {
        const BackupRecord* r = RecordOf(backedUp_.report, name);
        ASSERT_NE(r, nullptr) << name.toStdString();
        EXPECT_EQ(r->result, s.backedUp.contains(name) ? DatabaseResult::Done : DatabaseResult::Failed)
            << name.toStdString();
        EXPECT_EQ(r->serverErrors, ErrorTextsOf(name)) << name.toStdString();
    }
}

// A turn runs under its own database's names only: a DBCC SHRINKFILE names
// the log of the database it runs in, or does not run.
TEST_P(OnInstance, NoShrinkRunsUnderAnotherDatabasesName)
{
    if (IsBackup())
        GTEST_SKIP() << "a backup shrinks nothing";
    Run();
    ASSERT_FALSE(instance_.Shrinks().empty()) << "the batch shrank nothing at all";
    for (const ShrinkAttempt& a : instance_.Shrinks())
        EXPECT_TRUE(IsOwnLog(a)) << "DBCC SHRINKFILE of '" << a.file.toStdString() << "' in " << a.database.toStdString();
}

std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + fixtures::RouteName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Situations, OnInstance,
                         testing::Combine(testing::ValuesIn(kSituations),
                                          testing::Values(fixtures::Route::SqlServerProvider,
                                                          fixtures::Route::Msdasql)),
                         ParamName);

} // namespace
