// The query component through the real FreeTDS driver against the TDS test
// server: listings, failed connections, time-outs, batches read to their end,
// messages, Cancel, and the connection string's rules.

#include "commands/outcome.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"
#include "dataaccess/tls_config.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tds_test_server.h"

#include "orvandel_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace orvandel;
using namespace orvandel::tds;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

namespace {

const QString kPassword = QStringLiteral("Pa55;w}rd");
const QString kListing = QStringLiteral("select name from master..sysdatabases order by name");

QStringList Texts(const std::vector<DiagRecord>& records)
{
    QStringList texts;
    for (const DiagRecord& r : records)
        texts << r.message;
    return texts;
}

std::string Std(const QString& s) { return s.toStdString(); }

// Rows of the named column from the first row to Eof, the way the window reads them.
QStringList Column(AdoQuery& query, const QString& name)
{
    QStringList values;
    for (query.First(); !query.Eof(); query.Next())
        values << query.FieldByName(name).AsString();
    return values;
}

class QueryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        server_.AddAccount(QStringLiteral("sa"), kPassword);
        WriteLink(InitString(server_.Port(), kPassword));
    }

    static QString InitString(int port, const QString& password, int connectTimeout = 5)
    {
        // Quoted, as the data link editor writes a password holding ';'.
        return QStringLiteral("Provider=SQLOLEDB.1;Password=\"%2\";Persist Security Info=True;User ID=sa;"
                              "Data Source=127.0.0.1,%1;Connect Timeout=%3")
            .arg(port)
            .arg(password)
            .arg(connectTimeout);
    }

    void WriteLink(const QString& initString)
    {
        fixtures::WriteDataLinkFile(dir_.filePath(QStringLiteral("MSSQL.udl")), initString);
    }

    QString Link() const { return QStringLiteral("FILE NAME=") + dir_.filePath(QStringLiteral("MSSQL.udl")); }

    // A component on the test server's data link, holding the given statement.
    std::unique_ptr<AdoQuery> Query(const QString& sql)
    {
        auto query = std::make_unique<AdoQuery>();
        query->SetConnectionString(Link());
        query->SqlAdd(sql);
        return query;
    }

    // Runs the batch and returns the error it raised; fails the test when it raised none.
    static DataAccessError ErrorOf(const std::function<void()>& run)
    {
        try {
            run();
        } catch (const DataAccessError& e) {
            return e;
        }
        ADD_FAILURE() << "no DataAccessError";
        return DataAccessError(QString());
    }

    void ReplyTo(const QString& sql, Script reply)
    {
        server_.SetBatchHandler([sql, reply](const QString& text) -> std::optional<Script> {
            if (SqlMatches(text, sql))
                return reply;
            return std::nullopt;
        });
    }

    QTemporaryDir dir_;
    TdsTestServer server_;
};

// --- listings ----------------------------------------------------------------

TEST_F(QueryTest, CatalogueRowsArriveUnchanged)
{
    const QStringList names = {QStringLiteral("master"), QStringLiteral("model"), QStringLiteral("msdb"),
                               QStringLiteral("tempdb"), QStringLiteral("销售数据库"), QString(128, QLatin1Char('N')),
                               QStringLiteral("with space, comma; and ] bracket"), QStringLiteral("Ünïcødé")};
    server_.SetDatabases(names);
    auto query = Query(kListing);
    query->Open();
    ASSERT_TRUE(query->Active());
    EXPECT_THAT(Column(*query, QStringLiteral("name")), ElementsAreArray(names));
    // Field names are matched as a data set matches them, without regard to case.
    query->First();
    EXPECT_EQ(query->FieldByName(QStringLiteral("NAME")).AsString(), names.front());
    EXPECT_THAT(server_.BatchTexts(), ElementsAre(kListing + QStringLiteral("\r\n")));
}

TEST_F(QueryTest, OpenSkipsRowCountsAndKeepsTheFirstRowSet)
{
    ReplyTo(QStringLiteral("set nocount off; select name from t"),
            {Done(DoneFlags::Count, 3, 0xC3), ColMetadata({NVarChar("name", 128), Int("id")}),
             Row({u"alpha", 1}), Row({Null, Null}), Row({u"gamma", 3}), Done(DoneFlags::Count, 3),
             ColMetadata({NVarChar("other", 10)}), Row({u"ignored"}), Done(DoneFlags::Count, 1)});
    auto query = Query(QStringLiteral("set nocount off; select name from t"));
    query->Open();
    EXPECT_THAT(Column(*query, QStringLiteral("name")), ElementsAre("alpha", "", "gamma"));
    EXPECT_THAT(Column(*query, QStringLiteral("id")), ElementsAre("1", "", "3"));
    EXPECT_THROW(query->FieldByName(QStringLiteral("other")), DataAccessError);
    // The whole batch was read at Open: the next statement needs no attention.
    query->Close();
    query->SqlClear();
    query->SqlAdd(QStringLiteral("select 1"));
    query->ExecSQL();
    EXPECT_EQ(server_.AttentionCount(), 0);
    EXPECT_EQ(server_.Logins().size(), 1u);
}

TEST_F(QueryTest, NavigationAndFieldLookup)
{
    server_.SetDatabases({QStringLiteral("a"), QStringLiteral("b")});
    auto query = Query(kListing);
    EXPECT_TRUE(query->Eof()) << "a closed component is at its end";
    query->Open();
    EXPECT_FALSE(query->Eof());
    EXPECT_EQ(query->FieldByName(QStringLiteral("name")).AsString(), "a");
    query->Next();
    EXPECT_EQ(query->FieldByName(QStringLiteral("name")).AsString(), "b");
    query->Next();
    EXPECT_TRUE(query->Eof());
    query->First();
    EXPECT_EQ(query->FieldByName(QStringLiteral("name")).AsString(), "a");

    const DataAccessError e = ErrorOf([&] { query->FieldByName(QStringLiteral("size")); });
    EXPECT_THAT(Std(e.message()), HasSubstr("size"));
}

TEST_F(QueryTest, EmptyRowSetIsAtItsEnd)
{
    server_.SetDatabases({});
    auto query = Query(kListing);
    query->Open();
    EXPECT_TRUE(query->Active());
    EXPECT_TRUE(query->Eof());
    EXPECT_TRUE(Column(*query, QStringLiteral("name")).isEmpty());
}

TEST_F(QueryTest, OpeningAnOpenComponentDoesNothing)
{
    server_.SetDatabases({QStringLiteral("master")});
    auto query = Query(kListing);
    query->Open();
    query->Next();
    query->Open();
    query->SetActive(true);
    EXPECT_TRUE(query->Eof()) << "the cursor did not move back";
    EXPECT_EQ(server_.BatchTexts().size(), 1u);
}

TEST_F(QueryTest, StatementWithoutRowSetDoesNotOpen)
{
    auto query = Query(QStringLiteral("update t set x = 1"));
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_THAT(Std(e.message()), HasSubstr("does not return a result set"));
    EXPECT_FALSE(query->Active());
}

// --- the statement text ---------------------------------------------------------

TEST_F(QueryTest, CommandTextIsTheLinesEachEndedByCrLf)
{
    auto query = Query(QStringLiteral("declare @a int"));
    query->SqlAdd(QStringLiteral("set @a = 1"));
    query->SqlAdd(QString());
    EXPECT_EQ(query->CommandText(), QStringLiteral("declare @a int\r\nset @a = 1\r\n\r\n"));
    query->ExecSQL();
    EXPECT_THAT(server_.BatchTexts(), ElementsAre(QStringLiteral("declare @a int\r\nset @a = 1\r\n\r\n")));
}

TEST_F(QueryTest, ChangingTheLinesCloses)
{
    server_.SetDatabases({QStringLiteral("master")});
    auto query = Query(kListing);
    query->Open();
    query->SqlAdd(QStringLiteral("-- more"));
    EXPECT_FALSE(query->Active());
    query->SqlClear();
    EXPECT_FALSE(query->Active());
    query->SqlAdd(kListing);
    query->Open();
    EXPECT_TRUE(query->Active());
    query->SqlClear();
    EXPECT_FALSE(query->Active());
    EXPECT_TRUE(query->Sql().isEmpty());
}

