// The live suite run whole against the project's instance model behind the
// TDS test server, through both routes, as it runs against a real server:
// a data link file for each route, the suite's own environment, nothing
// scripted per case. Then the model is held to what a real server would be
// left with: no scratch database, no backup history of one and no file one
// of its backups wrote; the databases of a younger run untouched, those a
// killed run left a day ago gone.
//
//   live_against_model <live suite> [its arguments]
//
// Exits 0 when the suite passed, ran on both routes, skipped only what the
// model cannot answer, and left the instance as it found it.

#include "tests/support/datalink_fixture.h"
#include "tests/support/instance_model.h"
#include "tests/support/tds_test_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <iostream>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

const QString kUser = QStringLiteral("orvandel_live");
const QString kPassword = QStringLiteral("Live;pä55");
const QString kFolder = QStringLiteral("D:\\Backup\\orvandel live");
// A database of another run under way, an hour old, and one a killed run
// left two days ago, each with a backup in the history.
const QString kYoung = QStringLiteral("orvandel_live_2_0cafe000_c1_full");
const QString kOld = QStringLiteral("orvandel_live_1_0badf00d_c4_o'k]日志");
const QString kOther = QStringLiteral("Sales");

int failures = 0;

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        ++failures;
        std::cerr << "live_against_model: " << what << "\n";
    }
}

bool IsScratch(const QString& name)
{
    return name.contains(QLatin1String("orvandel_live_")) && name != kYoung;
}

// Why the suite skipped each case it skipped, from its output: gtest prints
// the reason between the case's RUN and SKIPPED lines.
QHash<QString, QString> SkipReasons(const QString& output)
{
    QHash<QString, QString> reasons;
    QString current;
    for (const QString& line : output.split(u'\n')) {
        if (line.startsWith(QLatin1String("[ RUN      ] "))) {
            current.clear();
        } else if (line.startsWith(QLatin1String("[  SKIPPED ] ")) && line.endsWith(u')')) {
            reasons.insert(line.mid(13, line.lastIndexOf(QLatin1String(" (")) - 13), current);
            current.clear();
        } else {
            current += line + u'\n';
        }
    }
    return reasons;
}

// Every case of the suite ran or was skipped for what the model lacks, and
// each route ran cases of its own.
void CheckSuiteReport(const QString& path, const QString& output)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        Check(false, "the suite wrote no report to " + path.toStdString());
        return;
    }
    const QHash<QString, QString> reasons = SkipReasons(output);
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    int ran = 0;
    QStringList routesRun;
    for (const QJsonValue& suite : root.value(QLatin1String("testsuites")).toArray()) {
        for (const QJsonValue& v : suite.toObject().value(QLatin1String("testsuite")).toArray()) {
            const QJsonObject test = v.toObject();
            const QString name = suite.toObject().value(QLatin1String("name")).toString() + u'.'
                                 + test.value(QLatin1String("name")).toString();
            const QString result = test.value(QLatin1String("result")).toString();
            if (result == u"SKIPPED") {
                const QString why = reasons.value(name);
                Check(why.contains(QLatin1String("under the instance model:")),
                      name.toStdString() + " was skipped for another reason: " + why.toStdString());
                continue;
            }
            Check(result == u"COMPLETED", name.toStdString() + " did not run: " + result.toStdString());
            ++ran;
            for (const char* route : {"/Udl", "/UdlOdbc"})
                if (name.endsWith(QLatin1String(route)) || name.contains(QLatin1String(route) + u'_'))
                    routesRun << QLatin1String(route);
        }
    }
    Check(ran > 0, "the suite ran no case");
    Check(routesRun.contains(QStringLiteral("/Udl")), "no case ran on the first data link (db-lib)");
    Check(routesRun.contains(QStringLiteral("/UdlOdbc")), "no case ran on the second data link (MSDASQL)");
}

