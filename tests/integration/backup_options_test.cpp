// The backup with its options against a model of a whole instance, through
// the real FreeTDS libraries on both routes: a verify after each backup,
// checksums, copy-only, compression an edition refuses. What counts is what
// the model saw (the files it wrote and verified, its history) and that each
// database's outcome says what its own turn said.

#include "batches/backup_batch.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "connection/datalink.h"
#include "dataaccess/query.h"
#include "tests/support/database_lists.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/instance_model.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tds_test_server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

ModelDatabase Db(const QString& name, std::function<void(ModelDatabase&)> set = {})
{
    ModelDatabase d;
    d.name = name;
    if (set)
        set(d);
    return d;
}

struct Want {
    DatabaseResult result;
    VerifyResult verify;
    std::vector<int> errors; // the numbers the model raised in its turn, in order
};

struct Situation {
    const char* name;
    BackupOptions options;
    std::function<void(InstanceModel&)> arrange;
    QStringList checked;
    std::map<QString, Want> want;
    TBackupKind kind = TBackupKind::bkFull;
};

const QString kFolder = QStringLiteral("D:\\Wexa");

const Situation kSituations[] = {
    {"VerifyHolds", {.verify = true},
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Sales"));
     },
     {"Orders", "Sales"},
     {{"Orders", {DatabaseResult::Done, VerifyResult::Held, {}}},
      {"Sales", {DatabaseResult::Done, VerifyResult::Held, {}}}}},
    {"VerifyFailsOnOne", {.verify = true},
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Sales"));
         m.Add(Db("Stock"));
         m.DamageBackupsOf("Sales");
     },
     {"Orders", "Sales", "Stock"},
     {{"Orders", {DatabaseResult::Done, VerifyResult::Held, {}}},
      {"Sales", {DatabaseResult::Failed, VerifyResult::Failed, {3189, 3013}}},
      {"Stock", {DatabaseResult::Done, VerifyResult::Held, {}}}}},
    {"VerifyWithChecksum", {.checksum = true, .verify = true},
     [](InstanceModel& m) { m.Add(Db("Sales")); },
     {"Sales"},
     {{"Sales", {DatabaseResult::Done, VerifyResult::Held, {}}}}},
    // A backup that fails is not verified: its own errors, nothing more.
    {"NoVerifyAfterAFailedBackup", {.verify = true},
     [](InstanceModel& m) {
         m.Add(Db("Gone", [](ModelDatabase& d) { d.state = DatabaseState::Offline; }));
         m.Add(Db("Sales"));
     },
     {"Gone", "Sales"},
     {{"Gone", {DatabaseResult::Failed, VerifyResult::NotRun, {942, 3013}}},
      {"Sales", {DatabaseResult::Done, VerifyResult::Held, {}}}}},
    {"CopyOnly", {.copyOnly = true},
     [](InstanceModel& m) { m.Add(Db("Fresh", [](ModelDatabase& d) { d.hasFullBackup = d.logChain = false; })); },
     {"Fresh"},
     {{"Fresh", {DatabaseResult::Done, VerifyResult::NotAsked, {}}}}},
    // The edition refuses compression for each database with its own error.
    {"CompressionRefused", {.compress = true, .verify = true},
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Sales"));
         m.RefuseCompression("Express Edition (64-bit)");
     },
     {"Orders", "Sales"},
     {{"Orders", {DatabaseResult::Failed, VerifyResult::NotRun, {1844, 3013}}},
      {"Sales", {DatabaseResult::Failed, VerifyResult::NotRun, {1844, 3013}}}}},
    {"CompressedAndVerified", {.checksum = true, .compress = true, .verify = true},
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Sales"));
     },
     {"Orders", "Sales"},
     {{"Orders", {DatabaseResult::Done, VerifyResult::Held, {}}},
      {"Sales", {DatabaseResult::Done, VerifyResult::Held, {}}}}},
    {"LogBackupVerified", {.verify = true},
     [](InstanceModel& m) {
         m.Add(Db("Orders"));
         m.Add(Db("Scratch", [](ModelDatabase& d) { d.recovery = RecoveryModel::Simple; }));
     },
     {"Orders", "Scratch"},
     {{"Orders", {DatabaseResult::Done, VerifyResult::Held, {}}},
      {"Scratch", {DatabaseResult::Failed, VerifyResult::NotRun, {4208, 3013}}}},
     TBackupKind::bkLog},
};

void PrintTo(const Situation& s, std::ostream* os)
{
    *os << s.name;
}

using Param = std::tuple<Situation, fixtures::Route>;

