// The TDS test server against clients we did not write: FreeTDS's tsql and
// pytds run as subprocesses while the server runs in this process. A server
// that only our own code had talked to could share our bugs.

#include "tests/support/instance_model.h"
#include "tests/support/tds_test_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

// Readable failure messages instead of UTF-16 code units.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace orvandel::tds;
using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("orvandel_admin");
const QString kPassword = QStringLiteral("Pä55;wörd");
const QString kCatalogue = QStringLiteral("select name from master..sysdatabases order by name");
const QStringList kDatabases = {QStringLiteral("Lagerbestand_Äpfel"), QStringLiteral("master"),
                                QStringLiteral("model"), QStringLiteral("msdb"), QStringLiteral("tempdb")};

struct ServerMessage {
    int number = 0;
    QString text;
};

// What a client reported, whatever its output format.
struct Seen {
    bool finished = false; // exited by itself before the timeout
    bool loggedIn = false;
    bool timedOut = false; // the client's own query timeout
    QStringList rows;      // cells joined by '|'
    QStringList undecodable; // pytds: codec, bytes in hex, start, end, joined by '|'
    std::vector<ServerMessage> infos;
    std::vector<ServerMessage> errors;
    QString raw; // all output, for failure messages

    bool HasError(int number, const QString& text) const { return Has(errors, number, text); }
    bool HasInfo(int number, const QString& text) const { return Has(infos, number, text); }
    static bool Has(const std::vector<ServerMessage>& list, int number, const QString& text)
    {
        for (const ServerMessage& e : list)
            if (e.number == number && e.text == text)
                return true;
        return false;
    }
};

struct Request {
    QString user = kUser;
    QString password = kPassword;
    QString sql = kCatalogue;
    QString tds = QStringLiteral("7.4");
    QString then;          // pytds: batch after a query timeout
    int queryTimeout = 10; // seconds
    int packetSize = 4096; // pytds: what it asks for in LOGIN7; tsql always asks for 4096
};

struct Run {
    bool finished = false;
    QByteArray out, err;
};

Run RunProcess(const QString& program, const QStringList& args, const QByteArray& input,
               const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    r.finished = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// tsql prints rows tab-separated, and messages to stderr as
//   Msg 3201 (severity 16, state 1) from TESTSRV Line 1:
//   	"Cannot open backup device '/x.bak'."
Seen RunTsql(std::uint16_t port, const Request& rq, const QTemporaryDir& dir)
{
    const QString conf = dir.filePath(QStringLiteral("freetds.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    // No default port and no login timeout otherwise; UTF-8 so that names survive.
    f.write("[global]\n\tconnect timeout = 10\n\ttimeout = " + QByteArray::number(rq.queryTimeout) +
            "\n\tclient charset = UTF-8\n");
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FREETDSCONF"), conf);
    env.insert(QStringLiteral("TDSVER"), rq.tds);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    const Run r = RunProcess(QStringLiteral("tsql"),
                             {QStringLiteral("-H"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                              QString::number(port), QStringLiteral("-U"), rq.user, QStringLiteral("-P"),
                              rq.password, QStringLiteral("-o"), QStringLiteral("fhq")},
                             rq.sql.toUtf8() + "\ngo\nexit\n", env);
    Seen s;
    s.finished = r.finished;
    const QString out = QString::fromUtf8(r.out), err = QString::fromUtf8(r.err);
    s.raw = out + QStringLiteral("\n--- stderr ---\n") + err;
    // With -o fhq tsql prints neither prompts nor titles nor counts: each line is a row.
    for (const QString& line : out.split(u'\n'))
        if (!line.isEmpty())
            s.rows << line.split(u'\t').join(u'|');
    static const QRegularExpression msg(QStringLiteral(R"(^Msg (\d+) \(severity (\d+), state \d+\))"));
    const QStringList errLines = err.split(u'\n');
    for (qsizetype i = 0; i < errLines.size(); ++i) {
        const QRegularExpressionMatch m = msg.match(errLines[i]);
        if (!m.hasMatch() || i + 1 >= errLines.size())
            continue;
        QString text = errLines[i + 1].trimmed();
        if (text.startsWith(u'"') && text.endsWith(u'"'))
            text = text.mid(1, text.size() - 2);
        const ServerMessage sm{m.captured(1).toInt(), text};
        (m.captured(2).toInt() > 10 ? s.errors : s.infos).push_back(sm);
    }
    s.loggedIn = !err.contains(QStringLiteral("There was a problem connecting to the server"));
    return s;
}

Seen RunPytds(std::uint16_t port, const Request& rq)
{
    const QString script = QStringLiteral(ORVANDEL_TDS_PYTDS_SCRIPT);
    QStringList args = {script,
                        QStringLiteral("--port"), QString::number(port),
                        QStringLiteral("--user"), rq.user,
                        QStringLiteral("--password"), rq.password,
                        QStringLiteral("--sql"), rq.sql,
                        QStringLiteral("--tds"), rq.tds,
                        QStringLiteral("--timeout"), QString::number(rq.queryTimeout),
                        QStringLiteral("--blocksize"), QString::number(rq.packetSize)};
    if (!rq.then.isEmpty())
        args << QStringLiteral("--then") << rq.then;
    // Debian's interpreter: it is the one with python3-tds.
    const Run r = RunProcess(QStringLiteral("/usr/bin/python3"), args, {},
                             QProcessEnvironment::systemEnvironment());
    Seen s;
    s.finished = r.finished;
    const QString out = QString::fromUtf8(r.out);
    s.raw = out + QStringLiteral("\n--- stderr ---\n") + QString::fromUtf8(r.err);
    for (const QString& line : out.split(u'\n')) {
        const QStringList f = line.split(u'\t');
        if (f[0] == u"LOGIN")
            s.loggedIn = true;
        else if (f[0] == u"TIMEOUT")
            s.timedOut = true;
        else if (f[0] == u"ROW")
            s.rows << f.mid(1).join(u'|');
        else if (f[0] == u"UNDECODABLE")
            s.undecodable << f.mid(1).join(u'|');
        else if (f[0] == u"MSG" && f.size() >= 3)
            s.infos.push_back({f[1].toInt(), f.mid(2).join(u'\t')});
        else if (f[0] == u"ERROR" && f.size() >= 4)
            s.errors.push_back({f[1].toInt(), f.mid(3).join(u'\t')});
    }
    return s;
}

enum class ClientKind { Tsql, Pytds };
void PrintTo(ClientKind k, std::ostream* os)
{
    *os << (k == ClientKind::Tsql ? "tsql" : "pytds");
}

std::string ClientName(const testing::TestParamInfo<ClientKind>& info)
{
    return info.param == ClientKind::Tsql ? "tsql" : "pytds";
}

// Every test: one server with the account and the catalogue, and a place for tsql's configuration.
class WithServer {
protected:
    WithServer()
    {
        server_.AddAccount(kUser, kPassword);
        server_.SetDatabases(kDatabases);
    }
    Seen Client(ClientKind kind, const Request& rq = {}) const
    {
        return kind == ClientKind::Tsql ? RunTsql(server_.Port(), rq, dir_) : RunPytds(server_.Port(), rq);
    }

    QTemporaryDir dir_;
    TdsTestServer server_;
};

class TdsServerClients : public testing::TestWithParam<ClientKind>, protected WithServer {
protected:
    Seen Client(const Request& rq = {}) const { return WithServer::Client(GetParam(), rq); }
};

TEST_P(TdsServerClients, LogsInAndReadsTheCatalogue)
{
    const Seen seen = Client();
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.loggedIn) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, kDatabases) << seen.raw.toStdString();
    EXPECT_TRUE(seen.errors.empty()) << seen.raw.toStdString();

    const std::vector<LoginRecord> logins = server_.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].accepted);
    EXPECT_EQ(logins[0].user, kUser);
    EXPECT_EQ(logins[0].password, kPassword);
    EXPECT_EQ(logins[0].tdsVersion, std::uint32_t(TdsVersion::V7_4));
    EXPECT_FALSE(logins[0].hostName.isEmpty());
    ASSERT_EQ(server_.BatchTexts().size(), 1);
    EXPECT_TRUE(SqlMatches(server_.BatchTexts()[0], kCatalogue)) << server_.BatchTexts()[0].toStdString();
    EXPECT_EQ(server_.AttentionCount(), 0);
    EXPECT_TRUE(server_.UnsupportedRequests().empty());
}