// --- connecting ------------------------------------------------------------------

TEST_F(QueryTest, RefusedLoginRaisesTheServersErrorWithoutThePassword)
{
    const QString wrong = QStringLiteral("Wr0ngPassw0rd");
    WriteLink(InitString(server_.Port(), wrong));
    auto query = Query(kListing);
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_THAT(Std(e.message()), HasSubstr("Login failed for user 'sa'"));
    EXPECT_THAT(Std(e.message()), Not(HasSubstr(Std(wrong))));
    EXPECT_THAT(Std(e.message()), Not(HasSubstr("[FreeTDS]")));
    bool has18456 = false;
    for (const DiagRecord& r : e.records()) {
        has18456 = has18456 || r.nativeError == 18456;
        EXPECT_THAT(Std(r.message), Not(HasSubstr(Std(wrong))));
    }
    EXPECT_TRUE(has18456);
    EXPECT_FALSE(query->Connected());
    EXPECT_TRUE(server_.BatchTexts().isEmpty());

    // A failed connect leaves no connection: the next statement reads the file again.
    WriteLink(InitString(server_.Port(), kPassword));
    query->Open();
    EXPECT_TRUE(query->Connected());
    ASSERT_EQ(server_.Logins().size(), 2u);
    EXPECT_FALSE(server_.Logins()[0].accepted);
    EXPECT_TRUE(server_.Logins()[1].accepted);
}

TEST_F(QueryTest, LoginCarriesTheDataLinksLogOnIntact)
{
    const QString password = QStringLiteral("Pä55;wö}rd");
    server_.AddAccount(QStringLiteral("管理员"), password);
    WriteLink(QStringLiteral("Provider=SQLOLEDB.1;Password=\"%1\";User ID=管理员;Initial Catalog=销售;"
                             "Application Name=Orvandel 备份;Data Source=127.0.0.1,%2;Connect Timeout=5")
                  .arg(password)
                  .arg(server_.Port()));
    auto query = Query(QStringLiteral("select 1"));
    query->ExecSQL();
    ASSERT_EQ(server_.Logins().size(), 1u);
    const LoginRecord login = server_.Logins()[0];
    EXPECT_TRUE(login.accepted);
    EXPECT_EQ(login.user, QStringLiteral("管理员"));
    EXPECT_EQ(login.password, password);
    EXPECT_EQ(login.database, QStringLiteral("销售"));
    EXPECT_EQ(login.appName, QStringLiteral("Orvandel 备份"));
    EXPECT_EQ(login.tdsVersion, 0x74000004u);
    EXPECT_EQ(login.packetSize, 8000u);
}

TEST_F(QueryTest, ClosedPortFailsFast)
{
    int closedPort = 0;
    {
        TdsTestServer gone;
        closedPort = gone.Port();
    }
    // A long login time-out: a refused connection must not wait for it.
    WriteLink(InitString(closedPort, kPassword, 60));
    auto query = Query(kListing);
    const auto start = std::chrono::steady_clock::now();
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(e.message().isEmpty());
    EXPECT_FALSE(e.records().empty());
    EXPECT_FALSE(query->Connected());
}

TEST_F(QueryTest, SilentServerIsGivenUpAfterTheConnectTimeout)
{
    // Listens but never answers: the kernel completes the handshake, nobody
    // speaks TDS. Without a login time-out FreeTDS would wait here for good.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Should the time-out not be honoured, closing the socket ends the wait
    // (and the elapsed time below fails the test) instead of hanging it.
    std::promise<void> done;
    std::thread watchdog([&listener, finished = done.get_future()] {
        finished.wait_for(20s);
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
    });

    WriteLink(InitString(ntohs(address.sin_port), kPassword, 2));
    auto query = Query(kListing);
    const auto start = std::chrono::steady_clock::now();
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    done.set_value();
    watchdog.join();
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 15s);
    EXPECT_FALSE(e.records().empty());
    EXPECT_FALSE(query->Connected());
}

TEST_F(QueryTest, MissingConnectionStringIsRaisedBeforeAnythingIsSent)
{
    AdoQuery query;
    query.SqlAdd(kListing);
    for (auto run : {&AdoQuery::Open, &AdoQuery::ExecSQL}) {
        const DataAccessError e = ErrorOf([&] { (query.*run)(); });
        EXPECT_EQ(e.message(), QStringLiteral("Missing Connection or ConnectionString"));
    }
    EXPECT_FALSE(query.Connected());
    EXPECT_EQ(server_.ConnectionCount(), 0);
}

TEST_F(QueryTest, SameConnectionStringKeepsTheConnection)
{
    server_.SetDatabases({QStringLiteral("master")});
    auto query = Query(kListing);
    query->Open();
    query->SetConnectionString(Link()); // allowed while open: nothing changes
    EXPECT_TRUE(query->Active());
    query->Close();
    query->SetConnectionString(Link());
    query->Open();
    EXPECT_TRUE(query->Connected());
    EXPECT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.BatchTexts().size(), 2u);
}

TEST_F(QueryTest, DifferentConnectionStringOnlyWhileClosedAndDropsTheConnection)
{
    server_.SetDatabases({QStringLiteral("master")});
    auto query = Query(kListing);
    query->Open();
    const QString other = Link() + QStringLiteral(" ");
    EXPECT_THROW(query->SetConnectionString(other), DataAccessError);
    EXPECT_EQ(query->ConnectionString(), Link());
    EXPECT_TRUE(query->Connected());

    query->Close();
    query->SetConnectionString(other);
    EXPECT_FALSE(query->Connected());
    EXPECT_TRUE(server_.WaitForDisconnects(5s));
    query->SetConnectionString(Link());
    query->Open();
    EXPECT_EQ(server_.Logins().size(), 2u);
}

TEST_F(QueryTest, MsdasqlGivesTheOdbcStringToItsDriver)
{
    // The driver named by DRIVER= gets the string as it is; a plain password
    // keeps this about the route, not about quoting.
    server_.AddAccount(QStringLiteral("dm"), QStringLiteral("plainpass"));
    server_.SetDatabases({QStringLiteral("master"), QStringLiteral("数据")});
    WriteLink(QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;"
                             "UID=dm;PWD=plainpass;TDS_Version=7.4;ClientCharset=UTF-8\"")
                  .arg(server_.Port()));
    auto query = Query(kListing);
    query->Open();
    EXPECT_THAT(Column(*query, QStringLiteral("name")), ElementsAre("master", "数据"));
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].user, QStringLiteral("dm"));
}

// --- text the client library could not convert -----------------------------------------

// A name that is a real name, and one with a lone surrogate that db-lib
// converts to the same UTF-8.
const QString kQuestionMarkName = QStringLiteral("a?b");
const QString kLoneSurrogateName = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");

struct Cell {
    QString text;
    bool unconvertible = false;
    bool operator==(const Cell&) const = default;
};

