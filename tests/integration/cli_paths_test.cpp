// orvandel-cli as a process against a model of an instance whose server says
// what it is, through the real driver on both routes: what the server wrote
// and what the report says of it, in text and in JSON.

#include "tests/support/datalink_fixture.h"
#include "tests/support/instance_model.h"
#include "tests/support/qt_printers.h"
#include "tests/support/server_host.h"
#include "tests/support/tds_test_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

struct CliCase {
    const char* name;
    std::function<void(ServerHost&)> host;
    const char* folder;
    int status;           // the exit status
    QStringList files;    // what the server wrote, in its name order
    const char* saying;   // in the report's text, English
};

const CliCase kCases[] = {
    {"Windows", [](ServerHost&) {}, "D:\\Wexa", 0, {"D:\\Wexa\\a_b", "D:\\Wexa\\Sales"},
     "a:b: characters of the name were replaced in the file's name"},
    {"Linux",
     [](ServerHost& h) {
         h.platform = "Linux";
         h.productVersion = "15.0.4153.1";
     },
     "/var/opt/mssql/backup", 0, {"/var/opt/mssql/backup/a_b", "/var/opt/mssql/backup/Sales"},
     "a:b: characters of the name were replaced in the file's name"},
    {"ManagedInstance",
     [](ServerHost& h) {
         h.engineEdition = 8;
         h.productVersion = "12.0.2000.8";
     },
     "D:\\Wexa", 1, {}, "The server is an Azure SQL Managed Instance, which backs up to URLs only"},
};

void PrintTo(const CliCase& c, std::ostream* os)
{
    *os << c.name;
}

using Param = std::tuple<CliCase, fixtures::Route>;

class CliOnServer : public testing::TestWithParam<Param> {
protected:
    const CliCase& Case() const { return std::get<0>(GetParam()); }
    void SetUp() override
    {
        ServerHost host;
        Case().host(host);
        server_.SetHost(host);
        server_.AddAccount("sa", "pw");
        for (const char* name : {"Sales", "a:b"}) {
            ModelDatabase d;
            d.name = QString::fromUtf8(name);
            instance_.Add(d);
        }
        instance_.Attach(server_);
        udl_ = dir_.filePath("a.udl");
        fixtures::WriteDataLinkFile(udl_, fixtures::TestServerInitString(std::get<1>(GetParam()), server_.Port(), "sa",
                                                                         "pw"));
    }
    // Its standard output; its standard error in err.
    QString Run(const QStringList& format, int& status, QString* err = nullptr)
    {
        instance_.ClearRecords();
        server_.ClearRecords();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("LANGUAGE", "");
        env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        env.insert("XDG_STATE_HOME", dir_.filePath("state"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORVANDEL_CLI_PROGRAM),
                QStringList{"backup", "--udl", udl_, "--folder", QString::fromUtf8(Case().folder), "--database",
                            "Sales", "--database", "a:b"}
                    + format);
        EXPECT_TRUE(p.waitForFinished(60'000));
        status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QStringList Written() const
    {
        QStringList files;
        for (const BackupSetRow& row : instance_.ThisRunBackups())
            files << row.file.left(row.file.size() - QStringLiteral("20261217101500_FULL.bak").size());
        return files;
    }
    bool SentBackup() const
    {
        for (const QString& t : server_.BatchTexts())
            if (t.contains("BACKUP DATABASE"))
                return true;
        return false;
    }

    QTemporaryDir dir_;
    QString udl_;
    TdsTestServer server_;
    InstanceModel instance_;
};

TEST_P(CliOnServer, TheTextReportSaysWhatTheServerDid)
{
    int status = -1;
    QString err;
    const QString out = Run({}, status, &err) + err;
    EXPECT_EQ(status, Case().status) << out.toStdString();
    EXPECT_EQ(Written(), Case().files);
    EXPECT_EQ(SentBackup(), !Case().files.isEmpty());
    EXPECT_TRUE(out.contains(QString::fromUtf8(Case().saying))) << out.toStdString();
    EXPECT_FALSE(out.contains("Sales: characters of the name")) << "a name kept whole is not marked";
}

TEST_P(CliOnServer, TheJsonReportMarksEachAlteredFileName)
{
    int status = -1;
    const QString out = Run({"--format", "json"}, status);
    EXPECT_EQ(status, Case().status) << out.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(out.toUtf8()).object();
    const QJsonArray databases = root["servers"][0]["databases"].toArray();
    ASSERT_EQ(databases.size(), 2) << out.toStdString();
    for (const QJsonValue& v : databases) {
        const QJsonObject d = v.toObject();
        ASSERT_TRUE(d.contains("fileNameAltered")) << out.toStdString();
        EXPECT_EQ(d["fileNameAltered"].toBool(), d["name"].toString() == "a:b") << out.toStdString();
        EXPECT_EQ(d["result"].toString(), Case().files.isEmpty() ? "failed" : "done") << out.toStdString();
    }
}

std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + fixtures::RouteName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Servers, CliOnServer,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(fixtures::Route::SqlServerProvider,
                                                          fixtures::Route::Msdasql)),
                         ParamName);

} // namespace