// A login reply that comes late and a byte at a time is still the reply
// both clients expect.
TEST_P(TdsServerClients, LogsInThroughADelayedTrickledLoginReply)
{
    server_.SetLoginPacing({500ms, 4ms, -1});
    const Seen seen = Client();
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.loggedIn) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, kDatabases) << seen.raw.toStdString();
    EXPECT_EQ(server_.CompletedLoginReplies(), 1);
}

TEST_P(TdsServerClients, SeesARefusedLogin)
{
    Request rq;
    rq.password = QStringLiteral("wrong");
    const Seen seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_FALSE(seen.loggedIn) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(18456, QStringLiteral("Login failed for user '%1'.").arg(kUser)))
        << seen.raw.toStdString();

    const std::vector<LoginRecord> logins = server_.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_FALSE(logins[0].accepted);
    EXPECT_EQ(logins[0].password, QStringLiteral("wrong"));
    EXPECT_TRUE(server_.Batches().empty());
}

TEST_P(TdsServerClients, SeesErrorsAndInformationalMessages)
{
    const QString backup = QStringLiteral("BACKUP DATABASE [model] TO DISK = N'/nonexistent/model.bak'");
    const QString cannotOpen = QStringLiteral(
        "Cannot open backup device '/nonexistent/model.bak'. Operating system error 2(The system cannot find the file specified.).");
    server_.SetBatchHandler([&](const QString& sql) -> std::optional<Script> {
        if (!SqlMatches(sql, backup))
            return std::nullopt;
        return Script{Info(4035, 1, 0, QStringLiteral("Processed 320 pages for database 'model'.")),
                      Error(3201, 1, 16, cannotOpen), Error(3013, 1, 16,
                                                            QStringLiteral("BACKUP DATABASE is terminating abnormally.")),
                      Done(DoneFlags::Error)};
    });
    Request rq;
    rq.sql = backup;
    const Seen seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.loggedIn) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(3201, cannotOpen)) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(3013, QStringLiteral("BACKUP DATABASE is terminating abnormally.")))
        << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasInfo(4035, QStringLiteral("Processed 320 pages for database 'model'.")))
        << seen.raw.toStdString();
    EXPECT_TRUE(seen.rows.isEmpty());
    EXPECT_EQ(server_.BatchTexts().size(), 1);
}