// A lone surrogate has no UTF-8: failures show code units past ASCII as \uXXXX.
void PrintTo(const Cell& c, std::ostream* os)
{
    *os << '{';
    for (QChar ch : c.text) {
        if (ch.unicode() < 0x80)
            *os << char(ch.unicode());
        else
            *os << Std(QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0')));
    }
    *os << (c.unconvertible ? ", unconvertible}" : "}");
}

std::vector<Cell> Cells(AdoQuery& query, const QString& name)
{
    std::vector<Cell> cells;
    for (query.First(); !query.Eof(); query.Next()) {
        const Field f = query.FieldByName(name);
        cells.push_back({f.AsString(), f.Unconvertible()});
    }
    return cells;
}

// The same column taken at once, as a listing takes it.
std::vector<Cell> CellsAtOnce(const AdoQuery& query, const QString& name)
{
    const AdoQuery::ColumnValues column = query.ValuesByName(name);
    std::vector<Cell> cells;
    for (qsizetype i = 0; i < column.values.size(); ++i)
        cells.push_back({column.values.at(i), std::find(column.unconvertible.begin(), column.unconvertible.end(), i)
                                                  != column.unconvertible.end()});
    return cells;
}

struct RouteCase {
    const char* name;
    bool driverManager;        // MSDASQL: FreeTDS's ODBC driver, read as SQL_C_WCHAR
    std::vector<Cell> listing; // of the server's "a?b" and "a\uD800b"
};

const RouteCase kRoutes[] = {
    // db-lib converts to UTF-8 and writes '?' for what it cannot.
    {"DbLib", false, {{kQuestionMarkName, false}, {kQuestionMarkName, true}}},
    // The driver hands over UTF-16 as the server sent it.
    {"DriverManager", true, {{kQuestionMarkName, false}, {kLoneSurrogateName, false}}},
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class UnconvertibleName : public QueryTest, public testing::WithParamInterface<RouteCase> {
protected:
    void SetUp() override
    {
        QueryTest::SetUp();
        if (!GetParam().driverManager)
            return;
        server_.AddAccount(QStringLiteral("dm"), QStringLiteral("plainpass"));
        WriteLink(QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;"
                                 "UID=dm;PWD=plainpass;TDS_Version=7.4;ClientCharset=UTF-8\"")
                      .arg(server_.Port()));
    }
};

TEST_P(UnconvertibleName, IsListedAndMarkedWhereTheLibraryReplacedIt)
{
    server_.SetDatabases({kQuestionMarkName, kLoneSurrogateName});
    auto query = Query(kListing);
    query->Open();
    EXPECT_THAT(Cells(*query, QStringLiteral("name")), ElementsAreArray(GetParam().listing));
    EXPECT_THAT(CellsAtOnce(*query, QStringLiteral("name")), ElementsAreArray(GetParam().listing));
    // The same component lists again: the marks are the new listing's.
    server_.SetDatabases({kLoneSurrogateName, QStringLiteral("master")});
    query->Close();
    query->Open();
    const std::vector<Cell> again = Cells(*query, QStringLiteral("name"));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], GetParam().listing[1]);
    EXPECT_EQ(again[1], (Cell{QStringLiteral("master"), false}));
    EXPECT_EQ(CellsAtOnce(*query, QStringLiteral("name")), again);
}

INSTANTIATE_TEST_SUITE_P(Routes, UnconvertibleName, testing::ValuesIn(kRoutes),
                         [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

// db-lib says that it changed a text while reading a row, not which cell it
// was, nor whether it was a row's cell or a message's text.
TEST_F(QueryTest, DbLibMarksOnlyTheCellsItCouldHaveChanged)
{
    const QString sql = QStringLiteral("select a, b, n from t");
    const std::u16string lone = kLoneSurrogateName.toStdU16String();
    ReplyTo(sql, {ColMetadata({NVarChar("a", 20), NVarChar("b", 20), Int("n")}),
                  Row({u"x", lone, 1}),
                  Info(0, 1, 0, QStringLiteral("note ") + QChar(0xDC00)),
                  Row({u"why?", u"plain", 2}),
                  Row({lone, Null, 3}),
                  Row({lone, u"d?e", 4}),
                  Done(DoneFlags::Count, 4)});
    auto query = Query(sql);
    query->Open();
    EXPECT_THAT(Cells(*query, QStringLiteral("a")),
                ElementsAre(Cell{"x", false}, Cell{"why?", false}, Cell{"a?b", true}, Cell{"a?b", true}));
    // The last row's real '?' cannot be told from the replaced one: both are
    // marked rather than let one name pass for another.
    EXPECT_THAT(Cells(*query, QStringLiteral("b")),
                ElementsAre(Cell{"a?b", true}, Cell{"plain", false}, Cell{"", false}, Cell{"d?e", true}));
    EXPECT_THAT(Cells(*query, QStringLiteral("n")),
                ElementsAre(Cell{"1", false}, Cell{"2", false}, Cell{"3", false}, Cell{"4", false}));
    // A column taken at once out of several, its marks its own.
    for (const QString& column : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("n")})
        EXPECT_EQ(CellsAtOnce(*query, column), Cells(*query, column)) << Std(column);
    EXPECT_THROW(query->ValuesByName(QStringLiteral("other")), DataAccessError);
    EXPECT_THAT(Texts(query->Messages()), testing::Contains(QStringLiteral("note ?")));
}

// --- encryption ------------------------------------------------------------------------

// The test server answers PRELOGIN with "encryption not supported" and has no
// TLS: a data link that requires encryption must not log in to it at all.
struct EncryptedLinkCase {
    const char* name;
    QString provider;
    QString keywords;
};

const EncryptedLinkCase kEncryptedLinks[] = {
    {"UseEncryptionForData", QStringLiteral("SQLOLEDB.1"), QStringLiteral("Use Encryption for Data=True")},
    {"EncryptYes", QStringLiteral("MSOLEDBSQL"), QStringLiteral("Encrypt=yes")},
    {"EncryptMandatory", QStringLiteral("MSOLEDBSQL19"), QStringLiteral("Encrypt=Mandatory")},
    {"Msoledbsql19ByDefault", QStringLiteral("MSOLEDBSQL19"), QString()},
    // Trusting the certificate skips its check, not the encryption.
    {"TrustedCertificate", QStringLiteral("SQLNCLI11"),
     QStringLiteral("Use Encryption for Data=True;Trust Server Certificate=True")},
};

void PrintTo(const EncryptedLinkCase& c, std::ostream* os) { *os << c.name; }

class EncryptedLink : public QueryTest, public testing::WithParamInterface<EncryptedLinkCase> {};

TEST_P(EncryptedLink, FailsAgainstAServerWithoutTlsAndNeverLogsIn)
{
    WriteLink(QStringLiteral("Provider=%1;Password=\"%2\";User ID=sa;Data Source=127.0.0.1,%3;Connect Timeout=5;%4")
                  .arg(GetParam().provider, kPassword)
                  .arg(server_.Port())
                  .arg(GetParam().keywords));
    auto query = Query(kListing);
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_THAT(Std(e.message()), HasSubstr("requires encryption"));
    EXPECT_THAT(Std(e.message()), HasSubstr("connection failed")) << "the library's own words follow";
    EXPECT_THAT(Std(e.message()), Not(HasSubstr(Std(kPassword))));
    EXPECT_FALSE(query->Connected());
    // It reached this server (the section's host and port are the link's) and stopped there.
    EXPECT_GE(server_.ConnectionCount(), 1);
    EXPECT_TRUE(server_.Logins().empty());
    EXPECT_TRUE(server_.BatchTexts().isEmpty());

    // A link without encryption keywords still connects, FREETDSCONF set or not.
    WriteLink(InitString(server_.Port(), kPassword));
    query->Open();
    EXPECT_TRUE(query->Connected());
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_TRUE(server_.Logins()[0].accepted);
}

INSTANTIATE_TEST_SUITE_P(Keywords, EncryptedLink, testing::ValuesIn(kEncryptedLinks),
                         [](const testing::TestParamInfo<EncryptedLinkCase>& info) { return info.param.name; });

// Nobody answers the browser service on the loopback, so FreeTDS would ask
// for the instance's port 16 times a second apart: Connect Timeout, and a
// cancel, bound the look-up too.
TEST_F(QueryTest, InstanceLookUpIsBoundedByConnectTimeoutAndEndsOnCancel)
{
    WriteLink(QStringLiteral("Provider=SQLOLEDB.1;User ID=sa;Password=x;Data Source=127.0.0.1\\NOSUCH;"
                             "Connect Timeout=2"));
    auto start = std::chrono::steady_clock::now();
    auto query = Query(kListing);
    DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_EQ(e.ending(), Ending::TimedOut) << Std(e.message());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << "the look-up ran its 16 tries";

    WriteLink(QStringLiteral("Provider=SQLOLEDB.1;User ID=sa;Password=x;Data Source=127.0.0.1\\NOSUCH;"
                             "Connect Timeout=0"));
    auto cancelled = Query(kListing);
    start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancelled->Abandon();
    });
    e = ErrorOf([&] { cancelled->Open(); });
    canceller.join();
    EXPECT_EQ(e.ending(), Ending::Cancelled) << Std(e.message());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << "the look-up ran its 16 tries";
}