class WithOptions : public testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        const Situation& s = std::get<0>(GetParam());
        server_.AddAccount("sa", "pw");
        s.arrange(instance_);
        instance_.Attach(server_);
        udl_ = dir_.filePath("MSSQL.udl");
        fixtures::WriteDataLinkFile(udl_, fixtures::TestServerInitString(std::get<1>(GetParam()), server_.Port(), "sa", "pw"));
        ListDatabases(query_, DataLinkPath(udl_));
        instance_.ClearRecords();
        server_.ClearRecords();
        historyBefore_ = instance_.History();
        before_ = instance_.Databases();
    }

    BackupOutcome Run()
    {
        const Situation& s = std::get<0>(GetParam());
        SilentListener silent;
        return RunBackup(query_, {fixtures::AllChecked(s.checked), kFolder, s.kind, s.options}, silent);
    }

    std::vector<ModelMessage> TurnOf(const QString& database) const { return instance_.MessagesFor(database); }

    QTemporaryDir dir_;
    QString udl_;
    TdsTestServer server_;
    InstanceModel instance_;
    AdoQuery query_;
    std::vector<BackupSetRow> historyBefore_;
    std::vector<ModelDatabase> before_;
};

TEST_P(WithOptions, EachDatabaseSaysWhatItsBackupAndItsVerifySaid)
{
    const Situation& s = std::get<0>(GetParam());
    const BackupOutcome out = Run();
    ASSERT_EQ(out.report.records.size(), std::size_t(s.checked.size()));
    bool anyFailed = false;
    for (const BackupRecord& r : out.report.records) {
        SCOPED_TRACE(r.name.toStdString());
        const auto want = s.want.find(r.name);
        ASSERT_NE(want, s.want.end());
        EXPECT_EQ(int(r.result), int(want->second.result));
        EXPECT_EQ(int(r.verify), int(want->second.verify));
        std::vector<int> numbers;
        QStringList texts;
        for (const ModelMessage& m : TurnOf(r.name))
            if (m.severity > 10) {
                numbers.push_back(m.number);
                texts << m.text;
            }
        EXPECT_EQ(numbers, want->second.errors);
        EXPECT_EQ(r.serverErrors, texts) << "the errors of its own turn, the verify's among them";
        anyFailed |= r.result != DatabaseResult::Done;
    }
    EXPECT_EQ(out.Failed(), anyFailed) << out.failure.toStdString();
}

TEST_P(WithOptions, TheModelVerifiesExactlyTheFilesThisRunWrote)
{
    const Situation& s = std::get<0>(GetParam());
    Run();
    QStringList written, verified;
    for (const BackupSetRow& row : instance_.ThisRunBackups())
        written << row.file;
    for (const ModelMessage& m : instance_.Messages())
        if (m.number == 3262 || m.number == 3189)
            verified << m.database;
    QStringList backedUp;
    for (const BackupSetRow& row : instance_.ThisRunBackups())
        backedUp << row.database;
    EXPECT_EQ(verified, s.options.verify ? backedUp : QStringList()) << "one verify per backup written, none else";
    for (const QString& file : written)
        EXPECT_TRUE(file.startsWith(kFolder + "\\")) << file.toStdString();
}

TEST_P(WithOptions, ACopyOnlyBackupMovesNoBase)
{
    const Situation& s = std::get<0>(GetParam());
    Run();
    for (const BackupSetRow& row : instance_.ThisRunBackups()) {
        SCOPED_TRACE(row.database.toStdString());
        EXPECT_EQ(row.copyOnly, s.options.copyOnly);
        const std::optional<ModelDatabase> after = instance_.Database(row.database);
        ASSERT_TRUE(after);
        for (const ModelDatabase& d : before_)
            if (d.name == row.database && s.options.copyOnly) {
                EXPECT_EQ(after->hasFullBackup, d.hasFullBackup) << "the differential base stays where it was";
                EXPECT_EQ(after->logChain, d.logChain);
            }
    }
}

TEST_P(WithOptions, TheBatchAsksTheServerForWhatTheOptionsSay)
{
    const Situation& s = std::get<0>(GetParam());
    Run();
    // The backup batch: the one that backs up, after the server's facts.
    const QStringList batches = server_.BatchTexts();
    const auto it = std::find_if(batches.begin(), batches.end(),
                                 [](const QString& t) { return t.contains("BACKUP DATABASE") || t.contains("BACKUP LOG"); });
    ASSERT_NE(it, batches.end());
    const QString& batch = *it;
    EXPECT_EQ(batch.contains("RESTORE VERIFYONLY FROM DISK = @fileName WITH CHECKSUM"), s.options.verify && s.options.checksum);
    EXPECT_EQ(batch.contains("RESTORE VERIFYONLY"), s.options.verify);
    EXPECT_EQ(batch.contains(", COMPRESSION"), s.options.compress);
    EXPECT_EQ(batch.contains(", COPY_ONLY"), s.options.copyOnly);
}