// Replies far larger than a packet, and a batch larger than the client's
// packet, with a packet size below the default that the server must keep to.
TEST_P(TdsServerClients, CarriesMessagesOverManyPackets)
{
    QStringList many;
    for (int i = 0; i < 3000; ++i)
        many << QStringLiteral("Database_%1_%2").arg(i, 4, 10, QChar(u'0')).arg(QString(40, QChar(u'x')));
    Request rq;
    rq.sql = QStringLiteral("/* %1 */ select name from many").arg(QString(9000, QChar(u'-')));
    rq.packetSize = 512;
    server_.SetBatchHandler([&](const QString& sql) -> std::optional<Script> {
        if (!SqlMatches(sql, rq.sql))
            return std::nullopt;
        Script s{ColMetadata({NVarChar(QStringLiteral("name"), 100)})};
        for (const QString& name : many)
            s.push_back(Row({name}));
        s.push_back(Done(DoneFlags::Count, std::uint64_t(many.size())));
        return s;
    });
    const Seen seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.left(2000).toStdString();
    ASSERT_EQ(seen.rows.size(), many.size()) << seen.raw.left(3000).toStdString();
    EXPECT_EQ(seen.rows, many);
    ASSERT_EQ(server_.BatchTexts().size(), 1);
    EXPECT_TRUE(SqlMatches(server_.BatchTexts()[0], rq.sql));
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].packetSize, GetParam() == ClientKind::Pytds ? 512u : 4096u);
}

// The server marks every DONE but the last with "more": without it a client
// stops reading after the first result.
TEST_P(TdsServerClients, ReadsEveryResultOfABatch)
{
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!SqlMatches(sql, QStringLiteral("exec two_results")))
            return std::nullopt;
        return Script{ColMetadata({NVarChar(QStringLiteral("a"), 10)}), Row({u"first"}), DoneInProc(DoneFlags::Count, 1),
                      Info(4035, 1, 0, QStringLiteral("between")),
                      ColMetadata({Int(QStringLiteral("b"))}), Row({2}), DoneInProc(DoneFlags::Count, 1),
                      DoneProc()};
    });
    Request rq;
    rq.sql = QStringLiteral("exec two_results");
    const Seen seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, QStringList({QStringLiteral("first"), QStringLiteral("2")})) << seen.raw.toStdString();
    EXPECT_TRUE(seen.errors.empty()) << seen.raw.toStdString();
}

// Batches nobody scripted get the default reply, or the one the test sets.
TEST_P(TdsServerClients, AnswersUnknownBatchesWithTheConfiguredReply)
{
    server_.SetUnknownBatchReply({Error(208, 1, 16, QStringLiteral("Invalid object name 'nowhere'.")),
                                  Done(DoneFlags::Error)});
    Request rq;
    rq.sql = QStringLiteral("select * from nowhere");
    const Seen seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(208, QStringLiteral("Invalid object name 'nowhere'."))) << seen.raw.toStdString();
    EXPECT_EQ(server_.BatchTexts().size(), 1);
}

// A name with a lone surrogate goes out as the UTF-16LE code units it holds,
// unpaired: pytds's strict decoder stops at the surrogate and shows the bytes
// it was given.
class TdsServerCells : public testing::Test, protected WithServer {};

TEST_F(TdsServerCells, PytdsSeesALoneSurrogateAsSent)
{
    server_.SetDatabases({QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")});
    const Seen seen = RunPytds(server_.Port(), {});
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.rows.isEmpty()) << seen.raw.toStdString();
    EXPECT_EQ(seen.undecodable, QStringList{QStringLiteral("utf-16-le|610000d86200|2|4")}) << seen.raw.toStdString();
}

// What a server says of itself and of its machine, as clients we did not
// write read it: the facts query with its dynamic SQL, a refused view, and the
// extended procedures' row sets with their return status.
TEST_P(TdsServerClients, ReadWhatTheHostSaysOfItself)
{
    const QString facts = QStringLiteral(
        "declare @host nvarchar(256) if object_id(N'sys.dm_os_host_info') is not null begin"
        " begin try exec sp_executesql N'select @host = host_platform from sys.dm_os_host_info',"
        " N'@host nvarchar(256) output', @host = @host output end try begin catch set @host = null end catch end"
        " select convert(nvarchar(128), serverproperty('ServerName')) as server_name,"
        " convert(nvarchar(30), serverproperty('EngineEdition')) as engine_edition,"
        " convert(nvarchar(128), serverproperty('ProductVersion')) as product_version, @host as host_platform,"
        " convert(nvarchar(260), serverproperty('InstanceDefaultBackupPath')) as default_backup_path");
    ServerHost linux;
    linux.platform = QStringLiteral("Linux");
    linux.productVersion = QStringLiteral("15.0.4153.1");
    linux.defaultBackupPath = QStringLiteral("/var/opt/mssql/data/");
    linux.folders = {{QStringLiteral("/var/opt/mssql/data"), {QStringLiteral("archive"), QStringLiteral("夜间")}}};
    linux.mayEnumerate = false;
    server_.SetHost(linux);
    Request rq;
    rq.sql = facts;
    Seen seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.errors.empty()) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, QStringList{QStringLiteral("TESTSRV|2|15.0.4153.1|Linux|/var/opt/mssql/data/")})
        << seen.raw.toStdString();

    rq.sql = QStringLiteral("exec master.sys.xp_dirtree N'/var/opt/mssql/data/', 1, 0");
    seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.errors.empty()) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, QStringList({QStringLiteral("archive|1"), QStringLiteral("夜间|1")})) << seen.raw.toStdString();

    rq.sql = QStringLiteral("select convert(nvarchar(260), file_or_directory_name) as name"
                            " from sys.dm_os_enumerate_filesystem(N'/var/opt/mssql/data', N'*') where is_directory = 1");
    seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.rows.isEmpty()) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(300, QStringLiteral("VIEW SERVER STATE permission was denied on object 'server', "
                                                  "database 'master'.")))
        << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(297, QStringLiteral("The user does not have permission to perform this action.")))
        << seen.raw.toStdString();

    // 2016: no host view, no default folder; the batch still compiles.
    ServerHost windows2016;
    windows2016.productVersion = QStringLiteral("13.0.5026.0");
    windows2016.folders = {{QStringLiteral("C:\\"), {}}, {QStringLiteral("D:\\"), {}}};
    server_.SetHost(windows2016);
    rq.sql = facts;
    seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, QStringList{QStringLiteral("TESTSRV|2|13.0.5026.0|NULL|NULL")}) << seen.raw.toStdString();
    rq.sql = QStringLiteral("exec master.sys.xp_fixeddrives");
    seen = Client(rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, QStringList({QStringLiteral("C|10240"), QStringLiteral("D|10240")})) << seen.raw.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Clients, TdsServerClients, testing::Values(ClientKind::Tsql, ClientKind::Pytds),
                         ClientName);