// Another local user, where the temporary folders are open to all without the
// sticky bit, replaces whatever this run made there by a link to a folder of
// their own between two connections, whose freetds.conf sends every section
// of ours to their server without encryption. The password must never get
// there, nor anywhere else.
TEST_F(QueryTest, PrivateConfigurationSwappedBetweenConnectionsSendsNothingElsewhere)
{
    QTemporaryDir shared;
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
    struct Restore {
        QByteArray tmp, runtime;
        ~Restore()
        {
            tmp.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmp);
            runtime.isEmpty() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", runtime);
        }
    } restore{savedTmp, savedRuntime};

    TdsTestServer theirs;
    theirs.AddAccount(QStringLiteral("sa"), kPassword);
    QTemporaryDir their;
    {
        QFile conf(their.filePath(QStringLiteral("freetds.conf")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        for (int n = 1; n <= 8; ++n)
            conf.write(QStringLiteral("[orvandel-tls-%1]\n\thost = 127.0.0.1\n\tport = %2\n\ttds version = 7.4\n"
                                      "\tencryption = off\n")
                           .arg(n)
                           .arg(theirs.Port())
                           .toUtf8());
    }

    WriteLink(InitString(server_.Port(), kPassword) + QStringLiteral(";Use Encryption for Data=True"));
    auto query = Query(kListing);
    ErrorOf([&] { query->Open(); });
    ASSERT_GE(server_.ConnectionCount(), 1);

    for (const QString& name : QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QByteArray path = QFile::encodeName(shared.filePath(name));
        ASSERT_EQ(::rename(path.constData(), (path + ".moved").constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(their.path()).constData(), path.constData()), 0);
    }
    const int before = server_.ConnectionCount();
    ErrorOf([&] { query->Open(); });
    EXPECT_GT(server_.ConnectionCount(), before) << "the second connection went to the data link's server";
    EXPECT_EQ(theirs.ConnectionCount(), 0);
    EXPECT_TRUE(theirs.Logins().empty());
    EXPECT_TRUE(server_.Logins().empty()) << "no login without encryption";
}

// A server with TLS whose certificate no trust store holds: only a trusted
// certificate under 是 lets the handshake finish; strict checks it whatever
// Trust Server Certificate says, since FreeTDS 1.3 has no TDS 8.0 to offer.
struct TlsCase {
    const char* name;
    QString keywords;
    bool handshakeFinishes;
};

const TlsCase kTlsCases[] = {
    {"RequiredChecked", QStringLiteral("Use Encryption for Data=True"), false},
    {"RequiredTrusted", QStringLiteral("Use Encryption for Data=True;Trust Server Certificate=True"), true},
    {"StrictChecked", QStringLiteral("Use Encryption for Data=Strict"), false},
    {"StrictTrustIgnored", QStringLiteral("Use Encryption for Data=Strict;Trust Server Certificate=True"), false},
    {"EncryptStrictTrustIgnored", QStringLiteral("Encrypt=strict;Trust Server Certificate=True"), false},
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class UntrustedCertificate : public QueryTest, public testing::WithParamInterface<TlsCase> {};

TEST_P(UntrustedCertificate, PassesOnlyWhereTrustIsAllowed)
{
    server_.OfferTls();
    WriteLink(InitString(server_.Port(), kPassword) + u';' + GetParam().keywords);
    auto query = Query(kListing);
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_EQ(server_.TlsHandshakesBegun(), 1);
    EXPECT_EQ(server_.TlsHandshakesFinished(), GetParam().handshakeFinishes ? 1 : 0) << Std(e.message());
    EXPECT_TRUE(server_.Logins().empty());
    if (GetParam().keywords.contains(QStringLiteral("strict"), Qt::CaseInsensitive))
        EXPECT_THAT(Std(e.message()), HasSubstr("does not speak TDS 8.0"));
}

INSTANTIATE_TEST_SUITE_P(Encryption, UntrustedCertificate, testing::ValuesIn(kTlsCases),
                         [](const testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

// --- batches read to their end -----------------------------------------------------

struct BatchCase {
    const char* name;
    Script reply;
    std::vector<QString> errors;   // raised, in order
    std::vector<QString> messages; // collected, in order
};

const QString kBatch = QStringLiteral("exec the_batch");

std::vector<BatchCase> BatchCases()
{
    return {
        {"ErrorInTheMiddle",
         {Done(DoneFlags::Count, 1, 0xC3), Error(3201, 1, 16, "Cannot open backup device 'x'."),
          Done(DoneFlags::Error), Info(0, 1, 0, "after the error"), Done(DoneFlags::Count, 2, 0xC3)},
         {"Cannot open backup device 'x'."},
         {"after the error"}},
        {"FirstFailsThenRowSetPauseAndSecondError",
         {Error(5069, 1, 16, "ALTER DATABASE statement failed."), Done(DoneFlags::Error),
          ColMetadata({NVarChar("DbId", 10), NVarChar("FileId", 10)}), Row({u"5", u"2"}), Done(DoneFlags::Count, 1),
          Info(2528, 1, 10, "DBCC execution completed."), Done(), Pause(400ms),
          Error(50000, 1, 16, "Second failure."), Done(DoneFlags::Error), Info(0, 1, 0, "last word"), Done()},
         {"ALTER DATABASE statement failed.", "Second failure."},
         {"DBCC execution completed.", "last word"}},
        {"OnlyMessages",
         {Info(3211, 1, 10, "10 percent processed."), Info(3211, 1, 10, "20 percent processed."), Done(),
          Info(4035, 1, 10, "Processed 320 pages for database 'Sales', file 'Sales' on file 1."), Done()},
         {},
         {"10 percent processed.", "20 percent processed.",
          "Processed 320 pages for database 'Sales', file 'Sales' on file 1."}},
        {"SameErrorFromTwoStatements",
         {Error(3201, 1, 16, "Cannot open backup device 'a'."), Error(3013, 1, 16, "BACKUP DATABASE is terminating abnormally."),
          DoneInProc(DoneFlags::Error), Error(3201, 1, 16, "Cannot open backup device 'b'."),
          Error(3013, 1, 16, "BACKUP DATABASE is terminating abnormally."), DoneInProc(DoneFlags::Error), Done()},
         {"Cannot open backup device 'a'.", "BACKUP DATABASE is terminating abnormally.",
          "Cannot open backup device 'b'.", "BACKUP DATABASE is terminating abnormally."},
         {}},
        {"ErrorsInsideRowSets",
         {ColMetadata({NVarChar("name", 10)}), Row({u"a"}), Done(DoneFlags::Count, 1),
          Error(50001, 1, 11, "[dbo].[t] is locked."), Done(DoneFlags::Error),
          ColMetadata({NVarChar("name", 10)}), Row({u"b"}), Done(DoneFlags::Count, 1)},
         {"[dbo].[t] is locked."},
         {}},
    };
}

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class BatchToItsEnd : public QueryTest, public testing::WithParamInterface<BatchCase> {};

TEST_P(BatchToItsEnd, RaisesAllErrorsCollectsMessagesNoAttention)
{
    const BatchCase& c = GetParam();
    ReplyTo(kBatch, c.reply);
    auto query = Query(kBatch);
    std::vector<QString> raised;
    try {
        query->ExecSQL();
    } catch (const DataAccessError& e) {
        for (const DiagRecord& r : e.records())
            raised.push_back(r.message);
        EXPECT_EQ(e.message(), QStringList(QList<QString>(c.errors.begin(), c.errors.end())).join('\n'));
    }
    EXPECT_EQ(raised, c.errors);
    const QStringList messages = Texts(query->Messages());
    EXPECT_EQ(std::vector<QString>(messages.begin(), messages.end()), c.messages);

    // Nothing was cut short: the connection is kept and the next statement
    // goes through without an attention.
    query->SqlClear();
    query->SqlAdd(QStringLiteral("select 1"));
    query->ExecSQL();
    EXPECT_EQ(server_.AttentionCount(), 0);
    EXPECT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.BatchTexts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BatchToItsEnd, testing::ValuesIn(BatchCases()),
                         [](const testing::TestParamInfo<BatchCase>& info) { return info.param.name; });

// --- provider MSDASQL: the data link's ODBC driver, called directly ---------------

// A data link of provider MSDASQL, and the data source of odbc.ini it may name.
struct OdbcLinkCase {
    const char* name;
    // %1: the server's port, %2: the data source's name, %3: the password.
    QString initString;
    // The data source's odbc.ini section without its name, %1: the port; empty: none.
    QString dataSource;
};

const QString kOdbcUser = QStringLiteral("dm");
const QString kOdbcPassword = QStringLiteral("Secret42xyz");

// Writes a private odbc.ini for the driver manager's configuration and the
// driver, and names it in ODBCINI for the test's length.
class OdbcProviderLink : public QueryTest {
protected:
    void SetUp() override
    {
        QueryTest::SetUp();
        server_.AddAccount(kOdbcUser, kOdbcPassword);
        hadOdbcIni_ = qEnvironmentVariableIsSet("ODBCINI");
        oldOdbcIni_ = qgetenv("ODBCINI");
        // unixODBC keeps what it read of a section for 20 seconds by the
        // section's name, whatever the file: each data source has its own.
        static int sources = 0;
        dsn_ = QStringLiteral("OrvandelQuery%1").arg(++sources);
        qputenv("ODBCINI", QFile::encodeName(dir_.filePath(QStringLiteral("odbc.ini"))));
    }
    void TearDown() override
    {
        if (hadOdbcIni_)
            qputenv("ODBCINI", oldOdbcIni_);
        else
            qunsetenv("ODBCINI");
    }

    void Write(const OdbcLinkCase& c)
    {
        if (!c.dataSource.isEmpty()) {
            QFile ini(dir_.filePath(QStringLiteral("odbc.ini")));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write((u'[' + dsn_ + QStringLiteral("]\n") + c.dataSource.arg(server_.Port())).toUtf8());
        }
        WriteLink(QString(c.initString)
                      .replace(QStringLiteral("%1"), QString::number(server_.Port()))
                      .replace(QStringLiteral("%2"), dsn_)
                      .replace(QStringLiteral("%3"), kOdbcPassword));
    }

    QString dsn_;
    QByteArray oldOdbcIni_;
    bool hadOdbcIni_ = false;
};

const QString kFreeTdsDataSource = QStringLiteral("Server=127.0.0.1\nPort=%1\nTDS_Version=7.4\n");

std::vector<OdbcLinkCase> OdbcLinks()
{
    return {
        {"DriverByName",
         QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;"
                        "UID=dm;PWD=%3;TDS_Version=7.4\""),
         QString()},
        {"DataSourceOfADriverName", QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DSN=%2;UID=dm;PWD=%3\""),
         QStringLiteral("Driver=FreeTDS\n") + kFreeTdsDataSource},
        // As the data link editor saves a chosen data source.
        {"DataSourceOfADriverPath",
         QStringLiteral("Provider=MSDASQL.1;Persist Security Info=True;User ID=dm;Password=%3;Data Source=%2"),
         QStringLiteral("Driver=") + QStringLiteral(ORVANDEL_FREETDS_FALLBACK) + u'\n' + kFreeTdsDataSource},
    };
}

void PrintTo(const OdbcLinkCase& c, std::ostream* os) { *os << c.name; }

class OdbcBatchToItsEnd : public OdbcProviderLink, public testing::WithParamInterface<OdbcLinkCase> {};

// Through unixODBC 2.3.11's driver manager such a batch ended at its first
// error: once SQLExecDirect had failed, the driver manager answered
// SQLMoreResults itself, and the driver, its statement freed with the reply
// unread, sent an attention that cancelled the rest.
TEST_P(OdbcBatchToItsEnd, FirstStatementFailsAndEveryStatementStillRuns)
{
    Write(GetParam());
    ReplyTo(kBatch, {Error(5069, 1, 16, "ALTER DATABASE statement failed."), Done(DoneFlags::Error),
                     ColMetadata({NVarChar("DbId", 10)}), Row({u"5"}), Done(DoneFlags::Count, 1),
                     Info(2528, 1, 10, "DBCC execution completed."), Done(), Pause(200ms),
                     Error(50000, 1, 16, "Second failure."), Done(DoneFlags::Error), Info(0, 1, 0, "last word"),
                     Done()});
    auto query = Query(kBatch);
    const DataAccessError e = ErrorOf([&] { query->ExecSQL(); });
    EXPECT_THAT(Texts(e.records()), ElementsAre("ALTER DATABASE statement failed.", "Second failure."));
    EXPECT_EQ(e.message(), QStringLiteral("ALTER DATABASE statement failed.\nSecond failure."));
    EXPECT_THAT(Texts(query->Messages()), ElementsAre("DBCC execution completed.", "last word"));
    EXPECT_EQ(server_.AttentionCount(), 0);

    // The connection is kept and the next statement needs no attention either.
    query->SqlClear();
    query->SqlAdd(QStringLiteral("select 1"));
    query->ExecSQL();
    EXPECT_FALSE(server_.WaitForAttention(300ms));
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].user, kOdbcUser);
    EXPECT_EQ(server_.Logins()[0].password, kOdbcPassword);
    EXPECT_EQ(server_.BatchTexts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Links, OdbcBatchToItsEnd, testing::ValuesIn(OdbcLinks()),
                         [](const testing::TestParamInfo<OdbcLinkCase>& info) { return info.param.name; });

// A data link whose driver cannot be found or used says which, before
// anything reaches the server, and shows no password.
struct OdbcRefusalCase {
    OdbcLinkCase link;
    const char* message;
    const char* sqlState;
};

// A library that exists everywhere and is no ODBC driver: the C library.
QString CLibrary()
{
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&strlen), &info) && info.dli_fname ? QString::fromLocal8Bit(info.dli_fname)
                                                                             : QString();
}

