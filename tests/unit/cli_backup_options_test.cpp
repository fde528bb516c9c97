// orvandel-cli's backup options without a server: what the command line and
// a job file ask for, what is refused, and how the outcome shows each
// database's verify and the clean-up's files.

#include "cli/job_file.h"
#include "cli/options.h"
#include "cli/report_format.h"
#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::cli;

using namespace Qt::StringLiterals;

namespace {

QStringList Args(const char* line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

struct OptionsCase {
    const char* name;
    const char* line;
    BackupOptions want;
    TBackupKind kind = TBackupKind::bkFull;
};

const OptionsCase kOptionsCases[] = {
    {"None", "backup --folder /b --all", {}},
    {"CopyOnly", "backup --folder /b --all --copy-only", {.copyOnly = true}},
    {"Checksum", "backup --folder /b --all --checksum", {.checksum = true}},
    {"Compress", "backup --folder /b --all --compress", {.compress = true}},
    {"Verify", "backup --folder /b --all --verify", {.verify = true}},
    {"KeepDays", "backup --folder /b --all --keep-days 14", {.keepDays = 14}},
    {"KeepDaysJoined", "backup --folder /b --all --keep-days=1", {.keepDays = 1}},
    {"KeepDaysAtTheMost", "backup --folder /b --all --keep-days 36500", {.keepDays = kMaxKeepDays}},
    {"Everything", "backup --kind log --folder /b --all --copy-only --checksum --compress --verify --keep-days 7",
     {true, true, true, true, 7}, TBackupKind::bkLog},
};

class BackupOptionsLine : public testing::TestWithParam<OptionsCase> {};

TEST_P(BackupOptionsLine, ReadsEachOption)
{
    const OptionsCase& c = GetParam();
    const ParsedArguments parsed = ParseArguments(Args(c.line));
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    const BackupOptions& o = parsed.options->backup;
    EXPECT_EQ(o.copyOnly, c.want.copyOnly);
    EXPECT_EQ(o.checksum, c.want.checksum);
    EXPECT_EQ(o.compress, c.want.compress);
    EXPECT_EQ(o.verify, c.want.verify);
    EXPECT_EQ(o.keepDays, c.want.keepDays);
    EXPECT_EQ(parsed.options->kind, c.kind);
}

INSTANTIATE_TEST_SUITE_P(Lines, BackupOptionsLine, testing::ValuesIn(kOptionsCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* line;
    const char* reasonHas;
};

const RefusedCase kRefusedCases[] = {
    {"KeepDaysZero", "backup --folder /b --all --keep-days 0", "'0'"},
    {"KeepDaysNegative", "backup --folder /b --all --keep-days -3", "'-3'"},
    {"KeepDaysTooMany", "backup --folder /b --all --keep-days 36501", "'36501'"},
    {"KeepDaysHuge", "backup --folder /b --all --keep-days 99999999999", "'99999999999'"},
    {"KeepDaysNotANumber", "backup --folder /b --all --keep-days week", "'week'"},
    {"KeepDaysWithASign", "backup --folder /b --all --keep-days +7", "'+7'"},
    {"KeepDaysFraction", "backup --folder /b --all --keep-days 1.5", "'1.5'"},
    {"KeepDaysEmpty", "backup --folder /b --all --keep-days=", "''"},
    {"KeepDaysTwice", "backup --folder /b --all --keep-days 7 --keep-days 8", "once"},
    {"KeepDaysWithoutValue", "backup --folder /b --all --keep-days", "keep-days"},
    {"VerifyOnShrink", "shrink-log --all --verify", "backup"},
    {"CompressOnShrink", "shrink-log --all --compress", "backup"},
    {"KeepDaysOnShrink", "shrink-log --all --keep-days 3", "backup"},
    {"CopyOnlyOnList", "list --copy-only", "backup"},
    {"ChecksumOnList", "list --checksum", "backup"},
    // The server would ignore COPY_ONLY and take an ordinary differential.
    {"CopyOnlyDifferential", "backup --kind diff --folder /b --all --copy-only", "COPY_ONLY"},
};

class BackupOptionsRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(BackupOptionsRefused, AsAUsageErrorWithOneLineReason)
{
    const ParsedArguments parsed = ParseArguments(Args(GetParam().line));
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_FALSE(parsed.error.isEmpty());
    EXPECT_FALSE(parsed.error.contains(u'\n')) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(GetParam().reasonHas))) << parsed.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lines, BackupOptionsRefused, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackupOptionsJob, TakesTheFlagsAsKeysOneALine)
{
    const QString job = QStringLiteral("backup\n--folder D:\\My Backups\n--all\n--verify\n--checksum\n--keep-days 30\n");
    const ExpandedArguments expanded =
        ExpandJobs({"--job", "nightly"}, "/jobs", [&](const QString&) { return std::optional<QString>(job); });
    ASSERT_TRUE(expanded.error.isEmpty()) << expanded.error.toStdString();
    const ParsedArguments parsed = ParseArguments(expanded.arguments);
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.options->backup.verify);
    EXPECT_TRUE(parsed.options->backup.checksum);
    EXPECT_FALSE(parsed.options->backup.compress);
    EXPECT_EQ(parsed.options->backup.keepDays, 30);
    EXPECT_EQ(parsed.options->folder, "D:\\My Backups");
}

TEST(BackupOptionsJob, RefusesKeepDaysWithoutAValueOnItsLine)
{
    const ExpandedArguments expanded = ExpandJobs({"--job", "nightly"}, "/jobs", [](const QString&) {
        return std::optional<QString>(QStringLiteral("backup\n--keep-days\n7\n"));
    });
    EXPECT_TRUE(expanded.error.contains("--keep-days")) << expanded.error.toStdString();
}