struct VersionCase {
    const char* name;
    ClientKind client;
    const char* asked;
    std::uint32_t loginVersion; // what the client writes in LOGIN7
};

const VersionCase kVersionCases[] = {
    {"tsql_7_1", ClientKind::Tsql, "7.1", 0x71000001},
    {"tsql_7_2", ClientKind::Tsql, "7.2", 0x72090002},
    {"tsql_7_3", ClientKind::Tsql, "7.3", 0x730B0003},
    {"tsql_7_4", ClientKind::Tsql, "7.4", 0x74000004},
    {"pytds_7_1", ClientKind::Pytds, "7.1", 0x71000000},
    {"pytds_7_2", ClientKind::Pytds, "7.2", 0x72090002},
    {"pytds_7_3", ClientKind::Pytds, "7.3", 0x730B0003},
    {"pytds_7_4", ClientKind::Pytds, "7.4", 0x74000004},
};

class TdsServerVersions : public testing::TestWithParam<VersionCase>, protected WithServer {};

// The widths that changed with 7.2 (row counts, message line numbers, user types) must follow the login.
TEST_P(TdsServerVersions, AnswersInTheClientsVersion)
{
    const VersionCase& c = GetParam();
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!SqlMatches(sql, QStringLiteral("select id, name from numbers")))
            return std::nullopt;
        return Script{Info(5701, 2, 0, QStringLiteral("Changed database context to 'model'.")),
                      ColMetadata({Int(QStringLiteral("id")), NVarChar(QStringLiteral("name"), 20)}),
                      Row({1, u"one"}), Row({2, Null}), Row({Null, u"none"}), Done(DoneFlags::Count, 3)};
    });
    Request rq;
    rq.tds = QString::fromLatin1(c.asked);
    rq.sql = QStringLiteral("select id, name from numbers");
    const Seen seen = Client(c.client, rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.loggedIn) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, QStringList({QStringLiteral("1|one"), QStringLiteral("2|NULL"), QStringLiteral("NULL|none")}))
        << seen.raw.toStdString();
    const std::vector<LoginRecord> logins = server_.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].tdsVersion, c.loginVersion);
}

INSTANTIATE_TEST_SUITE_P(Versions, TdsServerVersions, testing::ValuesIn(kVersionCases),
                         [](const testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.name); });

// The instance model's replies as both clients read them: each database's
// turn with its own messages in the documented numbers, classes and texts.
class TdsModelClients : public testing::TestWithParam<ClientKind>, protected WithServer {
protected:
    TdsModelClients()
    {
        ModelDatabase sales;
        sales.name = QStringLiteral("Sales");
        instance_.Add(sales);
        // Last in the name order: pytds stops reading a batch at its first error.
        ModelDatabase offline;
        offline.name = QStringLiteral("Vault");
        offline.state = DatabaseState::Offline;
        offline.logChain = false;
        instance_.Add(offline);
        instance_.Attach(server_);
    }
    Seen Run(const QString& sql) const
    {
        Request rq;
        rq.sql = sql;
        return WithServer::Client(GetParam(), rq);
    }
    InstanceModel instance_;
};

