// A backup batch with a verify after each backup and a clean-up after the
// last: which messages are whose, what each database's outcome says of its
// verify, and what the clean-up lists. The messages are those a server sends
// for the batch: its BACKUP's, its RESTORE VERIFYONLY's and the batch's PRINTs.

#include "batches/backup_batch.h"
#include "commands/maintenance.h"
#include "commands/progress.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace orvandel;

namespace {

DiagRecord Msg(qint32 number, const QString& text, int severity = 0)
{
    DiagRecord r;
    r.sqlState = severity > 10 ? QStringLiteral("42000") : QStringLiteral("01000");
    r.nativeError = number;
    r.severity = severity;
    r.state = 1;
    r.message = text;
    r.error = severity > 10;
    return r;
}

// PRINT: information, number 0, class 0.
DiagRecord Print(QStringView mark, const QString& path)
{
    return Msg(0, mark.toString() + path);
}

QString FileOf(const QString& db)
{
    return QStringLiteral("D:\\Wexa\\") + db + QStringLiteral("20261217101500_FULL.bak");
}

DiagRecord Pages(const QString& db)
{
    return Msg(4035, QStringLiteral("Processed 328 pages for database '%1', file '%1' on file 1.").arg(db));
}
const DiagRecord kBackedUp = Msg(3014, "BACKUP DATABASE successfully processed 330 pages in 0.046 seconds (55.960 MB/sec).");
const DiagRecord kBackupTerminated = Msg(3013, "BACKUP DATABASE is terminating abnormally.", 16);
const DiagRecord kValid = Msg(3262, "The backup set on file 1 is valid.");
const DiagRecord kDamaged = Msg(3189, "Damage to the backup set was detected.", 16);
const DiagRecord kVerifyTerminated = Msg(3013, "VERIFY DATABASE is terminating abnormally.", 16);
DiagRecord CannotOpen(const QString& file, int os)
{
    return Msg(3201, QStringLiteral("Cannot open backup device '%1'. Operating system error %2(Access is denied.).")
                         .arg(file)
                         .arg(os),
               16);
}

// A database's turn whose backup and verify hold.
std::vector<DiagRecord> Verified(const QString& db)
{
    return {Msg(3211, "100 percent processed."), Pages(db), kBackedUp, kValid, Print(kVerifiedPrint, FileOf(db))};
}

std::vector<DiagRecord> Join(std::initializer_list<std::vector<DiagRecord>> parts)
{
    std::vector<DiagRecord> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Expected {
    std::vector<qint32> errors;
    bool ended;
    bool backedUp;
    VerifyMark verify;
};

struct TurnCase {
    const char* name;
    QStringList databases;
    std::vector<DiagRecord> messages;
    std::vector<Expected> turns;
    const char* currentAfter = "";
};

const QStringList kThree{"Alpha", "Beta", "Gamma"};

const TurnCase kTurnCases[] = {
    {"EveryVerifyHolds", kThree, Join({Verified("Alpha"), Verified("Beta"), Verified("Gamma")}),
     {{{}, true, true, VerifyMark::Held}, {{}, true, true, VerifyMark::Held}, {{}, true, true, VerifyMark::Held}}},
    // The verify's own 3013 ends nothing: its errors stay with Beta, and Gamma
    // runs on under its own name.
    {"AFailedVerifyKeepsItsErrorsInItsTurn", kThree,
     Join({Verified("Alpha"),
           {Pages("Beta"), kBackedUp, kDamaged, kVerifyTerminated, Print(kVerifyFailedPrint, FileOf("Beta"))},
           Verified("Gamma")}),
     {{{}, true, true, VerifyMark::Held}, {{3189, 3013}, true, true, VerifyMark::Failed}, {{}, true, true, VerifyMark::Held}}},
    {"AVerifyThatCannotOpenItsFile", {"Alpha", "Beta"},
     Join({{Pages("Alpha"), kBackedUp, CannotOpen(FileOf("Alpha"), 2), kVerifyTerminated,
            Print(kVerifyFailedPrint, FileOf("Alpha"))},
           Verified("Beta")}),
     {{{3201, 3013}, true, true, VerifyMark::Failed}, {{}, true, true, VerifyMark::Held}}},
    // A backup that fails runs no verify: its 3013 ends its turn.
    {"AFailedBackupIsNotVerified", kThree,
     Join({Verified("Alpha"), {CannotOpen(FileOf("Beta"), 5), kBackupTerminated}, Verified("Gamma")}),
     {{{}, true, true, VerifyMark::Held}, {{3201, 3013}, true, false, VerifyMark::None}, {{}, true, true, VerifyMark::Held}}},
    // Compression refused by the edition: each database's own 1844.
    {"CompressionRefusedForEach", {"Alpha", "Beta"},
     {Msg(1844, "BACKUP DATABASE WITH COMPRESSION is not supported on Express Edition (64-bit).", 16), kBackupTerminated,
      Msg(1844, "BACKUP DATABASE WITH COMPRESSION is not supported on Express Edition (64-bit).", 16), kBackupTerminated},
     {{{1844, 3013}, true, false, VerifyMark::None}, {{1844, 3013}, true, false, VerifyMark::None}}},
    // The batch stopped after Beta's backup, before its verify: Beta backed
    // up, was never verified, and its turn did not end.
    {"StoppedBeforeTheVerify", kThree, Join({Verified("Alpha"), {Pages("Beta"), kBackedUp}}),
     {{{}, true, true, VerifyMark::Held}, {{}, false, true, VerifyMark::None}, {{}, false, false, VerifyMark::None}},
     "Beta"},
    // A verify error naming another checked database in quotes is still that
    // one's, as every error naming a database is.
    {"AnErrorNamingADatabaseIsThatOnes", {"Alpha", "tempdb"},
     Join({{Pages("Alpha"), kBackedUp,
            Msg(3147, "Backup and restore operations are not allowed on database 'tempdb'.", 16), kBackupTerminated}}),
     {{{}, false, true, VerifyMark::None}, {{3147, 3013}, true, false, VerifyMark::None}}},
    // After the clean-up's mark nothing is a database's, not even an error
    // that names one in quotes.
    {"NothingAfterTheCleanUpMarkIsADatabases", {"Alpha", "Beta"},
     Join({Verified("Alpha"), Verified("Beta"),
           {Print(kCleanUpPrint, "D:\\Wexa\\"),
            Msg(22049, "xp_delete_file() returned error 5, 'Access is denied.' for 'Alpha'", 16),
            Print(kDeletedPrint, "D:\\Wexa\\Alpha20251101000000_FULL.bak")}}),
     {{{}, true, true, VerifyMark::Held}, {{}, true, true, VerifyMark::Held}}},
};

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class VerifiedTurns : public testing::TestWithParam<TurnCase> {};

TEST_P(VerifiedTurns, EndAtTheVerifyMarkAndKeepTheVerifysErrors)
{
    const TurnCase& c = GetParam();
    BatchProgress progress(c.databases, true);
    for (const DiagRecord& m : c.messages)
        progress.Take(m);
    EXPECT_EQ(progress.Current(), QString::fromUtf8(c.currentAfter));
    ASSERT_EQ(c.turns.size(), std::size_t(c.databases.size()));
    for (qsizetype d = 0; d < c.databases.size(); ++d) {
        SCOPED_TRACE(c.databases.at(d).toStdString());
        const DatabaseTurn turn = progress.Turn(d);
        std::vector<qint32> numbers;
        for (const DiagRecord& e : turn.errors)
            numbers.push_back(e.nativeError);
        const Expected& want = c.turns[std::size_t(d)];
        EXPECT_EQ(numbers, want.errors);
        EXPECT_EQ(turn.ended, want.ended);
        EXPECT_EQ(turn.backedUp, want.backedUp);
        EXPECT_EQ(int(turn.verify), int(want.verify));
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, VerifiedTurns, testing::ValuesIn(kTurnCases), CaseName<TurnCase>);

// Without a verify a 3014 ends the turn as it always did, and a PRINT that
// looks like a verify mark is no one's.
TEST(UnverifiedTurns, EndAtTheBackupsSuccess)
{
    BatchProgress progress({"Alpha", "Beta"});
    for (const DiagRecord& m : {Pages("Alpha"), kBackedUp, Print(kVerifyFailedPrint, FileOf("Alpha"))})
        progress.Take(m);
    EXPECT_TRUE(progress.Turn(0).ended);
    EXPECT_TRUE(progress.Turn(0).backedUp);
    EXPECT_EQ(int(progress.Turn(0).verify), int(VerifyMark::None));
    EXPECT_EQ(progress.Current(), QStringLiteral("Beta"));
    EXPECT_FALSE(progress.Turn(1).reached);
}

// A server's own message numbered otherwise is never a mark, whatever it says.
TEST(VerifiedTurnsMarks, AreTheBatchsPrintsOnly)
{
    BatchProgress progress({"Alpha"}, true);
    for (const DiagRecord& m : {Pages("Alpha"), kBackedUp, Msg(50000, kVerifiedPrint.toString() + FileOf("Alpha"))})
        progress.Take(m);
    EXPECT_FALSE(progress.Turn(0).ended);
    EXPECT_EQ(int(progress.Turn(0).verify), int(VerifyMark::None));
}

TEST(CleanUpMessages, ListEachFileWithItsMarkAndTheCleanUpsErrors)
{
    BatchProgress progress({"Alpha"}, true);
    const QString folder = QStringLiteral("D:\\Wexa\\");
    const DiagRecord listingFailed = Msg(22049, "xp_dirtree: Error 5 on 'D:\\Wexa\\'", 16);
    for (const DiagRecord& m : Join({Verified("Alpha"),
                                     {Print(kCleanUpPrint, folder), Print(kDeletedPrint, folder + "Alpha20251101000000_FULL.bak"),
                                      Print(kNotDeletedPrint, folder + "Alpha20251102000000_FULL.bak"), listingFailed,
                                      Print(kUnconfirmedPrint, folder + "Alpha20251103000000_FULL.bak"),
                                      Msg(0, "a PRINT of someone else's")}}))
        progress.Take(m);
    const CleanUpMessages& c = progress.CleanUp();
    EXPECT_TRUE(c.began);
    EXPECT_EQ(c.folder, folder);
    ASSERT_EQ(c.files.size(), 3u);
    EXPECT_EQ(c.files[0].path, folder + "Alpha20251101000000_FULL.bak");
    EXPECT_EQ(int(c.files[0].state), int(CleanUpFileState::Deleted));
    EXPECT_EQ(int(c.files[1].state), int(CleanUpFileState::NotDeleted));
    EXPECT_EQ(int(c.files[2].state), int(CleanUpFileState::Unconfirmed));
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].message, listingFailed.message);
    EXPECT_TRUE(progress.Turn(0).errors.empty());
    EXPECT_EQ(progress.Done(), 1);
}

// ------------------------------------------------------------------ outcome

struct RecordCase {
    const char* name;
    DatabaseTurn turn;
    Ending ending;
    bool ownFileInRecords;
    DatabaseResult result;
    VerifyResult verify;
    bool fileNamed;
};

DatabaseTurn Turn(bool backedUp, VerifyMark mark, std::vector<DiagRecord> errors = {}, bool ended = true)
{
    DatabaseTurn t;
    t.reached = true;
    t.ended = ended;
    t.backedUp = backedUp;
    t.verify = mark;
    t.errors = std::move(errors);
    return t;
}

const RecordCase kRecordCases[] = {
    {"VerifyHeld", Turn(true, VerifyMark::Held), Ending::Completed, true, DatabaseResult::Done, VerifyResult::Held, true},
    {"VerifyFailed", Turn(true, VerifyMark::Failed, {kDamaged, kVerifyTerminated}), Ending::Completed, true,
     DatabaseResult::Failed, VerifyResult::Failed, true},
    // A failed verify is a failed database even where no error came with it.
    {"VerifyFailedWithoutAnError", Turn(true, VerifyMark::Failed), Ending::Completed, true, DatabaseResult::Failed,
     VerifyResult::Failed, true},
    {"BackupFailed", Turn(false, VerifyMark::None, {CannotOpen(FileOf("Alpha"), 5), kBackupTerminated}),
     Ending::Completed, false, DatabaseResult::Failed, VerifyResult::NotRun, false},
    // Cancelled between the backup and its verify: the file is there, unproven.
    {"CancelledBeforeTheVerify", Turn(true, VerifyMark::None, {}, false), Ending::Cancelled, true,
     DatabaseResult::Cancelled, VerifyResult::NotRun, true},
    {"CutShortBeforeTheVerify", Turn(true, VerifyMark::None, {}, false), Ending::ConnectionLost, true,
     DatabaseResult::Failed, VerifyResult::NotRun, true},
    {"CancelledBeforeItsTurn", DatabaseTurn{}, Ending::Cancelled, false, DatabaseResult::Cancelled,
     VerifyResult::NotRun, false},
};

class VerifiedRecords : public testing::TestWithParam<RecordCase> {};

TEST_P(VerifiedRecords, SayWhatTheVerifySaid)
{
    const RecordCase& c = GetParam();
    BatchTurns batch;
    batch.turns = {c.turn};
    batch.ending = c.ending;
    batch.verify = true;
    const QString own = FileOf("Alpha");
    const std::vector<RecordRow> rows{{"Alpha", c.ownFileInRecords ? own : QString(), "2048", "1", "0"}};
    const std::vector<BackupRecord> records = MatchBackupRecords(
        {"Alpha"}, &rows, batch, [&](const QString&, const QString& file) { return file == own; });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(int(records[0].result), int(c.result));
    EXPECT_EQ(int(records[0].verify), int(c.verify));
    EXPECT_EQ(records[0].file, c.fileNamed ? own : QString());
    QStringList texts;
    for (const DiagRecord& e : c.turn.errors)
        texts << e.message;
    EXPECT_EQ(records[0].serverErrors, texts);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, VerifiedRecords, testing::ValuesIn(kRecordCases), CaseName<RecordCase>);

TEST(VerifiedRecords, NotAskedWithoutAVerify)
{
    BatchTurns batch;
    batch.turns = {Turn(true, VerifyMark::None)};
    const std::vector<RecordRow> rows{{"Alpha", FileOf("Alpha"), "2048", "1", "0"}};
    const std::vector<BackupRecord> records =
        MatchBackupRecords({"Alpha"}, &rows, batch, [](const QString&, const QString&) { return true; });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(int(records[0].result), int(DatabaseResult::Done));
    EXPECT_EQ(int(records[0].verify), int(VerifyResult::NotAsked));
}

TEST(BackupTableWithVerify, HasAColumnForIt)
{
    BackupRecord held;
    held.name = "Alpha";
    held.result = DatabaseResult::Done;
    held.file = FileOf("Alpha");
    held.verify = VerifyResult::Held;
    BackupRecord failed = held;
    failed.name = "Beta";
    failed.result = DatabaseResult::Failed;
    failed.verify = VerifyResult::Failed;
    const ReportTable table = BackupTable({held, failed}, TBackupKind::bkFull, true);
    ASSERT_EQ(table.columns.size(), 7);
    EXPECT_EQ(table.columns.at(5), QString::fromUtf8("校验"));
    EXPECT_EQ(table.rows.at(0).at(5), QString::fromUtf8("校验通过"));
    EXPECT_EQ(table.rows.at(1).at(5), QString::fromUtf8("校验失败"));
    EXPECT_EQ(table.rows.at(1).at(2), FileOf("Alpha")) << "the file a failed verify read stays named";
    EXPECT_EQ(BackupTable({held}, TBackupKind::bkFull).columns.size(), 6) << "no verify, no column";
}

TEST(CleanUpOutcome, NeedsAttentionForAnErrorOrAFileLeft)
{
    BackupCleanUp c;
    c.keepDays = 7;
    c.ran = true;
    c.folder = "D:\\Wexa\\";
    c.files = {{"D:\\Wexa\\Alpha20251101000000_FULL.bak", CleanUpFileState::Deleted}};
    EXPECT_FALSE(c.NeedsAttention());
    c.files.push_back({"D:\\Wexa\\Alpha20251102000000_FULL.bak", CleanUpFileState::NotDeleted});
    EXPECT_TRUE(c.NeedsAttention());
    c.files.pop_back();
    c.files.push_back({"D:\\Wexa\\Alpha20251102000000_FULL.bak", CleanUpFileState::Unconfirmed});
    EXPECT_TRUE(c.NeedsAttention());
    c.files.pop_back();
    c.serverErrors << "xp_delete_file() returned error 5";
    EXPECT_TRUE(c.NeedsAttention());
    const QString text = CleanUpText(c);
    EXPECT_TRUE(text.contains("D:\\Wexa\\Alpha20251101000000_FULL.bak"));
    EXPECT_TRUE(text.contains(QString::fromUtf8("已删除")));
    EXPECT_TRUE(text.contains("xp_delete_file() returned error 5"));
}

} // namespace