TEST(BackupOptionsHelp, NamesEachOptionAndTheMarks)
{
    const QString help = HelpText("/x.udl");
    for (const char* word : {"--copy-only", "--checksum", "--compress", "--verify", "--keep-days N"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
    for (QStringView mark : {kVerifiedPrint, kVerifyFailedPrint, kCleanUpPrint, kDeletedPrint, kNotDeletedPrint,
                             kUnconfirmedPrint})
        EXPECT_TRUE(help.contains(mark.toString())) << mark.toString().toStdString();
}

// ---- the outcome ----

RunSummary VerifiedWithCleanUp()
{
    RunSummary s;
    s.options.command = Command::Backup;
    s.options.folder = "D:\\B";
    s.options.backup = {.checksum = true, .compress = true, .verify = true, .keepDays = 7};
    s.status = kExitFailed;
    ServerOutcome a;
    a.server = "a.udl";
    a.status = kExitFailed;
    DatabaseOutcome held;
    held.name = "Sales";
    held.outcome = Outcome::Done;
    held.file = "D:\\B\\Sales20261217101500_FULL.bak";
    held.sizeBytes = 2048;
    held.seconds = 1;
    held.verify = VerifyResult::Held;
    DatabaseOutcome damaged;
    damaged.name = "Stock";
    damaged.outcome = Outcome::Failed;
    damaged.file = "D:\\B\\Stock20261217101501_FULL.bak";
    damaged.verify = VerifyResult::Failed;
    damaged.serverErrors = {
        DiagRecord{.sqlState = {}, .nativeError = 3189, .severity = 16, .message = u"Damage to the backup set was detected."_s, .error = true},
        DiagRecord{.sqlState = {}, .nativeError = 3013, .severity = 16, .message = u"VERIFY DATABASE is terminating abnormally."_s, .error = true}};
    a.databases = {held, damaged};
    a.cleanUp.keepDays = 7;
    a.cleanUp.ran = true;
    a.cleanUp.folder = "D:\\B\\";
    a.cleanUp.files = {{"D:\\B\\Sales20261101000000_FULL.bak", CleanUpFileState::Deleted},
                       {"D:\\B\\Sales20261102000000_FULL.bak", CleanUpFileState::NotDeleted}};
    s.servers = {a};
    return s;
}

TEST(BackupOptionsOutcome, AsTextShowsTheVerifyAndEachFileOfTheCleanUp)
{
    const QString text = FormatText(VerifiedWithCleanUp());
    const QStringList lines = text.split(u'\n');
    EXPECT_TRUE(lines.at(1).contains("Verify")) << text.toStdString();
    EXPECT_TRUE(lines.at(2).contains("verified")) << text.toStdString();
    EXPECT_TRUE(lines.at(3).contains("verify failed")) << text.toStdString();
    EXPECT_TRUE(lines.at(3).contains("D:\\B\\Stock20261217101501_FULL.bak")) << "the file a failed verify read";
    EXPECT_TRUE(text.contains("Stock: server: Damage to the backup set was detected.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Clean-up (--keep-days 7) in D:\\B\\:")) << text.toStdString();
    EXPECT_TRUE(lines.contains("  deleted      D:\\B\\Sales20261101000000_FULL.bak")) << text.toStdString();
    EXPECT_TRUE(lines.contains("  not deleted  D:\\B\\Sales20261102000000_FULL.bak")) << text.toStdString();
}

TEST(BackupOptionsOutcome, AsJsonHasTheVerifyPerDatabaseAndTheCleanUpPerServer)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(FormatJson(VerifiedWithCleanUp()), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["backupOptions"].toObject()["keepDays"].toInt(), 7);
    EXPECT_TRUE(root["backupOptions"].toObject()["verify"].toBool());
    EXPECT_FALSE(root["backupOptions"].toObject()["copyOnly"].toBool());
    const QJsonObject server = root["servers"].toArray()[0].toObject();
    const QJsonArray dbs = server["databases"].toArray();
    EXPECT_EQ(dbs[0].toObject()["verify"].toString(), "verified");
    EXPECT_EQ(dbs[1].toObject()["verify"].toString(), "failed");
    const QJsonObject cleanUp = server["cleanUp"].toObject();
    EXPECT_TRUE(cleanUp["ran"].toBool());
    EXPECT_EQ(cleanUp["folder"].toString(), "D:\\B\\");
    const QJsonArray files = cleanUp["files"].toArray();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].toObject()["result"].toString(), "deleted");
    EXPECT_EQ(files[1].toObject()["result"].toString(), "not-deleted");
    EXPECT_EQ(files[1].toObject()["path"].toString(), "D:\\B\\Sales20261102000000_FULL.bak");
}

TEST(BackupOptionsOutcome, WithoutOptionsHasNoVerifyAndNoCleanUp)
{
    RunSummary s = VerifiedWithCleanUp();
    s.options.backup = {};
    for (ServerOutcome& server : s.servers) {
        server.cleanUp = {};
        for (DatabaseOutcome& d : server.databases)
            d.verify = VerifyResult::NotAsked;
    }
    const QString text = FormatText(s);
    EXPECT_FALSE(text.contains("Verify")) << text.toStdString();
    EXPECT_FALSE(text.contains("Clean-up")) << text.toStdString();
    const QJsonObject server = QJsonDocument::fromJson(FormatJson(s)).object()["servers"].toArray()[0].toObject();
    EXPECT_TRUE(server["cleanUp"].isNull());
    EXPECT_TRUE(server["databases"].toArray()[0].toObject()["verify"].isNull());
}

} // namespace