TEST_P(TdsModelClients, SeeEachDatabasesBackupTurn)
{
    const Seen seen = Run(QStringLiteral(
        "declare @f nvarchar(4000), @d sysname "
        "declare c cursor local scroll for select name from master..sysdatabases where name in (N'Sales', N'Vault') "
        "order by name "
        "open c fetch next from c into @d "
        "while @@FETCH_STATUS = 0 begin "
        "set @f = N'D:\\Wexa\\' + @d + N'.bak' "
        "BACKUP DATABASE @d to disk = @f WITH INIT, CHECKSUM, STATS = 50 "
        "fetch next from c into @d end "
        "close c deallocate c"));
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(942, QStringLiteral("Database 'Vault' cannot be opened because it is offline.")))
        << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(3013, QStringLiteral("BACKUP DATABASE is terminating abnormally."))) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasInfo(3211, QStringLiteral("50 percent processed."))) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasInfo(3211, QStringLiteral("100 percent processed."))) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasInfo(4035, QStringLiteral("Processed 328 pages for database 'Sales', file 'Sales' on file 1.")))
        << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasInfo(4035, QStringLiteral("Processed 2 pages for database 'Sales', file 'Sales_log' on file 1.")))
        << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasInfo(3014, QStringLiteral("BACKUP DATABASE successfully processed 330 pages in 0.100 seconds "
                                                  "(25.781 MB/sec).")))
        << seen.raw.toStdString();
    const std::vector<BackupSetRow> written = instance_.ThisRunBackups();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].database, QStringLiteral("Sales"));
    EXPECT_EQ(written[0].file, QStringLiteral("D:\\Wexa\\Sales.bak"));
}

// Above a thousand names the batches give them as rows of a table variable.
TEST_P(TdsModelClients, SeeABackupOfNamesGivenAsRows)
{
    const Seen seen = Run(QStringLiteral(
        "declare @f nvarchar(4000), @d sysname declare @names table (name sysname primary key) "
        "insert into @names (name) values (N'Sales'), (N'Vault'), (N'Elsewhere') "
        "declare c cursor local for select name from master..sysdatabases where name in (select name from @names) "
        "order by name "
        "open c fetch next from c into @d "
        "while @@FETCH_STATUS = 0 begin "
        "set @f = N'/var/opt/mssql/backup/' + @d + N'.bak' "
        "BACKUP DATABASE @d to disk = @f WITH COPY_ONLY, COMPRESSION, STATS "
        "fetch next from c into @d end "
        "close c deallocate c"));
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(942, QStringLiteral("Database 'Vault' cannot be opened because it is offline.")))
        << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasInfo(3211, QStringLiteral("10 percent processed."))) << seen.raw.toStdString();
    const std::vector<BackupSetRow> written = instance_.ThisRunBackups();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].file, QStringLiteral("/var/opt/mssql/backup/Sales.bak"));
    EXPECT_TRUE(written[0].copyOnly);
}

// A backup's verify and the batch's PRINT, as both clients read them: the
// PRINT an informational message of number 0 and class 0.
TEST_P(TdsModelClients, SeeAVerifyAndThePrintAfterIt)
{
    const Seen seen = Run(QStringLiteral(
        "declare @f nvarchar(4000), @e int set @f = N'D:\\Wexa\\Sales.bak' "
        "BACKUP DATABASE [Sales] to disk = @f WITH INIT, CHECKSUM, COMPRESSION, STATS = 50 set @e = @@ERROR "
        "if @e = 0 begin RESTORE VERIFYONLY FROM DISK = @f WITH CHECKSUM set @e = @@ERROR "
        "if @e = 0 print N'verified: ' + @f else print N'verify failed: ' + @f end"));
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.errors.empty()) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasInfo(3262, QStringLiteral("The backup set on file 1 is valid."))) << seen.raw.toStdString();
    if (GetParam() == ClientKind::Pytds)
        EXPECT_TRUE(seen.HasInfo(0, QStringLiteral("verified: D:\\Wexa\\Sales.bak"))) << seen.raw.toStdString();
    else // tsql writes a message of number 0 bare, as it writes a server's PRINT
        EXPECT_TRUE(seen.raw.section(QStringLiteral("--- stderr ---"), 1).split(u'\n').contains(
            QStringLiteral("verified: D:\\Wexa\\Sales.bak")))
            << seen.raw.toStdString();
}

// A verify that finds the backup damaged, and one of a file the disk does
// not hold; each failure ends with 3013 as RESTORE words it.
TEST_P(TdsModelClients, SeeAFailedVerify)
{
    instance_.DamageBackupsOf(QStringLiteral("Sales"));
    const Seen damaged = Run(QStringLiteral(
        "BACKUP DATABASE [Sales] to disk = N'D:\\Wexa\\Sales.bak' WITH INIT "
        "RESTORE VERIFYONLY FROM DISK = N'D:\\Wexa\\Sales.bak'"));
    ASSERT_TRUE(damaged.finished) << damaged.raw.toStdString();
    EXPECT_TRUE(damaged.HasError(3189, QStringLiteral("Damage to the backup set was detected."))) << damaged.raw.toStdString();
    const Seen missing = Run(QStringLiteral("RESTORE VERIFYONLY FROM DISK = N'D:\\Wexa\\None.bak'"));
    ASSERT_TRUE(missing.finished) << missing.raw.toStdString();
    EXPECT_TRUE(missing.HasError(3201, QStringLiteral("Cannot open backup device 'D:\\Wexa\\None.bak'. Operating system "
                                                      "error 2(The system cannot find the file specified.).")))
        << missing.raw.toStdString();
    if (GetParam() == ClientKind::Tsql) { // pytds stops reading at a batch's first error
        EXPECT_TRUE(damaged.HasError(3013, QStringLiteral("VERIFY DATABASE is terminating abnormally.")))
            << damaged.raw.toStdString();
        EXPECT_TRUE(missing.HasError(3013, QStringLiteral("VERIFY DATABASE is terminating abnormally.")))
            << missing.raw.toStdString();
    }
}