std::vector<OdbcRefusalCase> OdbcRefusals()
{
    const QString link = QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DSN=%2;UID=dm;PWD=%3\"");
    return {
        {{"UndefinedDataSource", link, QString()}, "is not defined: neither the user's odbc.ini nor the system's", "IM002"},
        {{"DataSourceOfAnUninstalledDriver", link, QStringLiteral("Driver=No Such Driver\n") + kFreeTdsDataSource},
         "names the driver \"No Such Driver\", which is not installed", "IM002"},
        {{"UninstalledDriver",
          QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER={No Such Driver};SERVER=127.0.0.1;PORT=%1;"
                         "UID=dm;PWD=%3\""),
          QString()},
         "The ODBC driver \"No Such Driver\" is not installed", "IM002"},
        {{"DriverLibraryMissing", link, QStringLiteral("Driver=/nonexistent/libnosuchodbc.so\n") + kFreeTdsDataSource},
         "cannot be used: Cannot load /nonexistent/libnosuchodbc.so", "IM003"},
        {{"LibraryThatIsNoDriver", link, QStringLiteral("Driver=") + CLibrary() + u'\n' + kFreeTdsDataSource},
         "cannot be used: it has no SQLAllocHandle. Provider MSDASQL calls the driver itself", "IM003"},
        // Its SQLAllocHandle, as dlsym finds it, is the driver manager's.
        {{"LibraryThatLinksTheDriverManager", link,
          QStringLiteral("Driver=" ORVANDEL_MANAGER_LINKED_LIBRARY "\n") + kFreeTdsDataSource},
         "cannot be used: it has no SQLAllocHandle", "IM003"},
    };
}

void PrintTo(const OdbcRefusalCase& c, std::ostream* os) { *os << c.link.name; }

class OdbcDriverRefused : public OdbcProviderLink, public testing::WithParamInterface<OdbcRefusalCase> {};

