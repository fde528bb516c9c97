// orvandel-cli's run of one server with the backup options, against the
// instance model through the real FreeTDS libraries on both routes: the exit
// status each situation gives and how the outcome shows each database's
// verify and the clean-up's files, as text and as JSON.

#include "cli/options.h"
#include "cli/report_format.h"
#include "cli/server_run.h"
#include "commands/progress.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/instance_model.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tds_test_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

const QDateTime kOld = QDateTime::currentDateTime().addDays(-30);

QString Named(const QString& stem, const QDateTime& at)
{
    return stem + at.toString("yyyyMMddHHmmss") + "_FULL.bak";
}

struct StatusCase {
    const char* name;
    std::function<void(InstanceModel&)> arrange;
    int status;
    std::vector<cli::Outcome> outcomes; // Orders, Sales
    std::vector<VerifyResult> verifies;
};

const StatusCase kStatusCases[] = {
    {"EverythingHolds", {}, cli::kExitSuccess, {cli::Outcome::Done, cli::Outcome::Done},
     {VerifyResult::Held, VerifyResult::Held}},
    {"AFailedVerifyFailsItsDatabase", [](InstanceModel& m) { m.DamageBackupsOf("Sales"); }, cli::kExitFailed,
     {cli::Outcome::Done, cli::Outcome::Failed}, {VerifyResult::Held, VerifyResult::Failed}},
    // The clean-up's error fails the run, never a database.
    {"ACleanUpErrorFailsTheRunNotADatabase", [](InstanceModel& m) { m.LockFile(Named("D:\\Wexa\\Orders", kOld)); },
     cli::kExitFailed, {cli::Outcome::Done, cli::Outcome::Done}, {VerifyResult::Held, VerifyResult::Held}},
    {"AFileLeftFailsTheRunNotADatabase",
     [](InstanceModel& m) { m.AddFile({Named("D:\\Wexa\\Sales", kOld), kOld, false}); }, cli::kExitFailed,
     {cli::Outcome::Done, cli::Outcome::Done}, {VerifyResult::Held, VerifyResult::Held}},
    {"CompressionRefusedByTheEdition", [](InstanceModel& m) { m.RefuseCompression("Express Edition (64-bit)"); },
     cli::kExitFailed, {cli::Outcome::Failed, cli::Outcome::Failed}, {VerifyResult::NotRun, VerifyResult::NotRun}},
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

using Param = std::tuple<StatusCase, fixtures::Route>;

class CliWithOptions : public testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        server_.AddAccount("sa", "pw");
        instance_.Add({.name = "Orders"});
        instance_.Add({.name = "Sales"});
        instance_.AddFile({Named("D:\\Wexa\\Orders", kOld), kOld});
        instance_.AddFile({Named("D:\\Wexa\\Sales", kOld), kOld});
        instance_.AddFile({"D:\\Wexa\\Sales_backup.bak", kOld});
        if (const auto& arrange = std::get<0>(GetParam()).arrange)
            arrange(instance_);
        instance_.Attach(server_);
        udl_ = dir_.filePath("MSSQL.udl");
        fixtures::WriteDataLinkFile(udl_, fixtures::TestServerInitString(std::get<1>(GetParam()), server_.Port(), "sa", "pw"));
        options_.command = cli::Command::Backup;
        options_.folder = "D:\\Wexa";
        options_.choice.databases = {"Orders", "Sales"};
        options_.backup = {.checksum = true, .compress = true, .verify = true, .keepDays = 7};
    }

    cli::RunSummary Run()
    {
        SilentListener silent;
        cli::CancelSwitch cancel;
        cli::RunSummary summary;
        summary.options = options_;
        summary.servers.push_back(cli::RunOnServer(options_, udl_, silent, cancel));
        summary.status = summary.servers.front().status;
        return summary;
    }

    QTemporaryDir dir_;
    QString udl_;
    TdsTestServer server_;
    InstanceModel instance_;
    cli::Options options_;
};

TEST_P(CliWithOptions, ExitsAsTheOutcomeSays)
{
    const StatusCase& c = std::get<0>(GetParam());
    const cli::RunSummary summary = Run();
    const cli::ServerOutcome& s = summary.servers.front();
    EXPECT_EQ(s.status, c.status) << cli::FormatText(summary).toStdString();
    ASSERT_EQ(s.databases.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(s.databases[i].name.toStdString());
        EXPECT_EQ(int(s.databases[i].outcome), int(c.outcomes[i]));
        EXPECT_EQ(int(s.databases[i].verify), int(c.verifies[i]));
    }
}

TEST_P(CliWithOptions, ShowsEachVerifyAndEachFileOfTheCleanUpInTextAndJson)
{
    const cli::RunSummary summary = Run();
    const cli::ServerOutcome& s = summary.servers.front();
    const QString text = cli::FormatText(summary);
    const QJsonObject root = QJsonDocument::fromJson(cli::FormatJson(summary)).object();
    const QJsonObject server = root["servers"].toArray()[0].toObject();
    const QJsonArray dbs = server["databases"].toArray();
    ASSERT_EQ(dbs.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        const QJsonObject db = dbs[i].toObject();
        const VerifyResult v = s.databases[std::size_t(i)].verify;
        EXPECT_EQ(db["verify"].toString(), v == VerifyResult::Held     ? "verified"
                                           : v == VerifyResult::Failed ? "failed"
                                                                       : "not-run");
    }
    const QJsonObject cleanUp = server["cleanUp"].toObject();
    EXPECT_EQ(cleanUp["ran"].toBool(), s.cleanUp.ran);
    EXPECT_EQ(cleanUp["files"].toArray().size(), qsizetype(s.cleanUp.files.size()));
    for (const CleanUpFile& f : s.cleanUp.files)
        EXPECT_TRUE(text.contains(f.path)) << text.toStdString();
    EXPECT_EQ(text.contains("Verify"), true) << text.toStdString();
    EXPECT_EQ(root["backupOptions"].toObject()["keepDays"].toInt(), 7);
    EXPECT_FALSE(text.contains("Sales_backup.bak")) << "a user's copy is never the clean-up's";
    const bool left = std::any_of(s.cleanUp.files.begin(), s.cleanUp.files.end(),
                                  [](const CleanUpFile& f) { return f.state != CleanUpFileState::Deleted; });
    EXPECT_EQ(text.contains("clean-up left"), left) << text.toStdString();
}

std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + fixtures::RouteName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Situations, CliWithOptions,
                         testing::Combine(testing::ValuesIn(kStatusCases),
                                          testing::Values(fixtures::Route::SqlServerProvider,
                                                          fixtures::Route::Msdasql)),
                         ParamName);

} // namespace