TEST_P(TdsModelClients, SeeCompressionRefusedByTheEdition)
{
    instance_.RefuseCompression(QStringLiteral("Express Edition (64-bit)"));
    const Seen seen = Run(QStringLiteral("BACKUP DATABASE [Sales] to disk = N'D:\\Wexa\\Sales.bak' WITH COMPRESSION"));
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(1844, QStringLiteral("BACKUP DATABASE WITH COMPRESSION is not supported on Express Edition "
                                                   "(64-bit).")))
        << seen.raw.toStdString();
    EXPECT_TRUE(instance_.ThisRunBackups().empty());
}

TEST_P(TdsModelClients, SeeTheShrinksRowSetAndItsMessages)
{
    const Seen seen = Run(QStringLiteral("exec (N'USE [Sales] DBCC SHRINKFILE (N''Sales_log'', 11, TRUNCATEONLY)')"));
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.errors.empty()) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, QStringList{QStringLiteral("5|2|1000|128|1000|1000")}) << seen.raw.toStdString();
    // tsql keeps the change of database context to itself.
    if (GetParam() == ClientKind::Pytds) {
        EXPECT_TRUE(seen.HasInfo(5701, QStringLiteral("Changed database context to 'Sales'."))) << seen.raw.toStdString();
    }
    EXPECT_TRUE(seen.HasInfo(2528, QStringLiteral("DBCC execution completed. If DBCC printed error messages, contact "
                                                  "your system administrator.")))
        << seen.raw.toStdString();
}

TEST_P(TdsModelClients, SeeAnInListAboveTheLimitRefused)
{
    instance_.SetInListLimit(1);
    const Seen seen = Run(QStringLiteral("select name from master..sysdatabases where name in (N'Sales', N'Vault')"));
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.rows.isEmpty()) << seen.raw.toStdString();
    ASSERT_EQ(seen.errors.size(), 1u) << seen.raw.toStdString();
    EXPECT_EQ(seen.errors[0].number, 8623);
    EXPECT_TRUE(seen.errors[0].text.startsWith(QStringLiteral("The query processor ran out of internal resources")))
        << seen.raw.toStdString();

    QStringList rows;
    for (int i = 0; i < 1001; ++i)
        rows << QStringLiteral("(N'n%1')").arg(i);
    const Seen tooMany = Run("declare @names table (name sysname) insert into @names values " + rows.join(u','));
    ASSERT_TRUE(tooMany.finished) << tooMany.raw.left(2000).toStdString();
    ASSERT_EQ(tooMany.errors.size(), 1u) << tooMany.raw.left(2000).toStdString();
    EXPECT_EQ(tooMany.errors[0].number, 10738);
}

// Another job's backup within the window is in the history like any other.
TEST_P(TdsModelClients, SeeTheBackupRecordsFromTheHistory)
{
    const QDateTime now = QDateTime::currentDateTime();
    instance_.AddHistory({QStringLiteral("Sales"), 'D', QStringLiteral("D:\\Other\\Sales.bak"), 1234, now.addSecs(-15),
                          now.addSecs(-10), false, false});
    instance_.AddHistory({QStringLiteral("Sales"), 'D', QStringLiteral("D:\\Old\\Sales.bak"), 99, now.addDays(-2),
                          now.addDays(-2), false, false});
    const Seen seen = Run(QStringLiteral(
        "select d.name as name, convert(nvarchar(260), b.physical_device_name) as [file],"
        " convert(nvarchar(30), b.backup_size) as size,"
        " convert(nvarchar(30), datediff(second, b.backup_start_date, b.backup_finish_date)) as seconds,"
        " case when d.recovery_model = 1 and rs.last_log_backup_lsn is null then N'1' else N'0' end as chain_broken"
        " from master.sys.databases d"
        " left join master.sys.database_recovery_status rs on rs.database_id = d.database_id"
        " outer apply (select top 1 m.physical_device_name, s.backup_size, s.backup_start_date, s.backup_finish_date"
        " from msdb.dbo.backupset s join msdb.dbo.backupmediafamily m on m.media_set_id = s.media_set_id"
        " where s.database_name = d.name and s.type = 'D' and s.backup_finish_date >= dateadd(second, -60, getdate())"
        " order by s.backup_finish_date desc) b"
        " where d.name in (N'Sales', N'Vault') order by d.name"));
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.errors.empty()) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, QStringList({QStringLiteral("Sales|D:\\Other\\Sales.bak|1234|5|0"),
                                      QStringLiteral("Vault|NULL|NULL|NULL|1")}))
        << seen.raw.toStdString();

    // Conditions on the file and the start keep to one run's own backups.
    const Seen own = Run(QStringLiteral(
        "select d.name as name, convert(nvarchar(260), b.physical_device_name) as [file] from master.sys.databases d"
        " outer apply (select top 1 m.physical_device_name from msdb.dbo.backupset s"
        " join msdb.dbo.backupmediafamily m on m.media_set_id = s.media_set_id"
        " where s.database_name = d.name and s.type = 'D' and s.backup_finish_date >= dateadd(second, -60, getdate())"
        " and s.backup_start_date >= dateadd(second, -60, getdate()) and m.physical_device_name like N'D:\\Wexa\\%'"
        " order by s.backup_finish_date desc) b where d.name in (N'Sales') order by d.name"));
    ASSERT_TRUE(own.finished) << own.raw.toStdString();
    EXPECT_EQ(own.rows, QStringList{QStringLiteral("Sales|NULL")}) << own.raw.toStdString();
}