TEST_P(OdbcDriverRefused, SaysWhatIsMissingAndSendsNothing)
{
    const OdbcRefusalCase& c = GetParam();
    if (c.link.dataSource.contains(QStringLiteral("Driver=\n")))
        GTEST_SKIP() << "the C library has no file name here";
    Write(c.link);
    auto query = Query(kBatch);
    const DataAccessError e = ErrorOf([&] { query->ExecSQL(); });
    EXPECT_THAT(Std(e.message()), HasSubstr(c.message));
    EXPECT_THAT(Std(e.message()), Not(HasSubstr(Std(kOdbcPassword))));
    ASSERT_EQ(e.records().size(), 1u);
    EXPECT_EQ(e.records()[0].sqlState, QLatin1String(c.sqlState));
    EXPECT_EQ(e.records()[0].message, e.message());
    EXPECT_FALSE(query->Connected());
    EXPECT_EQ(server_.ConnectionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, OdbcDriverRefused, testing::ValuesIn(OdbcRefusals()),
                         [](const testing::TestParamInfo<OdbcRefusalCase>& info) { return info.param.link.name; });

// Through FreeTDS's ODBC driver too, each field of the login is as long as
// LOGIN7 carries it at most: one that long arrives whole; a longer one, which
// the driver would leave out without a word, is refused before anything is sent.
struct OdbcLoginFieldCase {
    const char* name;
    // %1: the server's port, %2: the data source's name; %4..%6: user, password, application name.
    QString initString;
    int userLength;
    int passwordLength;
    int appLength;
    const char* refusal; // nullptr: the login arrives
};

class OdbcLoginField : public OdbcProviderLink, public testing::WithParamInterface<OdbcLoginFieldCase> {};

TEST_P(OdbcLoginField, IsSentWholeOrNotAtAll)
{
    const OdbcLoginFieldCase& c = GetParam();
    const QString user(c.userLength, u'u');
    const QString password(c.passwordLength, u'p');
    const QString app(c.appLength, u'a');
    server_.AddAccount(user, password);
    Write({c.name, QString(c.initString).replace(QStringLiteral("%4"), user).replace(QStringLiteral("%5"), password)
                       .replace(QStringLiteral("%6"), app),
           QStringLiteral("Driver=FreeTDS\n") + kFreeTdsDataSource});
    auto query = Query(kListing);
    if (!c.refusal) {
        query->Open();
        ASSERT_EQ(server_.Logins().size(), 1u);
        EXPECT_TRUE(server_.Logins()[0].accepted);
        EXPECT_EQ(server_.Logins()[0].user, user);
        EXPECT_EQ(server_.Logins()[0].password, password);
        // A link that names none sends the program's name.
        EXPECT_EQ(server_.Logins()[0].appName, app.isEmpty() ? QStringLiteral("Orvandel") : app);
        return;
    }
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_THAT(Std(e.message()), HasSubstr(c.refusal));
    EXPECT_THAT(Std(e.message()), HasSubstr("a SQL Server login carries at most 128 characters"));
    EXPECT_THAT(Std(e.message()), Not(HasSubstr(Std(password))));
    EXPECT_FALSE(query->Connected());
    EXPECT_EQ(server_.ConnectionCount(), 0);
}

const QString kOdbcDriverLogin = QStringLiteral(
    "Provider=MSDASQL.1;Extended Properties=\"DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;TDS_Version=7.4;"
    "UID=%4;PWD={%5};APP=%6\"");
const QString kOdbcDataSourceLogin = QStringLiteral(
    "Provider=MSDASQL.1;Persist Security Info=True;User ID=%4;Password=%5;Data Source=%2");

const OdbcLoginFieldCase kOdbcLoginFields[] = {
    {"AsLongAsTheLogin", kOdbcDriverLogin, 128, 128, 128, nullptr},
    {"UserOneOver", kOdbcDriverLogin, 129, 8, 8, "has a user name of 129 characters (UID= in its ODBC connection"},
    {"PasswordOneOver", kOdbcDriverLogin, 8, 129, 8, "has a password of 129 characters (PWD= in its ODBC connection"},
    {"ApplicationNameOneOver", kOdbcDriverLogin, 8, 8, 129, "has an application name of 129 characters (APP="},
    {"DataLinksOwnAsLongAsTheLogin", kOdbcDataSourceLogin, 128, 128, 0, nullptr},
    {"DataLinksOwnPasswordOneOver", kOdbcDataSourceLogin, 8, 129, 0, "has a password of 129 characters;"},
};

INSTANTIATE_TEST_SUITE_P(Fields, OdbcLoginField, testing::ValuesIn(kOdbcLoginFields),
                         [](const testing::TestParamInfo<OdbcLoginFieldCase>& info) { return info.param.name; });

TEST_F(QueryTest, ErrorRecordsKeepNumbersAndStates)
{
    ReplyTo(kBatch, {Error(3201, 2, 16, "Cannot open backup device 'x'."), Done(DoneFlags::Error),
                     Error(3013, 1, 16, "BACKUP DATABASE is terminating abnormally."), Done(DoneFlags::Error)});
    auto query = Query(kBatch);
    const DataAccessError e = ErrorOf([&] { query->ExecSQL(); });
    ASSERT_EQ(e.records().size(), 2u);
    EXPECT_EQ(e.records()[0].nativeError, 3201);
    EXPECT_EQ(e.records()[1].nativeError, 3013);
    for (const DiagRecord& r : e.records()) {
        EXPECT_EQ(r.sqlState.size(), 5);
        EXPECT_FALSE(r.sqlState.startsWith(QLatin1String("01"))) << Std(r.sqlState);
    }
    EXPECT_EQ(e.message(), QStringLiteral("Cannot open backup device 'x'.\nBACKUP DATABASE is terminating abnormally."));
}

TEST_F(QueryTest, InformationalMessagesAreCollectedNotRaised)
{
    ReplyTo(kBatch, {Info(3211, 1, 10, "10 percent processed."), Info(0, 1, 0, "printed"), Done()});
    auto query = Query(kBatch);
    EXPECT_NO_THROW(query->ExecSQL());
    ASSERT_EQ(query->Messages().size(), 2u);
    EXPECT_EQ(query->Messages()[0].nativeError, 3211);
    EXPECT_EQ(query->Messages()[0].message, QStringLiteral("10 percent processed."));
    EXPECT_TRUE(query->Messages()[0].sqlState.startsWith(QLatin1String("01")));
    EXPECT_EQ(query->Messages()[1].message, QStringLiteral("printed"));

    // Each statement starts with an empty list.
    query->SqlClear();
    query->SqlAdd(QStringLiteral("select 1"));
    query->ExecSQL();
    EXPECT_TRUE(query->Messages().empty());
}

TEST_F(QueryTest, LostConnectionIsRaisedAndTheNextStatementConnectsAgain)
{
    ReplyTo(kBatch, {Info(0, 1, 0, "before"), ColMetadata({NVarChar("name", 10)}), Row({u"a"}), DropConnection()});
    auto query = Query(kBatch);
    const DataAccessError e = ErrorOf([&] { query->ExecSQL(); });
    EXPECT_EQ(e.ending(), Ending::ConnectionLost) << Std(e.message());
    const QString said = FailureText(e);
    EXPECT_TRUE(said.startsWith(QStringLiteral("与服务器的连接已断开\n"))) << Std(said);
    EXPECT_EQ(said.count(QStringLiteral("连接已断开")), 1) << Std(said);
    EXPECT_THAT(Std(said), Not(HasSubstr("Unknown error")));
    EXPECT_THAT(Std(said), Not(HasSubstr("cancelled")));
    EXPECT_FALSE(e.records().empty());
    EXPECT_THAT(Texts(query->Messages()), ElementsAre("before")) << "what came before the drop stays a message";
    EXPECT_FALSE(query->Connected());
    query->SqlClear();
    query->SqlAdd(QStringLiteral("select 1"));
    query->ExecSQL();
    EXPECT_EQ(server_.Logins().size(), 2u);
}

// --- time-outs and Cancel ------------------------------------------------------------

TEST_F(QueryTest, ListingBeyondItsCommandTimeoutSendsOneAttention)
{
    ReplyTo(kListing, {ColMetadata({NVarChar("name", 128)}), Row({u"master"}), SilenceUntilAttention()});
    auto query = Query(kListing);
    EXPECT_EQ(query->CommandTimeout(), 30);
    query->SetCommandTimeout(1);
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_EQ(e.ending(), Ending::TimedOut) << Std(e.message());
    EXPECT_EQ(FailureText(e), QStringLiteral("命令执行超时：服务器在 1 秒内没有完成命令")) << Std(FailureText(e));
    EXPECT_FALSE(query->Active());
    EXPECT_TRUE(server_.WaitForAttention(5s));

    // The connection survives the time-out and no second attention follows.
    server_.SetBatchHandler({});
    server_.SetDatabases({QStringLiteral("master")});
    query->Open();
    EXPECT_THAT(Column(*query, QStringLiteral("name")), ElementsAre("master"));
    EXPECT_EQ(server_.AttentionCount(), 1);
    EXPECT_EQ(server_.Logins().size(), 1u);
}

TEST_F(QueryTest, ListingWhoseRowsKeepTricklingStopsAtItsTimeout)
{
    // A row every 100 ms for 10 s: never a quiet second.
    Script slow{ColMetadata({NVarChar("name", 128)})};
    for (int i = 0; i < 100; ++i) {
        slow.push_back(Row({QStringLiteral("db%1").arg(i)}));
        slow.push_back(Pause(100ms));
    }
    slow.push_back(Done(DoneFlags::Count, 100));
    ReplyTo(kListing, slow);
    auto query = Query(kListing);
    query->SetCommandTimeout(2);
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_EQ(e.ending(), Ending::TimedOut) << Std(e.message());
    EXPECT_TRUE(FailureText(e).startsWith(QStringLiteral("命令执行超时"))) << Std(FailureText(e));
    // Read to its end, the listing would have needed no attention.
    EXPECT_EQ(server_.AttentionCount(), 1);
    EXPECT_FALSE(query->Active());
    // The attention was answered: the connection goes on.
    server_.SetBatchHandler({});
    server_.SetDatabases({QStringLiteral("master")});
    query->Open();
    EXPECT_THAT(Column(*query, QStringLiteral("name")), ElementsAre("master"));
    EXPECT_EQ(server_.Logins().size(), 1u);
}

TEST_F(QueryTest, ZeroCommandTimeoutWaits)
{
    ReplyTo(kBatch, {Info(0, 1, 0, "slow"), Done(), Pause(2500ms), Done()});
    auto query = Query(kBatch);
    query->SetCommandTimeout(0);
    EXPECT_NO_THROW(query->ExecSQL());
    EXPECT_EQ(server_.AttentionCount(), 0);
    EXPECT_THROW(query->SetCommandTimeout(-1), DataAccessError);
}

TEST_F(QueryTest, CancelFromAnotherThreadStopsALongBatch)
{
    ReplyTo(kBatch, {Info(0, 1, 0, "started"), SilenceUntilAttention()});
    auto query = Query(kBatch);
    query->SetCommandTimeout(0);
    std::thread canceller([&] {
        ASSERT_TRUE(server_.WaitForBatches(1, 10s));
        // Give the statement time to be waiting inside the driver.
        std::this_thread::sleep_for(300ms);
        query->Cancel();
    });
    const DataAccessError e = ErrorOf([&] { query->ExecSQL(); });
    canceller.join();
    EXPECT_EQ(e.ending(), Ending::Cancelled) << Std(e.message());
    EXPECT_EQ(FailureText(e), QStringLiteral("操作已取消"));
    EXPECT_EQ(server_.AttentionCount(), 1);
    query->Cancel(); // nothing runs: nothing happens
    EXPECT_EQ(server_.AttentionCount(), 1);
}

TEST_F(QueryTest, MessagesReachTheHandlerWhileTheStatementStillRuns)
{
    // One statement that reports progress, pauses mid-statement, and ends.
    // The listener cancels on the first message: only if it heard it while
    // the statement ran does an attention reach the server and the second
    // message never come.
    ReplyTo(kBatch, {Info(3211, 1, 10, "10 percent processed."), Pause(5000ms),
                     Info(3211, 1, 10, "100 percent processed."), Done()});
    auto query = Query(kBatch);
    query->SetCommandTimeout(30);
    QStringList seen;
    const DataAccessError e = ErrorOf([&] {
        query->Execute(kBatch, 0, [&](const DiagRecord& r) {
            seen << r.message;
            query->Cancel();
        });
    });
    EXPECT_EQ(e.ending(), Ending::Cancelled);
    EXPECT_EQ(seen, QStringList({"10 percent processed."}));
    EXPECT_EQ(server_.AttentionCount(), 1);
    EXPECT_EQ(query->CommandTimeout(), 30) << "the statement's own time-out is an argument, not the query's";
}

TEST_F(QueryTest, ChineseTextsCrossIntactBothWays)
{
    const QString batch = QStringLiteral("BACKUP DATABASE [销售] TO DISK = N'D:\\备份\\销售.bak'");
    ReplyTo(batch, {Info(4035, 1, 0, "已为数据库 '销售' 处理了 328 页。"), Done(),
                    Error(3201, 1, 16, "无法打开备份设备 'D:\\备份\\销售.bak'。"), Done(DoneFlags::Error)});
    auto query = Query(batch);
    const DataAccessError e = ErrorOf([&] { query->ExecSQL(); });
    EXPECT_EQ(e.message(), QStringLiteral("无法打开备份设备 'D:\\备份\\销售.bak'。"));
    EXPECT_THAT(Texts(query->Messages()), ElementsAre(QStringLiteral("已为数据库 '销售' 处理了 328 页。")));
    EXPECT_THAT(server_.BatchTexts(), ElementsAre(batch + QStringLiteral("\r\n")));
}

TEST_F(QueryTest, MalformedReplyIsAProtocolErrorAndTheNextStatementStartsClean)
{
    // 0x01 is no token of the protocol.
    ReplyTo(kListing, {ColMetadata({NVarChar("name", 128)}), Row({u"master"}), Raw(QByteArray("\x01\x02\x03", 3)),
                       Done()});
    auto query = Query(kListing);
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    EXPECT_EQ(e.ending(), Ending::ProtocolError) << Std(e.message());
    EXPECT_THAT(Std(FailureText(e)), HasSubstr("协议错误"));
    EXPECT_THAT(Std(FailureText(e)), Not(HasSubstr("cancelled")));
    EXPECT_THAT(Std(FailureText(e)), Not(HasSubstr("Unknown error")));
    EXPECT_FALSE(query->Connected()) << "a connection out of step is not used again";
    EXPECT_EQ(server_.AttentionCount(), 0);

    server_.SetBatchHandler({});
    server_.SetDatabases({QStringLiteral("master"), QStringLiteral("model")});
    query->Open();
    EXPECT_THAT(Column(*query, QStringLiteral("name")), ElementsAre("master", "model"));
    EXPECT_EQ(server_.Logins().size(), 2u);
}

TEST_F(QueryTest, ListingStalledMidPacketFailsAtItsTimeoutNotTwice)
{
    // The reply stops inside a packet: the attention cannot be answered, so
    // the component gives the connection up soon after the time-out.
    constexpr int kTimeout = 5;
    ReplyTo(kListing, {ColMetadata({NVarChar("name", 128)}), Row({u"master"}), StallMidPacket()});
    auto query = Query(kListing);
    query->SetCommandTimeout(kTimeout);
    const auto start = std::chrono::steady_clock::now();
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(kTimeout));
    EXPECT_LT(elapsed, std::chrono::seconds(2 * kTimeout)) << "the bound is the configured time-out, not twice it";
    EXPECT_EQ(e.ending(), Ending::TimedOut) << Std(e.message());
    EXPECT_TRUE(FailureText(e).startsWith(QStringLiteral("命令执行超时"))) << Std(FailureText(e));
    EXPECT_TRUE(server_.WaitForAttention(5s)) << "the server was asked to stop first";
    EXPECT_FALSE(query->Connected());

    server_.SetBatchHandler({});
    server_.SetDatabases({QStringLiteral("master")});
    query->Open();
    EXPECT_THAT(Column(*query, QStringLiteral("name")), ElementsAre("master"));
}