void CheckInstance(const InstanceModel& model, const TdsTestServer& server, int many)
{
    const QStringList names = model.Names();
    for (const QString& name : names)
        Check(!IsScratch(name), "a scratch database was left: " + name.toStdString());
    for (const QString& kept : {kYoung, kOther, QStringLiteral("master"), QStringLiteral("model"),
                                QStringLiteral("msdb"), QStringLiteral("tempdb")})
        Check(names.contains(kept), "a database that is not the run's own was dropped: " + kept.toStdString());
    bool youngHistory = false;
    for (const BackupSetRow& row : model.History()) {
        Check(!IsScratch(row.database), "a scratch database's backup history was left: " + row.database.toStdString());
        youngHistory |= row.database == kYoung;
    }
    Check(youngHistory, "the backup history of another run's database was deleted");
    for (const QString& file : model.BackupFilesOnDisk())
        Check(false, "a backup file the suite wrote was left: " + file.toStdString());

    // The suite did its work on both routes: every one of the many
    // databases backed up once per route, and a backup held until cancelled.
    int manyDone = 0, heldStarted = 0;
    for (const ModelMessage& m : model.Messages()) {
        manyDone += m.number == 3014 && m.database.contains(QLatin1String("_many_")) ? 1 : 0;
        heldStarted += m.number == 3211 && m.database.endsWith(QLatin1String("_cancel_02")) ? 1 : 0;
    }
    Check(manyDone == 2 * many, "the many databases were backed up " + std::to_string(manyDone)
                                    + " times, not once on each route");
    Check(heldStarted == 2, "the held backup began " + std::to_string(heldStarted) + " times, not once on each route");
    Check(server.AttentionCount() >= 2, "the server saw fewer than two cancels");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::cerr << "usage: live_against_model <live suite> [its arguments]\n";
        return 2;
    }

    TdsTestServer server;
    server.AddAccount(kUser, kPassword);
    InstanceModel model;
    // The suite's cancel comes once the first database's turn has ended;
    // the second database is a slow one.
    model.HoldBackupsOf(QStringLiteral("%[_]cancel[_]02"));
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& [name, created] : {std::pair{kYoung, now.addSecs(-3600)}, std::pair{kOld, now.addDays(-2)}}) {
        ModelDatabase db;
        db.name = name;
        db.created = created;
        model.Add(db);
        model.AddHistory({name, 'D', kFolder + u'\\' + name + QStringLiteral("_FULL.bak"), 4096, created, created,
                          false, false});
    }
    ModelDatabase other;
    other.name = kOther;
    model.Add(other);
    model.Attach(server);

    QTemporaryDir dir;
    const QString dblib = dir.filePath(QStringLiteral("dblib.udl"));
    const QString odbc = dir.filePath(QStringLiteral("odbc.udl"));
    fixtures::WriteDataLinkFile(dblib, fixtures::TestServerInitString(fixtures::Route::SqlServerProvider,
                                                                      server.Port(), kUser, kPassword));
    fixtures::WriteDataLinkFile(odbc, fixtures::TestServerInitString(fixtures::Route::Msdasql, server.Port(), kUser,
                                                                     kPassword));
    const QString report = dir.filePath(QStringLiteral("suite.json"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANDEL_TEST_UDL"), dblib);
    env.insert(QStringLiteral("ORVANDEL_TEST_UDL_ODBC"), odbc);
    env.insert(QStringLiteral("ORVANDEL_TEST_BACKUP_FOLDER"), kFolder);
    env.insert(QStringLiteral("ORVANDEL_TEST_LIVE_MODEL"), QStringLiteral("1"));
    bool ok = false;
    int many = env.value(QStringLiteral("ORVANDEL_TEST_LIVE_MANY")).toInt(&ok);
    if (!ok || many <= 0)
        many = 1200;
    env.insert(QStringLiteral("ORVANDEL_TEST_LIVE_MANY"), QString::number(many));

    QProcess suite;
    suite.setProcessChannelMode(QProcess::MergedChannels);
    suite.setProcessEnvironment(env);
    suite.start(args[1], args.mid(2) << QStringLiteral("--gtest_output=json:") + report);
    if (!suite.waitForStarted(30000)) {
        std::cerr << "live_against_model: cannot start " << args[1].toStdString() << "\n";
        return 1;
    }
    // Read as it comes, so that the pipe never fills and stops the suite.
    QByteArray output;
    const auto take = [&] {
        const QByteArray more = suite.readAll();
        std::cout.write(more.constData(), more.size());
        std::cout.flush();
        output += more;
    };
    while (!suite.waitForFinished(200))
        take();
    take();
    Check(suite.exitStatus() == QProcess::NormalExit && suite.exitCode() == 0,
          "the live suite failed (exit code " + std::to_string(suite.exitCode()) + ")");
    CheckSuiteReport(report, QString::fromUtf8(output));
    CheckInstance(model, server, many);
    std::cout << (failures ? "live_against_model: FAILED, " : "live_against_model: passed, ") << failures
              << " checks of the instance after the suite failed\n";
    return failures ? 1 : 0;
}