// A listing of each database's state and the server's collation, as
// orvandel-cli sends one: through sp_executesql on a server of version 11
// and later, directly on an older one. Both clients read every row.
TEST_P(TdsModelClients, SeeTheListingOfStatesThroughEitherBranch)
{
    const QString listing = QStringLiteral(
        "declare @version int set @version = convert(int, parsename(convert(nvarchar(128), "
        "serverproperty('ProductVersion')), 4)) "
        "if @version >= 11 exec sp_executesql N'select d.name as name, d.state_desc as state, "
        "convert(int, d.is_in_standby) as standby, r.role_desc as ag_role, "
        "convert(nvarchar(128), serverproperty(''Collation'')) as collation from master.sys.databases d "
        "left join master.sys.dm_hadr_availability_replica_states r on r.replica_id = d.replica_id order by d.name' "
        "else select d.name as name, d.state_desc as state, convert(int, d.is_in_standby) as standby, "
        "convert(nvarchar(60), null) as ag_role, convert(nvarchar(128), serverproperty('Collation')) as collation "
        "from master.sys.databases d order by d.name");
    for (const int version : {16, 10}) {
        SCOPED_TRACE(version);
        instance_.SetMajorVersion(version);
        instance_.SetCollation(QStringLiteral("Chinese_PRC_CI_AS"));
        const Seen seen = Run(listing);
        ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
        EXPECT_TRUE(seen.errors.empty()) << seen.raw.toStdString();
        ASSERT_EQ(seen.rows.size(), 6) << seen.raw.toStdString();
        EXPECT_TRUE(seen.rows[0].startsWith(QStringLiteral("master|ONLINE|"))) << seen.raw.toStdString();
        EXPECT_TRUE(seen.rows[5].startsWith(QStringLiteral("Vault|OFFLINE|"))) << seen.raw.toStdString();
        EXPECT_TRUE(seen.rows[5].endsWith(QStringLiteral("|Chinese_PRC_CI_AS"))) << seen.raw.toStdString();
    }
}

// An older server compiles the batch whole: the group views named outside
// dynamic text do not exist there.
TEST_P(TdsModelClients, SeeAnOlderServerRefuseTheGroupViewsOutsideDynamicText)
{
    instance_.SetMajorVersion(10);
    const Seen seen = Run(QStringLiteral(
        "select d.name as name, d.is_in_standby as standby, convert(nvarchar(128), serverproperty('Collation')) "
        "as collation from master.sys.databases d left join master.sys.dm_hadr_availability_replica_states r "
        "on r.replica_id = d.replica_id"));
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.HasError(208, QStringLiteral("Invalid object name 'sys.dm_hadr_availability_replica_states'.")))
        << seen.raw.toStdString();
    EXPECT_TRUE(seen.rows.isEmpty()) << seen.raw.toStdString();
}

// What a suite sends to make its own databases and take them away, as both
// clients read the replies.
TEST_P(TdsModelClients, SeeScratchDatabasesMadeQueriedAndDropped)
{
    const Seen made = Run(QStringLiteral(
        "CREATE DATABASE [o'k]]表] ALTER DATABASE [o'k]]表] SET RECOVERY SIMPLE "
        "select d.name as name, convert(nvarchar(60), d.recovery_model_desc) as recovery_model,"
        " case when rs.last_log_backup_lsn is null then N'0' else N'1' end as log_chain"
        " from master.sys.databases d left join master.sys.database_recovery_status rs on rs.database_id = d.database_id"
        " where d.name like N'%o''k]%' order by d.name"));
    ASSERT_TRUE(made.finished) << made.raw.toStdString();
    EXPECT_TRUE(made.errors.empty()) << made.raw.toStdString();
    EXPECT_EQ(made.rows, QStringList{QStringLiteral("o'k]表|SIMPLE|0")}) << made.raw.toStdString();
    ASSERT_TRUE(instance_.Database(QStringLiteral("o'k]表")));

    const Seen again = Run(QStringLiteral("CREATE DATABASE [O'K]]表]"));
    ASSERT_TRUE(again.finished) << again.raw.toStdString();
    EXPECT_TRUE(again.HasError(1801, QStringLiteral("Database 'O'K]表' already exists. Choose a different database name.")))
        << again.raw.toStdString();

    const Seen renamed = Run(QStringLiteral("ALTER DATABASE [o'k]]表] MODIFY FILE (NAME = N'o''k]表_log', NEWNAME = N'日志')"));
    ASSERT_TRUE(renamed.finished) << renamed.raw.toStdString();
    EXPECT_TRUE(renamed.errors.empty()) << renamed.raw.toStdString();
    EXPECT_TRUE(renamed.HasInfo(5021, QStringLiteral("The file name '日志' has been set."))) << renamed.raw.toStdString();

    const Seen dropped = Run(QStringLiteral("DROP DATABASE [o'k]]表] DROP DATABASE [o'k]]表]"));
    ASSERT_TRUE(dropped.finished) << dropped.raw.toStdString();
    EXPECT_TRUE(dropped.HasError(3701, QStringLiteral("Cannot drop the database 'o'k]表', because it does not exist or "
                                                      "you do not have permission.")))
        << dropped.raw.toStdString();
    EXPECT_FALSE(instance_.Database(QStringLiteral("o'k]表")));
}