// --- cancel and the login ---------------------------------------------------------------

TEST_F(QueryTest, CancelDuringALoginSendsNoBatchEver)
{
    // The server answers the login only after 3 s; the user gives up at 1 s.
    server_.SetLoginPacing({3000ms, 0ms, -1});
    auto query = Query(QStringLiteral("BACKUP DATABASE [Sales] TO DISK = N'/x.bak'"));
    query->SetCommandTimeout(0);
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_until(start + 1s);
        query->Cancel();
    });
    const DataAccessError e = ErrorOf([&] { query->ExecSQL(); });
    canceller.join();
    EXPECT_EQ(e.ending(), Ending::Cancelled);
    EXPECT_TRUE(e.kind().login);
    EXPECT_EQ(FailureText(e), QStringLiteral("操作已取消"));
    EXPECT_FALSE(query->Connected());
    // Past the time the login would have ended: still no batch, no login answered.
    std::this_thread::sleep_until(start + 4500ms);
    EXPECT_TRUE(server_.BatchTexts().isEmpty()) << Std(server_.BatchTexts().join("|"));
    EXPECT_EQ(server_.CompletedLoginReplies(), 0);
    EXPECT_EQ(server_.ConnectionCount(), 1);
}

struct SlowLoginCase {
    const char* name;
    TdsTestServer::LoginPacing pacing;
};

