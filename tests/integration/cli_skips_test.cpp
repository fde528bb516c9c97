// orvandel-cli run as a process against a model of a whole instance, through
// the real FreeTDS libraries on both routes. Each case names the instance's
// situation; what counts is what the model saw (which databases had a turn
// in the batch) and what the run reported of the rest.

#include "tests/support/datalink_fixture.h"
#include "tests/support/instance_model.h"
#include "tests/support/tds_test_server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace orvandel;
using namespace orvandel::tds;
using namespace orvandel::fixtures;

namespace {

struct Finished {
    int status = -1;
    QByteArray out;
    QString err;
};

std::string Shown(const Finished& f)
{
    return ("status " + QString::number(f.status) + "\nstdout:\n" + QString::fromUtf8(f.out) + "\nstderr:\n" + f.err)
        .toStdString();
}

ModelDatabase Db(const QString& name, std::function<void(ModelDatabase&)> set = {})
{
    ModelDatabase d;
    d.name = name;
    if (set)
        set(d);
    return d;
}

ModelDatabase InState(const QString& name, DatabaseState state)
{
    return Db(name, [state](ModelDatabase& d) { d.state = state; });
}

ModelDatabase InGroup(const QString& name, AgRole role, bool preferred = true)
{
    return Db(name, [=](ModelDatabase& d) {
        d.ag = role;
        d.preferredBackupReplica = preferred;
    });
}

struct Instance {
    Instance(std::vector<ModelDatabase> d, QString c = {}, int version = 16, bool view = true)
        : databases(std::move(d)), collation(std::move(c)), majorVersion(version), viewServerState(view) {}
    std::vector<ModelDatabase> databases; // beside master, model, msdb and tempdb
    QString collation;                   // empty: the model's default, SQL_Latin1_General_CP1_CI_AS
    int majorVersion;
    bool viewServerState;                // VIEW SERVER STATE
};

// One run: the instance, the command line after --udl, and what it must come to.
struct SkipCase {
    const char* name;
    Instance instance;
    QStringList args;
    int status;
    QStringList sent;                         // the databases that had a turn in the batch
    std::map<QString, QString> skipped;       // name: the JSON's skipReason
    QStringList notFound;
};

const QStringList kBackupFull = {"backup", "--kind", "full", "--folder", "D:\\Wexa"};
const QStringList kBackupDiff = {"backup", "--kind", "diff", "--folder", "D:\\Wexa"};
const QStringList kBackupLog = {"backup", "--kind", "log", "--folder", "D:\\Wexa"};
const QStringList kShrink = {"shrink-log"};

const SkipCase kCases[] = {
    {"AllFullLeavesOutTempdb",
     {{Db("Sales")}},
     kBackupFull + QStringList{"--all"},
     0,
     {"master", "model", "msdb", "Sales"},
     {{"tempdb", "tempdb"}},
     {}},
    {"AllLogLeavesOutWhatHasNoLogToBackUp",
     {{Db("Sales")}},
     kBackupLog + QStringList{"--all"},
     0,
     {"model", "Sales"},
     {{"tempdb", "tempdb"}, {"master", "master-full-only"}, {"msdb", "simple-recovery"}},
     {}},
    {"UserOnlyLeavesOutSnapshotsAndDatabasesNotOnline",
     {{Db("Sales"), InState("Snap", DatabaseState::Snapshot), InState("Off", DatabaseState::Offline),
       InState("Rest", DatabaseState::Restoring), InState("Stand", DatabaseState::Standby),
       InState("Sus", DatabaseState::Suspect), InState("Ro", DatabaseState::ReadOnly)}},
     kBackupFull + QStringList{"--user-only"},
     0,
     {"Ro", "Sales"},
     {{"Snap", "snapshot"}, {"Off", "offline"}, {"Rest", "restoring"}, {"Stand", "standby"}, {"Sus", "suspect"}},
     {}},
    {"ANamedDatabaseIsSentAndTheServerAnswers",
     {{Db("Sales"), InState("Off", DatabaseState::Offline)}},
     kBackupFull + QStringList{"--database", "Off", "--database", "Sales"},
     1,
     {"Off", "Sales"},
     {},
     {}},
    {"OnASecondaryAFullBackupIsLeftOut",
     {{InGroup("AgSec", AgRole::Secondary), InGroup("AgPri", AgRole::Primary), Db("Sales")}},
     kBackupFull + QStringList{"--user-only"},
     0,
     {"AgPri", "Sales"},
     {{"AgSec", "secondary-full"}},
     {}},
    {"OnASecondaryADifferentialIsLeftOut",
     {{InGroup("AgSec", AgRole::ReadableSecondary), Db("Sales")}},
     kBackupDiff + QStringList{"--user-only"},
     0,
     {"Sales"},
     {{"AgSec", "secondary-differential"}},
     {}},
    {"LogBackupsGoWhereTheGroupPrefers",
     {{InGroup("AgSec", AgRole::Secondary, true), InGroup("AgSecNot", AgRole::Secondary, false),
       InGroup("AgPriNot", AgRole::Primary, false)}},
     kBackupLog + QStringList{"--user-only"},
     0,
     {"AgSec"},
     {{"AgSecNot", "not-preferred-replica"}, {"AgPriNot", "not-preferred-replica"}},
     {}},
    {"WithoutViewServerStateTheRoleIsUnknownAndTheServerAnswers",
     {{InGroup("AgSec", AgRole::Secondary), Db("Sales")}, {}, 16, false},
     kBackupFull + QStringList{"--user-only"},
     1,
     {"AgSec", "Sales"},
     {},
     {}},
    {"AnOlderServerListsWithoutTheGroupViews",
     {{Db("Sales"), InState("Off", DatabaseState::Offline)}, {}, 10},
     kBackupFull + QStringList{"--all"},
     0,
     {"master", "model", "msdb", "Sales"},
     {{"tempdb", "tempdb"}, {"Off", "offline"}},
     {}},
    {"ShrinkLeavesOutWhatCannotChangeItsRecoveryModel",
     {{Db("Sales"), InState("Ro", DatabaseState::ReadOnly), InState("Snap", DatabaseState::Snapshot),
       InState("Stand", DatabaseState::Standby), InGroup("AgPri", AgRole::Primary)}},
     kShrink + QStringList{"--user-only"},
     0,
     {"Sales"},
     {{"Ro", "read-only"}, {"Snap", "snapshot"}, {"Stand", "standby"}, {"AgPri", "availability-group"}},
     {}},
    {"ShrinkAllLeavesOutTempdb",
     {{Db("Sales")}},
     kShrink + QStringList{"--all", "--exclude", "m*"},
     0,
     {"Sales"},
     {{"tempdb", "tempdb"}},
     {}},
    // Names as the server compares them.
    {"CaseInsensitiveCollationFindsTheServersSpelling",
     {{Db("Sales")}, "Chinese_PRC_CI_AS"},
     kBackupFull + QStringList{"--database", "sales"},
     0,
     {"Sales"},
     {},
     {}},
    {"DefaultCollationTakesFullWidthForHalf",
     {{Db("Sales")}, "Chinese_PRC_CI_AS"},
     kBackupFull + QStringList{QStringLiteral("--database"), QStringLiteral("ｓａｌｅｓ")},
     0,
     {"Sales"},
     {},
     {}},
    {"CaseSensitiveCollationKeepsOtherCasesApart",
     {{Db("Sales")}, "Latin1_General_CS_AS"},
     kBackupFull + QStringList{"--database", "sales"},
     1,
     {},
     {},
     {"sales"}},
    {"BinaryCollationKeepsOtherCasesApart",
     {{Db("Sales")}, "Latin1_General_BIN2"},
     kBackupFull + QStringList{"--database", "sales"},
     1,
     {},
     {},
     {"sales"}},
    {"CaseInsensitiveExcludeLeavesOutOtherCases",
     {{Db("scratch1"), Db("Sales")}, "SQL_Latin1_General_CP1_CI_AS"},
     kBackupFull + QStringList{"--user-only", "--exclude", "SCRATCH*"},
     0,
     {"Sales"},
     {},
     {}},
    {"CaseSensitiveExcludeKeepsOtherCases",
     {{Db("scratch1"), Db("Sales")}, "Latin1_General_CS_AS"},
     kBackupFull + QStringList{"--user-only", "--exclude", "SCRATCH*"},
     0,
     {"Sales", "scratch1"},
     {},
     {}},
};

void PrintTo(const SkipCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliProcess {
public:
    Finished Run(const QStringList& args, const QString& lang = "C.UTF-8")
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", lang);
        env.insert("LC_ALL", lang);
        env.insert("LANGUAGE", lang == "C.UTF-8" ? "" : lang);
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_STATE_HOME", dir.filePath("state"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORVANDEL_CLI_PROGRAM), args);
        EXPECT_TRUE(p.waitForStarted(10'000));
        EXPECT_TRUE(p.waitForFinished(60'000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                QString::fromUtf8(p.readAllStandardError())};
    }
    QTemporaryDir dir;
};

class CliSkips : public testing::TestWithParam<std::tuple<Route, SkipCase>> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cli_.dir.isValid());
        const SkipCase& c = std::get<1>(GetParam());
        for (const ModelDatabase& d : c.instance.databases)
            model_.Add(d);
        if (!c.instance.collation.isEmpty())
            model_.SetCollation(c.instance.collation);
        model_.SetMajorVersion(c.instance.majorVersion);
        model_.SetViewServerState(c.instance.viewServerState);
        server_.AddAccount("sa", "pw");
        model_.Attach(server_);
        udl_ = cli_.dir.filePath("a.udl");
        WriteDataLinkFile(udl_, TestServerInitString(std::get<0>(GetParam()), server_.Port(), "sa", "pw"));
    }

    // Every database that had a turn: a message of the batch came in it.
    QStringList Turns() const
    {
        QStringList names;
        for (const ModelMessage& m : model_.Messages())
            if (!m.database.isEmpty() && !names.contains(m.database))
                names << m.database;
        names.sort(Qt::CaseInsensitive);
        return names;
    }

    TdsTestServer server_;
    InstanceModel model_;
    CliProcess cli_;
    QString udl_;
};

QJsonObject Parsed(const Finished& f)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << Shown(f);
    return doc.object();
}

TEST_P(CliSkips, SendsWhatTheServerCanDoAndSaysWhyOfTheRest)
{
    const SkipCase& c = std::get<1>(GetParam());
    const Finished f = cli_.Run(c.args + QStringList{"--udl", udl_, "--format", "json"});
    ASSERT_EQ(f.status, c.status) << Shown(f);

    QStringList sent = c.sent;
    sent.sort(Qt::CaseInsensitive);
    EXPECT_EQ(Turns(), sent) << Shown(f);

    const QJsonObject root = Parsed(f);
    EXPECT_EQ(root["schemaVersion"].toInt(), 1);
    EXPECT_EQ(root["exitStatus"].toInt(), c.status);
    const QJsonObject server = root["servers"][0].toObject();
    std::map<QString, QString> skipped;
    QStringList notFound, reported;
    for (const QJsonValue& v : server["databases"].toArray()) {
        const QJsonObject d = v.toObject();
        const QString name = d["name"].toString(), result = d["result"].toString();
        if (result == "skipped") {
            skipped[name] = d["skipReason"].toString();
            EXPECT_FALSE(d["skipText"].toString().isEmpty()) << name.toStdString();
            EXPECT_TRUE(d["serverErrors"].toArray().isEmpty()) << "nothing was sent for " << name.toStdString();
        } else if (result == "not-found") {
            notFound << name;
        } else {
            reported << name;
            EXPECT_TRUE(d["skipReason"].isNull()) << name.toStdString();
        }
    }
    reported.sort(Qt::CaseInsensitive);
    EXPECT_EQ(skipped, c.skipped) << Shown(f);
    EXPECT_EQ(notFound, c.notFound) << Shown(f);
    EXPECT_EQ(reported, sent) << "every database sent has its own line: " << Shown(f);

    // The text says the same.
    model_.ClearRecords();
    const Finished text = cli_.Run(c.args + QStringList{"--udl", udl_});
    EXPECT_EQ(text.status, c.status) << Shown(text);
    for (const auto& [name, key] : c.skipped) {
        const QString line = QString::fromUtf8(text.out)
                                 .split('\n')
                                 .filter(QRegularExpression("^" + QRegularExpression::escape(name) + " "))
                                 .value(0);
        EXPECT_TRUE(line.contains("skipped (")) << name.toStdString() << "\n" << Shown(text);
    }
}

const Route kRoutes[] = {Route::SqlServerProvider, Route::Msdasql};

INSTANTIATE_TEST_SUITE_P(Instances, CliSkips, testing::Combine(testing::ValuesIn(kRoutes), testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(RouteName(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

// ---- the JSON document, key by key ----

class CliJson : public testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cli_.dir.isValid());
        server_.AddAccount("sa", "pw");
        model_.Attach(server_);
        udl_ = cli_.dir.filePath("a.udl");
        WriteDataLinkFile(udl_, TestServerInitString(GetParam(), server_.Port(), "sa", "pw"));
    }
    TdsTestServer server_;
    InstanceModel model_;
    CliProcess cli_;
    QString udl_;
};

// A log backup on a Chinese-language run: the program's words are Chinese,
// and a script still tells "no base for a log backup" (4214) from "cannot
// open the device" (3201) by number.
TEST_P(CliJson, CarriesEachServerErrorWithItsNumberAndEachSkipWithItsReason)
{
    model_.Add(Db("NoChain", [](ModelDatabase& d) { d.logChain = false; }));
    model_.Add(Db("Sales"));
    model_.RefuseFolder("D:\\Wexa");
    model_.Add(InState("Off", DatabaseState::Offline));
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Finished f = cli_.Run(kBackupLog + QStringList{"--user-only", "--udl", udl_, "--format", "json"},
                                "zh_CN.UTF-8");
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    ASSERT_EQ(f.status, 1) << Shown(f);

    const QJsonObject root = Parsed(f);
    EXPECT_EQ(root.keys(),
              QStringList({"backupOptions", "command", "exitStatus", "folder", "kind", "schemaVersion", "servers"}));
    EXPECT_EQ(root["schemaVersion"].toInt(), 1);
    EXPECT_EQ(root["command"].toString(), "backup");
    EXPECT_EQ(root["kind"].toString(), "log");
    EXPECT_EQ(root["folder"].toString(), "D:\\Wexa");
    ASSERT_EQ(root["servers"].toArray().size(), 1);
    const QJsonObject server = root["servers"][0].toObject();
    EXPECT_EQ(server.keys(), QStringList({"address", "cleanUp", "databases", "endTime", "error", "exitStatus", "logFile",
                                          "recordsUnreadable", "server", "startTime", "started", "timedOut"}));
    EXPECT_TRUE(server["cleanUp"].isNull()) << "no --keep-days";
    EXPECT_FALSE(server["timedOut"].toBool());
    EXPECT_EQ(server["server"].toString(), udl_);
    const QJsonObject address = server["address"].toObject();
    EXPECT_EQ(address["host"].toString(), "127.0.0.1");
    EXPECT_EQ(address["port"].toInt(), server_.Port());
    EXPECT_TRUE(address["instance"].isNull());
    EXPECT_TRUE(address["dataSourceName"].isNull());
    EXPECT_FALSE(f.out.contains("pw\"")) << "never the password";
    const QDateTime start = QDateTime::fromString(server["startTime"].toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(server["endTime"].toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(server["startTime"].toString().endsWith('Z')) << "UTC";
    EXPECT_EQ(start.timeSpec(), Qt::UTC);
    EXPECT_TRUE(before <= start && start <= end && end <= after)
        << server["startTime"].toString().toStdString() << " " << server["endTime"].toString().toStdString();
    EXPECT_EQ(server["exitStatus"].toInt(), 1);
    EXPECT_TRUE(server["started"].toBool());

    std::map<QString, QJsonObject> byName;
    for (const QJsonValue& v : server["databases"].toArray())
        byName[v["name"].toString()] = v.toObject();
    ASSERT_EQ(byName.size(), 3u) << Shown(f);
    const QStringList keys = {"file",         "fileNameAltered", "logChainBroken", "name",     "result", "seconds",
                              "serverErrors", "sizeBytes",       "skipReason",     "skipText", "verify"};
    for (const auto& [name, d] : byName)
        EXPECT_EQ(d.keys(), keys) << name.toStdString();

    const auto errors = [&](const QString& name) { return byName[name]["serverErrors"].toArray(); };
    ASSERT_EQ(errors("NoChain").size(), 2) << Shown(f);
    EXPECT_EQ(byName["NoChain"]["result"].toString(), "failed");
    const QJsonObject noBase = errors("NoChain")[0].toObject();
    EXPECT_EQ(noBase.keys(), QStringList({"class", "line", "number", "state", "text"}));
    EXPECT_EQ(noBase["number"].toInt(), 4214);
    EXPECT_EQ(noBase["class"].toInt(), 16);
    // FreeTDS's ODBC driver gives the class where the message state belongs:
    // on that route the state is not known, and said so.
    if (GetParam() == Route::SqlServerProvider)
        EXPECT_EQ(noBase["state"].toInt(), 1);
    else
        EXPECT_TRUE(noBase["state"].isNull());
    EXPECT_GE(noBase["line"].toInt(), 1);
    EXPECT_EQ(noBase["text"].toString(), server_text::NoCurrentDatabaseBackup());
    EXPECT_EQ(errors("NoChain")[1].toObject()["number"].toInt(), 3013);

    ASSERT_EQ(errors("Sales").size(), 2) << Shown(f);
    EXPECT_EQ(byName["Sales"]["result"].toString(), "failed");
    EXPECT_EQ(errors("Sales")[0].toObject()["number"].toInt(), 3201);
    EXPECT_EQ(errors("Sales")[0].toObject()["class"].toInt(), 16);
    EXPECT_EQ(errors("Sales")[1].toObject()["number"].toInt(), 3013);
    EXPECT_TRUE(byName["Sales"]["skipReason"].isNull());

    EXPECT_EQ(byName["Off"]["result"].toString(), "skipped");
    EXPECT_EQ(byName["Off"]["skipReason"].toString(), "offline");
    EXPECT_EQ(byName["Off"]["skipText"].toString(), QStringLiteral("脱机")) << "the user's language";
    EXPECT_TRUE(byName["Off"]["file"].isNull());
}

// Skipped is not failed: a night with nothing but skips and successes exits 0,
// and the summary line counts them apart.
TEST_P(CliJson, ANightOfSkipsAndSuccessesExitsZeroAndSaysSo)
{
    model_.Add(Db("Sales"));
    const Finished f = cli_.Run(kBackupFull + QStringList{"--all", "--udl", udl_});
    EXPECT_EQ(f.status, 0) << Shown(f);
    EXPECT_TRUE(QString::fromUtf8(f.out).contains(QRegularExpression("\ntempdb +skipped \\(tempdb cannot be backed up\\)")))
        << Shown(f);
    EXPECT_TRUE(QString::fromUtf8(f.out).contains(": 4 done, 1 skipped")) << Shown(f);
}

INSTANTIATE_TEST_SUITE_P(Routes, CliJson, testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(RouteName(info.param)); });

} // namespace