INSTANTIATE_TEST_SUITE_P(Clients, TdsModelClients, testing::Values(ClientKind::Tsql, ClientKind::Pytds), ClientName);

class TdsServerAttention : public testing::Test, protected WithServer {};

// pytds sends an attention when its query timeout expires and then waits for
// the DONE that acknowledges it; the connection must then still work.
TEST_F(TdsServerAttention, PytdsTimeoutCancelsASilentBatch)
{
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!SqlMatches(sql, QStringLiteral("waitfor delay '01:00:00'")))
            return std::nullopt;
        return Script{Info(1, 1, 0, QStringLiteral("waiting")), SilenceUntilAttention(),
                      Error(50000, 1, 16, QStringLiteral("must never be sent"))};
    });
    Request rq;
    rq.sql = QStringLiteral("waitfor delay '01:00:00'");
    rq.then = kCatalogue;
    rq.queryTimeout = 1;
    const Seen seen = RunPytds(server_.Port(), rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.timedOut) << seen.raw.toStdString();
    EXPECT_TRUE(seen.errors.empty()) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, kDatabases) << seen.raw.toStdString();
    EXPECT_EQ(server_.AttentionCount(), 1);
    EXPECT_EQ(server_.BatchTexts().size(), 2);
}

// A pause is cut short by the attention too, and what came before it reached the client.
TEST_F(TdsServerAttention, PytdsTimeoutInterruptsAPause)
{
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!SqlMatches(sql, QStringLiteral("exec slow")))
            return std::nullopt;
        return Script{ColMetadata({NVarChar(QStringLiteral("step"), 10)}), Row({u"first"}), Pause(60000),
                      Row({u"never"}), Done(DoneFlags::Count, 2)};
    });
    Request rq;
    rq.sql = QStringLiteral("exec slow");
    rq.then = kCatalogue;
    rq.queryTimeout = 1;
    const auto started = std::chrono::steady_clock::now();
    const Seen seen = RunPytds(server_.Port(), rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.timedOut) << seen.raw.toStdString();
    EXPECT_EQ(seen.rows, kDatabases) << seen.raw.toStdString();
    EXPECT_EQ(server_.AttentionCount(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A reply stuck inside a packet: the client's time-out fires, its attention
// reaches the server, and no acknowledgement can follow.
TEST_F(TdsServerAttention, PytdsTimesOutOnAReplyStalledMidPacket)
{
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!SqlMatches(sql, QStringLiteral("exec stuck")))
            return std::nullopt;
        return Script{ColMetadata({NVarChar(QStringLiteral("step"), 10)}), Row({u"first"}), StallMidPacket()};
    });
    Request rq;
    rq.sql = QStringLiteral("exec stuck");
    rq.queryTimeout = 1;
    const Seen seen = RunPytds(server_.Port(), rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.timedOut) << seen.raw.toStdString();
    EXPECT_TRUE(seen.rows.isEmpty()) << "the row is in the unfinished packet: " << seen.raw.toStdString();
    EXPECT_TRUE(server_.WaitForAttention(10s));
}

TEST_F(TdsServerAttention, DroppedConnectionIsAnErrorForTheClient)
{
    server_.SetBatchHandler([](const QString&) -> std::optional<Script> {
        return Script{Info(1, 1, 0, QStringLiteral("about to go")), DropConnection()};
    });
    Request rq;
    rq.sql = QStringLiteral("select 1");
    const Seen seen = RunPytds(server_.Port(), rq);
    ASSERT_TRUE(seen.finished) << seen.raw.toStdString();
    EXPECT_TRUE(seen.loggedIn);
    EXPECT_TRUE(seen.rows.isEmpty());
    EXPECT_FALSE(seen.errors.empty()) << seen.raw.toStdString();
    EXPECT_TRUE(server_.WaitForDisconnects(5s));
}

// Destroying the server while a client waits on it ends the connection at once
// instead of leaving the client (or the test) hanging.
TEST(TdsServerShutdown, EndsConnectionsThatAreWaiting)
{
    auto server = std::make_unique<TdsTestServer>();
    server->AddAccount(kUser, kPassword);
    server->SetBatchHandler([](const QString&) -> std::optional<Script> {
        return Script{SilenceUntilAttention()};
    });
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORVANDEL_TDS_PYTDS_SCRIPT), QStringLiteral("--port"), QString::number(server->Port()),
                  QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPassword, QStringLiteral("--sql"),
                  QStringLiteral("waitfor delay '01:00:00'"), QStringLiteral("--timeout"), QStringLiteral("600")});
    ASSERT_TRUE(client.waitForStarted(10000));
    const bool batchArrived = server->WaitForBatches(1, 30s);
    const auto stopped = std::chrono::steady_clock::now();
    server.reset();
    const bool clientEnded = client.waitForFinished(30000);
    if (!clientEnded) {
        client.kill();
        client.waitForFinished(5000);
    }
    ASSERT_TRUE(batchArrived) << client.readAllStandardOutput().toStdString();
    ASSERT_TRUE(clientEnded);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);
    EXPECT_TRUE(client.readAllStandardOutput().contains("ERROR"));
}

} // namespace