std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + fixtures::RouteName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Situations, WithOptions,
                         testing::Combine(testing::ValuesIn(kSituations),
                                          testing::Values(fixtures::Route::SqlServerProvider,
                                                          fixtures::Route::Msdasql)),
                         ParamName);

// ------------------------------------------------------------------ clean-up

// A name of this program's naming: the stem, the server's time, the suffix.
QString Named(const QString& stem, const QDateTime& at, const QString& suffix = "_FULL.bak")
{
    return stem + at.toString("yyyyMMddHHmmss") + suffix;
}

const QDateTime kOld = QDateTime::currentDateTime().addDays(-30);
const QDateTime kRecent = QDateTime::currentDateTime().addDays(-1);

// The files beside this run's own in every case: old ones of our naming, and
// others that no clean-up may touch.
struct SeededFile {
    QString path;
    bool backup = true;
};

std::vector<SeededFile> Neighbours()
{
    return {
        {Named("D:\\Wexa\\Sales", kOld)},
        {Named("D:\\Wexa\\Sales", kRecent)},                    // too new
        {Named("D:\\Wexa\\Sales_2024", kOld)},                  // another database's
        {Named("D:\\Wexa\\Sales", kOld, "_LOG.bak")},           // another kind
        {"D:\\Wexa\\Sales" + kOld.toString("yyyyMMddHHmmss").left(13) + "_FULL.bak"}, // 13 digits
        {"D:\\Wexa\\Sales" + kOld.toString("yyyyMMddHHmmss") + "0_FULL.bak"},         // 15 digits
        {"D:\\Wexa\\Sales_backup.bak"},                          // a user's copy
        {Named("D:\\Wexa\\ORDERS", kOld.addDays(-2))},          // not the name, code unit for code unit
        {Named("D:\\Wexa\\old\\Sales", kOld)},                // a folder beneath
        {Named("D:\\Other\\Sales", kOld)},                      // another folder
        {Named("D:\\Wexa\\Gone", kOld)},                        // a database whose backup fails
        {Named("D:\\Wexa\\Orders", kOld)},
        {Named("D:\\Wexa\\Orders", kOld.addDays(-1))},
        {Named("D:\\Wexa\\Orders", kRecent)},
    };
}

struct CleanUpCase {
    const char* name;
    BackupOptions options;
    QStringList checked;
    std::function<void(InstanceModel&)> arrange;
    bool ran;                                           // the clean-up began
    std::vector<std::pair<QString, CleanUpFileState>> files; // what the outcome lists, in order
    QStringList gone;                                   // the seeded files the model no longer has
    std::vector<int> cleanUpErrors;                     // by number
    bool attention;
};

const CleanUpCase kCleanUpCases[] = {
    {"DeletesOnlyTheOldFilesOfOurNamingOfDatabasesThatSucceeded", {.keepDays = 7}, {"Gone", "Orders", "Sales"},
     {}, true,
     {{Named("D:\\Wexa\\Orders", kOld.addDays(-1)), CleanUpFileState::Deleted},
      {Named("D:\\Wexa\\Orders", kOld), CleanUpFileState::Deleted},
      {Named("D:\\Wexa\\Sales", kOld), CleanUpFileState::Deleted}},
     {Named("D:\\Wexa\\Orders", kOld.addDays(-1)), Named("D:\\Wexa\\Orders", kOld), Named("D:\\Wexa\\Sales", kOld)},
     {},
     false},
    {"KeepsTheFilesOfADatabaseWhoseVerifyFailed", {.verify = true, .keepDays = 7}, {"Orders", "Sales"},
     [](InstanceModel& m) { m.DamageBackupsOf("Sales"); }, true,
     {{Named("D:\\Wexa\\Orders", kOld.addDays(-1)), CleanUpFileState::Deleted},
      {Named("D:\\Wexa\\Orders", kOld), CleanUpFileState::Deleted}},
     {Named("D:\\Wexa\\Orders", kOld.addDays(-1)), Named("D:\\Wexa\\Orders", kOld)},
     {},
     false},
    {"KeepsMoreDaysThanTheFilesHave", {.keepDays = 60}, {"Orders", "Sales"}, {}, true, {}, {}, {}, false},
    {"RunsNoCleanUpWhenNoBackupSucceeded", {.verify = true, .keepDays = 7}, {"Gone"}, {}, false, {}, {}, {}, false},
    // The server leaves a file whose header is not a backup's, and says nothing.
    {"AFileThatIsNoBackupIsNotDeleted", {.keepDays = 7}, {"Orders"},
     [](InstanceModel& m) { m.AddFile({Named("D:\\Wexa\\Orders", kOld), kOld, false}); }, true,
     {{Named("D:\\Wexa\\Orders", kOld.addDays(-1)), CleanUpFileState::Deleted},
      {Named("D:\\Wexa\\Orders", kOld), CleanUpFileState::NotDeleted}},
     {Named("D:\\Wexa\\Orders", kOld.addDays(-1))},
     {},
     true},
    // The procedure's error is the clean-up's, never Orders'.
    {"ALockedFileIsTheCleanUpsError", {.keepDays = 7}, {"Orders"},
     [](InstanceModel& m) { m.LockFile(Named("D:\\Wexa\\Orders", kOld)); }, true,
     {{Named("D:\\Wexa\\Orders", kOld.addDays(-1)), CleanUpFileState::Deleted},
      {Named("D:\\Wexa\\Orders", kOld), CleanUpFileState::NotDeleted}},
     {Named("D:\\Wexa\\Orders", kOld.addDays(-1))},
     {22049},
     true},
};