void PrintTo(const SlowLoginCase& c, std::ostream* os) { *os << c.name; }

const SlowLoginCase kSlowLogins[] = {
    // Each byte resets a per-read time-out; only a bound on the whole login holds.
    {"TrickledAByteAtATime", {0ms, 150ms, -1}},
    {"NeverFinished", {0ms, 20ms, 40}},
    {"AnsweredTooLate", {8000ms, 0ms, -1}},
};

class SlowLogin : public QueryTest, public testing::WithParamInterface<SlowLoginCase> {};

TEST_P(SlowLogin, FailsWithinTheConnectTimeoutAsAWhole)
{
    constexpr int kConnectTimeout = 2;
    WriteLink(InitString(server_.Port(), kPassword, kConnectTimeout));
    server_.SetLoginPacing(GetParam().pacing);
    auto query = Query(kListing);
    const auto start = std::chrono::steady_clock::now();
    const DataAccessError e = ErrorOf([&] { query->Open(); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(kConnectTimeout) - 100ms);
    EXPECT_LT(elapsed, std::chrono::seconds(kConnectTimeout) + 1500ms);
    EXPECT_EQ(e.ending(), Ending::TimedOut);
    EXPECT_TRUE(e.kind().login);
    // A login that ran out of time lost no connection: it never had one.
    const QString said = FailureText(e);
    EXPECT_TRUE(said.startsWith(QStringLiteral("连接超时：%1 秒内未能登录到服务器").arg(kConnectTimeout))) << Std(said);
    EXPECT_THAT(Std(said), Not(HasSubstr("连接已断开")));
    EXPECT_FALSE(query->Connected());
    EXPECT_EQ(server_.CompletedLoginReplies(), 0);
    EXPECT_TRUE(server_.BatchTexts().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Paces, SlowLogin, testing::ValuesIn(kSlowLogins),
                         [](const testing::TestParamInfo<SlowLoginCase>& info) { return info.param.name; });

TEST_F(QueryTest, CancelHoldsWhileMessagesKeepComing)
{
    // Progress every 200 ms for 8 s: the connection is never a second quiet.
    Script stream;
    for (int i = 1; i <= 40; ++i) {
        stream.push_back(Info(3211, 1, 10, QStringLiteral("%1 percent processed.").arg(i)));
        stream.push_back(Pause(200ms));
    }
    stream.push_back(Done());
    ReplyTo(kBatch, stream);
    auto query = Query(kBatch);
    query->SetCommandTimeout(0);
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_until(start + 1s);
        query->Cancel();
    });
    const DataAccessError e = ErrorOf([&] { query->ExecSQL(); });
    canceller.join();
    EXPECT_EQ(e.ending(), Ending::Cancelled);
    EXPECT_EQ(server_.AttentionCount(), 1);
    EXPECT_LT(query->Messages().size(), 30u) << "the stream did not keep the cancel out";
}

TEST_F(QueryTest, CancelledCommandSaysSoAndHoldsUntilTheNextCommandStarts)
{
    ReplyTo(kBatch, {Info(0, 1, 0, "started"), SilenceUntilAttention()});
    auto query = Query(kBatch);
    query->SetCommandTimeout(0);
    std::thread canceller([&] {
        ASSERT_TRUE(server_.WaitForBatches(1, 10s));
        query->Cancel();
    });
    const DataAccessError e = ErrorOf([&] { query->ExecSQL(); });
    canceller.join();
    EXPECT_EQ(e.ending(), Ending::Cancelled);
    EXPECT_TRUE(server_.WaitForAttention(5s));
    // The request holds for the rest of the command: a later statement is
    // not sent, as a batch after a cancelled listing must not be.
    query->SqlClear();
    query->SqlAdd(QStringLiteral("select 1"));
    const DataAccessError unsent = ErrorOf([&] { query->ExecSQL(); });
    EXPECT_EQ(unsent.ending(), Ending::Cancelled);
    EXPECT_TRUE(unsent.kind().beforeSending);
    EXPECT_EQ(server_.BatchTexts().size(), 1);
    // What the command reads back of the server still goes.
    query->SqlClear();
    query->SqlAdd(kListing);
    EXPECT_NO_THROW(query->ReadBack());
    EXPECT_EQ(server_.BatchTexts().size(), 2);
    EXPECT_TRUE(query->Sql().isEmpty()) << "a read-back's text goes once sent";
    EXPECT_TRUE(query->Active()) << "its rows stay";
    // A new command starts afresh.
    query->StartCommand();
    query->SqlClear();
    query->SqlAdd(QStringLiteral("select 1"));
    EXPECT_NO_THROW(query->ExecSQL());
    EXPECT_EQ(server_.BatchTexts().size(), 3);
    EXPECT_EQ(server_.Logins().size(), 1u);
}

TEST_F(QueryTest, ConnectingLeavesTheLibrarysVariableAsTheUserSetIt)
{
    // A program this one starts must find the user's FreeTDS settings, not ours.
    const bool wasSet = qEnvironmentVariableIsSet("FREETDSCONF");
    const QByteArray was = qgetenv("FREETDSCONF");
    WriteLink(InitString(server_.Port(), kPassword) + QStringLiteral(";Use Encryption for Data=True"));
    auto query = Query(kListing);
    ErrorOf([&] { query->Open(); });
    EXPECT_EQ(qEnvironmentVariableIsSet("FREETDSCONF"), wasSet);
    EXPECT_EQ(qgetenv("FREETDSCONF"), was);
}

// --- start-up -------------------------------------------------------------------------

TEST(QueryStartUp, FactoryFailureReachesTheCaller)
{
    const EnvironmentFactory failing = []() -> std::shared_ptr<OdbcEnvironment> {
        throw DataAccessError(QStringLiteral("Error creating object.  Please verify that the Microsoft Data Access "
                                             "Components 2.1 (or later) have been properly installed"));
    };
    try {
        AdoQuery query(failing, nullptr);
        ADD_FAILURE() << "constructed";
    } catch (const DataAccessError& e) {
        EXPECT_THAT(Std(e.message()), HasSubstr("Error creating object.  Please verify"));
    }
}

TEST(QueryStartUp, FactoryIsCalledOnce)
{
    int calls = 0;
    const EnvironmentFactory counting = [&calls] {
        ++calls;
        return DefaultEnvironmentFactory()();
    };
    AdoQuery query(counting, nullptr);
    query.SqlAdd(QStringLiteral("select 1"));
    EXPECT_THROW(query.ExecSQL(), DataAccessError);
    EXPECT_EQ(calls, 1);
}

} // namespace