void PrintTo(const CleanUpCase& c, std::ostream* os)
{
    *os << c.name;
}

using CleanUpParam = std::tuple<CleanUpCase, fixtures::Route>;

class CleanUp : public testing::TestWithParam<CleanUpParam> {
protected:
    void SetUp() override
    {
        const CleanUpCase& c = std::get<0>(GetParam());
        server_.AddAccount("sa", "pw");
        instance_.Add(Db("Orders"));
        instance_.Add(Db("Sales"));
        instance_.Add(Db("Sales_2024"));
        instance_.Add(Db("Gone", [](ModelDatabase& d) { d.state = DatabaseState::Offline; }));
        for (const SeededFile& f : Neighbours())
            instance_.AddFile({f.path, kOld, f.backup});
        if (c.arrange)
            c.arrange(instance_);
        instance_.Attach(server_);
        udl_ = dir_.filePath("MSSQL.udl");
        fixtures::WriteDataLinkFile(udl_, fixtures::TestServerInitString(std::get<1>(GetParam()), server_.Port(), "sa", "pw"));
        ListDatabases(query_, DataLinkPath(udl_));
        instance_.ClearRecords();
        server_.ClearRecords();
        for (const ModelFile& f : instance_.Files())
            seeded_ << f.path;
    }

    BackupOutcome Run()
    {
        const CleanUpCase& c = std::get<0>(GetParam());
        SilentListener silent;
        return RunBackup(query_, {fixtures::AllChecked(c.checked), kFolder, TBackupKind::bkFull, c.options}, silent);
    }

    QTemporaryDir dir_;
    QString udl_;
    TdsTestServer server_;
    InstanceModel instance_;
    AdoQuery query_;
    QStringList seeded_;
};

TEST_P(CleanUp, DeletesExactlyWhatItMayAndListsIt)
{
    const CleanUpCase& c = std::get<0>(GetParam());
    const BackupOutcome out = Run();
    const BackupCleanUp& cleanUp = out.report.cleanUp;
    EXPECT_EQ(cleanUp.keepDays, c.options.keepDays);
    EXPECT_EQ(cleanUp.ran, c.ran);
    if (c.ran)
        EXPECT_EQ(cleanUp.folder, kFolder + "\\");
    std::vector<std::pair<QString, CleanUpFileState>> listed;
    for (const CleanUpFile& f : cleanUp.files)
        listed.push_back({f.path, f.state});
    EXPECT_EQ(listed, c.files);

    QStringList present, gone;
    for (const ModelFile& f : instance_.Files())
        present << f.path;
    for (const QString& f : seeded_)
        if (!present.contains(f))
            gone << f;
    QStringList wantGone = c.gone;
    gone.sort();
    wantGone.sort();
    EXPECT_EQ(gone, wantGone) << "no other file, no other folder";
    for (const BackupSetRow& row : instance_.ThisRunBackups())
        EXPECT_TRUE(present.contains(row.file)) << "this run's own " << row.file.toStdString();

    std::vector<int> errors;
    for (const ModelMessage& m : instance_.Messages())
        if (m.number == 22049)
            errors.push_back(m.number);
    EXPECT_EQ(errors, c.cleanUpErrors);
    EXPECT_EQ(qsizetype(cleanUp.serverErrors.size()), qsizetype(c.cleanUpErrors.size()))
        << cleanUp.serverErrors.join("\n").toStdString();
    for (const BackupRecord& r : out.report.records)
        for (const QString& e : r.serverErrors)
            EXPECT_FALSE(e.contains("xp_delete_file")) << r.name.toStdString() << ": the clean-up's error is no database's";
    EXPECT_EQ(cleanUp.NeedsAttention(), c.attention);
    EXPECT_EQ(out.attention.contains(kFolder), c.attention) << out.attention.toStdString();
}

TEST_P(CleanUp, NeverAsksToDeleteAFileItMayNotDelete)
{
    const CleanUpCase& c = std::get<0>(GetParam());
    Run();
    QStringList asked = instance_.DeleteAttempts();
    QStringList allowed;
    for (const auto& [path, state] : c.files)
        allowed << path;
    for (const QString& lockedOrKept : allowed)
        asked.removeAll(lockedOrKept);
    EXPECT_TRUE(asked.isEmpty()) << asked.join(", ").toStdString();
}

// The server falls silent after Orders' backup, before its verify, until the
// attention: a cancel from another thread once the batch has reached it.
TEST_P(CleanUp, ACancelBetweenABackupAndItsVerifyStopsTheRestAndDeletesNothing)
{
    BackupOptions options = std::get<0>(GetParam()).options;
    options.verify = true;
    options.keepDays = 7;
    instance_.SilenceAfterBackupOf("Orders");
    std::thread canceller([&] {
        if (!server_.WaitForBatches(1, std::chrono::seconds(30)))
            return;
        // As the query's own cancel tests do: the statement must be waiting
        // inside the driver, which FreeTDS's ODBC driver lets no one see.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        query_.Cancel();
    });
    SilentListener listener;
    const BackupOutcome out =
        RunBackup(query_, {fixtures::AllChecked({"Orders", "Sales"}), kFolder, TBackupKind::bkFull, options}, listener);
    canceller.join();
    EXPECT_TRUE(out.Cancelled()) << out.failure.toStdString() << " / " << out.report.recordsUnreadable.toStdString();
    EXPECT_EQ(server_.AttentionCount(), 1);
    ASSERT_EQ(out.report.records.size(), 2u);
    const BackupRecord& orders = out.report.records[0];
    EXPECT_EQ(int(orders.result), int(DatabaseResult::Cancelled)) << "its backup is there, its verify never ran";
    EXPECT_EQ(int(orders.verify), int(VerifyResult::NotRun));
    EXPECT_FALSE(orders.file.isEmpty()) << "the file its backup wrote is on the server's disk";
    const BackupRecord& sales = out.report.records[1];
    EXPECT_EQ(int(sales.result), int(DatabaseResult::Cancelled));
    EXPECT_EQ(int(sales.verify), int(VerifyResult::NotRun));
    EXPECT_FALSE(out.report.cleanUp.ran);
    EXPECT_TRUE(instance_.DeleteAttempts().isEmpty());
    ASSERT_EQ(instance_.ThisRunBackups().size(), 1u);
    EXPECT_EQ(instance_.ThisRunBackups().front().database, "Orders");
}

std::string CleanUpName(const testing::TestParamInfo<CleanUpParam>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + fixtures::RouteName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Folders, CleanUp,
                         testing::Combine(testing::ValuesIn(kCleanUpCases),
                                          testing::Values(fixtures::Route::SqlServerProvider,
                                                          fixtures::Route::Msdasql)),
                         CleanUpName);

// Options the server would not carry out as asked are refused before
// anything is sent, in the user's words.
TEST(BackupOptionsRefused, BeforeAnythingIsSent)
{
    TdsTestServer server;
    InstanceModel instance;
    server.AddAccount("sa", "pw");
    instance.Add(Db("Sales"));
    instance.Attach(server);
    QTemporaryDir dir;
    const QString udl = dir.filePath("MSSQL.udl");
    fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(server.Port(), "sa", "pw"));
    AdoQuery query;
    ListDatabases(query, DataLinkPath(udl));
    server.ClearRecords();
    SilentListener silent;
    for (const auto& [kind, options] : {std::pair{TBackupKind::bkDifferential, BackupOptions{.copyOnly = true}},
                                        std::pair{TBackupKind::bkFull, BackupOptions{.keepDays = kMaxKeepDays + 1}}}) {
        try {
            RunBackup(query, {fixtures::AllChecked({"Sales"}), kFolder, kind, options}, silent);
            ADD_FAILURE() << "options the server would not carry out were sent";
        } catch (const CommandFailure& f) {
            EXPECT_FALSE(f.message().isEmpty());
        }
    }
    EXPECT_TRUE(server.BatchTexts().isEmpty());
}

} // namespace
