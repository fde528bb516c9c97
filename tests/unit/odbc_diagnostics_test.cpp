// Diagnostics of the ODBC layer without a server: prefixes, classification,
// reading every record once, and the start-up failure of the environment.

#include "dataaccess/odbc.h"
#include "dataaccess/query.h"
#include "tests/support/qt_printers.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::odbc;
using testing::HasSubstr;

namespace {

std::string Std(const QString& s) { return s.toStdString(); }

struct PrefixCase {
    const char* name;
    QString raw;
    QString stripped;
};

const PrefixCase kPrefixCases[] = {
    {"DriverManagerDriverAndServer", "[unixODBC][FreeTDS][SQL Server]Login failed for user 'sa'.",
     "Login failed for user 'sa'."},
    {"DriverAndServer", "[FreeTDS][SQL Server]Unable to connect to data source", "Unable to connect to data source"},
    {"DriverManagerOnly", "[unixODBC][Driver Manager]Data source name not found", "Data source name not found"},
    {"ServerTextKeepsItsBrackets", "[FreeTDS][SQL Server][dbo].[t] is locked.", "[dbo].[t] is locked."},
    {"NoPrefix", "Cannot open backup device 'x'.", "Cannot open backup device 'x'."},
    {"UnclosedBracket", "[FreeTDS", "[FreeTDS"},
    {"Empty", "", ""},
    {"Unicode", "[unixODBC][FreeTDS][SQL Server]数据库 '销售' 不存在。", "数据库 '销售' 不存在。"},
};

class VendorPrefixes : public testing::TestWithParam<PrefixCase> {};

TEST_P(VendorPrefixes, AreStripped)
{
    EXPECT_EQ(StripVendorPrefixes(GetParam().raw), GetParam().stripped);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VendorPrefixes, testing::ValuesIn(kPrefixCases),
                         [](const testing::TestParamInfo<PrefixCase>& info) { return info.param.name; });

// FreeTDS's driver ranks a call's records by class, highest first, with a
// selection sort that swaps; the records come back to the server's order.
struct RankCase {
    const char* name;
    std::vector<std::pair<int, int>> sent;  // as the server sent them: (class, row)
    std::vector<std::size_t> handedBack;    // the driver's order, as places in `sent`
    bool undone;
};

const RankCase kRankCases[] = {
    // Three progress lines, then the statement's two errors.
    {"ProgressThenFailure", {{0, 1}, {0, 1}, {0, 1}, {16, 1}, {16, 1}}, {3, 4, 2, 0, 1}, true},
    {"ErrorsOnly", {{16, 1}, {16, 1}}, {0, 1}, true},
    {"InformationOnly", {{0, 1}, {10, 1}, {10, 1}}, {1, 2, 0}, true},
    // The driver's own record (row 0) comes first once ranked, last as it happened.
    {"TheDriversOwnRecordLast", {{0, 1}, {16, 1}, {0, 0}}, {2, 1, 0}, true},
    // An order the ranking cannot have made is left as it is.
    {"NotTheDriversRanking", {{0, 1}, {16, 1}}, {0, 1}, false},
};

class DriverRanking : public testing::TestWithParam<RankCase> {};

TEST_P(DriverRanking, IsUndoneToTheServersOrder)
{
    const RankCase& c = GetParam();
    std::vector<DiagRecord> records;
    std::vector<DriverRank> ranks;
    for (const std::size_t from : c.handedBack) {
        DiagRecord r;
        r.message = QStringLiteral("sent %1").arg(from);
        r.state = c.sent[from].first;
        records.push_back(r);
        ranks.push_back({c.sent[from].second, c.sent[from].first, 0, QStringLiteral("01000")});
    }
    const std::vector<DiagRecord> asHanded = records;
    EXPECT_EQ(UndoDriverRanking(records, ranks), c.undone);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].message, c.undone ? QStringLiteral("sent %1").arg(i) : asHanded[i].message) << i;
}

INSTANTIATE_TEST_SUITE_P(Calls, DriverRanking, testing::ValuesIn(kRankCases),
                         [](const testing::TestParamInfo<RankCase>& info) { return info.param.name; });

struct KindCase {
    const char* name;
    const char* state;
    int severity;
    bool informational;
};

const KindCase kKindCases[] = {
    {"PrintWithoutSeverity", "01000", 0, true},
    {"ErrorWithoutSeverity", "42000", 0, false},
    {"TimeOut", "HYT00", 0, false},
    {"ServerSaysTen", "42000", 10, true},
    {"ServerSaysEleven", "01000", 11, false},
    {"ServerSaysSixteen", "42000", 16, false},
};

class Classification : public testing::TestWithParam<KindCase> {};

TEST_P(Classification, BySeverityElseByState)
{
    DiagRecord r;
    r.sqlState = QString::fromLatin1(GetParam().state);
    r.severity = GetParam().severity;
    EXPECT_EQ(IsInformational(r), GetParam().informational);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Classification, testing::ValuesIn(kKindCases),
                         [](const testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// A driver that only answers diagnostics, from a list the test sets.
struct FakeRecord {
    QString state;
    SQLINTEGER native;
    QString text;
    std::optional<SQLINTEGER> severity;
    SQLUSMALLINT line = 0; // 0: the driver does not say
};
std::vector<FakeRecord> g_records;

SQLRETURN SQL_API FakeGetDiagRecW(SQLSMALLINT, SQLHANDLE, SQLSMALLINT number, SQLWCHAR* state, SQLINTEGER* native,
                                  SQLWCHAR* text, SQLSMALLINT capacity, SQLSMALLINT* length)
{
    if (number < 1 || static_cast<std::size_t>(number) > g_records.size())
        return SQL_NO_DATA;
    const FakeRecord& r = g_records[static_cast<std::size_t>(number) - 1];
    for (int i = 0; i < 5; ++i)
        state[i] = r.state.at(i).unicode();
    state[5] = 0;
    *native = r.native;
    *length = static_cast<SQLSMALLINT>(r.text.size());
    const qsizetype n = std::min<qsizetype>(r.text.size(), capacity - 1);
    for (qsizetype i = 0; i < n; ++i)
        text[i] = r.text.at(i).unicode();
    text[n] = 0;
    return n < r.text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SQL_API FakeGetDiagFieldW(SQLSMALLINT, SQLHANDLE, SQLSMALLINT number, SQLSMALLINT field, SQLPOINTER value,
                                    SQLSMALLINT, SQLSMALLINT*)
{
    if (number < 1 || static_cast<std::size_t>(number) > g_records.size())
        return SQL_ERROR;
    const FakeRecord& r = g_records[static_cast<std::size_t>(number) - 1];
    if (field == kDiagSsSeverity && r.severity) {
        *static_cast<SQLINTEGER*>(value) = *r.severity;
        return SQL_SUCCESS;
    }
    if (field == kDiagSsLine && r.line) {
        *static_cast<SQLUSMALLINT*>(value) = r.line;
        return SQL_SUCCESS;
    }
    return SQL_ERROR;
}

class DiagnosticRecords : public testing::Test {
protected:
    DiagnosticRecords()
    {
        api_.GetDiagRecW = &FakeGetDiagRecW;
        api_.GetDiagFieldW = &FakeGetDiagFieldW;
    }
    void TearDown() override { g_records.clear(); }

    Api api_;
    SQLHANDLE handle_ = reinterpret_cast<SQLHANDLE>(0x1);
};

TEST_F(DiagnosticRecords, InOrderWithoutPrefixes)
{
    g_records = {
        {"01000", 5701, "[unixODBC][FreeTDS][SQL Server]Changed database context to 'master'.", std::nullopt},
        {"42000", 3201, "[unixODBC][FreeTDS][SQL Server]Cannot open backup device 'x'.", std::nullopt},
        {"42000", 3013, "[unixODBC][FreeTDS][SQL Server]BACKUP DATABASE is terminating abnormally.", std::nullopt},
    };
    const std::vector<DiagRecord> records = ReadDiagnostics(api_, SQL_HANDLE_STMT, handle_);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, QStringLiteral("Changed database context to 'master'."));
    EXPECT_EQ(records[0].nativeError, 5701);
    EXPECT_EQ(records[1].nativeError, 3201);
    EXPECT_EQ(records[1].sqlState, QStringLiteral("42000"));
    EXPECT_EQ(records[2].message, QStringLiteral("BACKUP DATABASE is terminating abnormally."));
    EXPECT_EQ(records[2].severity, 0) << "FreeTDS gives no severity";
}

struct RepeatCase {
    const char* name;
    std::vector<FakeRecord> records;
    QStringList kept;
};

const FakeRecord kA{"42000", 3201, "[FreeTDS][SQL Server]A", std::nullopt, 3};
const FakeRecord kB{"42000", 3013, "[FreeTDS][SQL Server]B", std::nullopt, 3};
const FakeRecord kBOnLine9{"42000", 3013, "[FreeTDS][SQL Server]B", std::nullopt, 9};

const RepeatCase kRepeatCases[] = {
    {"BackToBackIsKeptOnce", {kA, kA, kA, kB}, {"A", "B"}},
    // Two BACKUP statements failing alike: both reports are the batch's output.
    {"SameErrorOfTwoStatements", {kA, kB, kA, kB}, {"A", "B", "A", "B"}},
    {"SameTextOnAnotherLine", {kB, kBOnLine9}, {"B", "B"}},
};

class Repetitions : public DiagnosticRecords, public testing::WithParamInterface<RepeatCase> {};

TEST_P(Repetitions, OnlyBackToBackCopiesGo)
{
    g_records = GetParam().records;
    QStringList kept;
    for (const DiagRecord& r : ReadDiagnostics(api_, SQL_HANDLE_STMT, handle_))
        kept << r.message;
    EXPECT_EQ(kept, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Repetitions, testing::ValuesIn(kRepeatCases),
                         [](const testing::TestParamInfo<RepeatCase>& info) { return info.param.name; });

TEST_F(DiagnosticRecords, LongMessagesArriveWhole)
{
    const QString text = QString(3000, QLatin1Char('x')) + QStringLiteral("end");
    g_records = {{"42000", 50000, text, 16}};
    const std::vector<DiagRecord> records = ReadDiagnostics(api_, SQL_HANDLE_STMT, handle_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, text);
    EXPECT_EQ(records[0].severity, 16);
}

TEST_F(DiagnosticRecords, CheckerSortsErrorsFromMessagesAndKeepsBoth)
{
    Diagnostics diag(api_);
    g_records = {{"01000", 0, "progress", std::nullopt}, {"42000", 3201, "failed", std::nullopt}};
    EXPECT_EQ(diag.Check(SQL_ERROR, SQL_HANDLE_STMT, handle_), SQL_ERROR);
    g_records = {{"01000", 3211, "10 percent processed.", std::nullopt}};
    EXPECT_EQ(diag.Check(SQL_SUCCESS_WITH_INFO, SQL_HANDLE_STMT, handle_), SQL_SUCCESS_WITH_INFO);
    g_records = {{"42000", 1, "not read: the call succeeded", std::nullopt}};
    diag.Check(SQL_SUCCESS, SQL_HANDLE_STMT, handle_);

    ASSERT_EQ(diag.errors().size(), 1u);
    EXPECT_EQ(diag.errors()[0].message, QStringLiteral("failed"));
    ASSERT_EQ(diag.messages().size(), 2u);
    EXPECT_EQ(diag.messages()[0].message, QStringLiteral("progress"));
    EXPECT_EQ(diag.messages()[1].message, QStringLiteral("10 percent processed."));
}

TEST_F(DiagnosticRecords, FailedCallWithOnlyWarningStatesIsAnError)
{
    // FreeTDS's own "Unexpected EOF from the server" comes as 01000 on SQL_ERROR.
    Diagnostics diag(api_);
    g_records = {{"01000", 20017, "[FreeTDS][SQL Server]Unexpected EOF from the server", std::nullopt}};
    diag.Check(SQL_ERROR, SQL_HANDLE_STMT, handle_);
    ASSERT_EQ(diag.errors().size(), 1u);
    EXPECT_EQ(diag.errors()[0].nativeError, 20017);
    EXPECT_TRUE(diag.messages().empty());
}

TEST_F(DiagnosticRecords, ProgressReadWithALibraryFailureStaysProgress)
{
    // A backup's progress, then the drop, all in one failed call.
    Diagnostics diag(api_);
    g_records = {{"01000", 3211, "[FreeTDS][SQL Server]10 percent processed.", std::nullopt},
                 {"01000", 3211, "[FreeTDS][SQL Server]20 percent processed.", std::nullopt},
                 {"01000", 20017, "[FreeTDS][SQL Server]Unexpected EOF from the server", std::nullopt}};
    diag.Check(SQL_ERROR, SQL_HANDLE_STMT, handle_);
    ASSERT_EQ(diag.errors().size(), 1u);
    EXPECT_EQ(diag.errors()[0].nativeError, 20017);
    ASSERT_EQ(diag.messages().size(), 2u);
    EXPECT_EQ(diag.messages()[0].message, QStringLiteral("10 percent processed."));
    EXPECT_EQ(diag.messages()[1].message, QStringLiteral("20 percent processed."));
}

TEST_F(DiagnosticRecords, RequireRaisesTheErrorsJoinedByLineBreaks)
{
    Diagnostics diag(api_);
    g_records = {{"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'sa'.", std::nullopt},
                 {"08001", 0, "[FreeTDS][SQL Server]Unable to connect to data source", std::nullopt}};
    try {
        diag.Require(SQL_ERROR, SQL_HANDLE_DBC, handle_, "SQLDriverConnectW");
        ADD_FAILURE() << "no error";
    } catch (const DataAccessError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Login failed for user 'sa'.\nUnable to connect to data source"));
        ASSERT_EQ(e.records().size(), 2u);
        EXPECT_EQ(e.records()[0].nativeError, 18456);
    }
    g_records.clear();
    try {
        diag.Require(SQL_INVALID_HANDLE, SQL_HANDLE_DBC, handle_, "SQLDriverConnectW");
        ADD_FAILURE() << "no error";
    } catch (const DataAccessError& e) {
        EXPECT_THAT(Std(e.message()), HasSubstr("SQLDriverConnectW"));
    }
}

// --- the environment -----------------------------------------------------------

const QString kCreationError = QStringLiteral(
    "Error creating object.  Please verify that the Microsoft Data Access Components 2.1 (or later) have been "
    "properly installed");

TEST(Environment, MissingDriverIsTheStartUpError)
{
    const QString missing = QStringLiteral("/nonexistent/libtdsodbc.so");
    try {
        EnvironmentFactoryFor(missing)();
        ADD_FAILURE() << "created";
    } catch (const DataAccessError& e) {
        EXPECT_EQ(e.message(), kCreationError);
        ASSERT_EQ(e.records().size(), 1u);
        EXPECT_THAT(Std(e.records()[0].message), HasSubstr(Std(missing)));
        EXPECT_THAT(Std(e.records()[0].message), HasSubstr("No such file"));
    }
}

TEST(Environment, LibraryWithoutEntryPointsIsTheStartUpError)
{
    try {
        EnvironmentFactoryFor(QStringLiteral("libz.so.1"))();
        ADD_FAILURE() << "created";
    } catch (const DataAccessError& e) {
        EXPECT_EQ(e.message(), kCreationError);
        ASSERT_EQ(e.records().size(), 1u);
        EXPECT_THAT(Std(e.records()[0].message), HasSubstr("SQLAllocHandle"));
    }
}

TEST(Environment, ComponentRaisesWhatItsFactoryRaised)
{
    EXPECT_THROW(AdoQuery(EnvironmentFactoryFor(QStringLiteral("/nonexistent/libtdsodbc.so")), nullptr),
                 DataAccessError);
}

TEST(Environment, TheInstalledDriverGivesAnEnvironment)
{
    EXPECT_NE(DefaultEnvironmentFactory()(), nullptr);
}

// Which of the FreeTDS client libraries (and their TLS and Kerberos
// libraries with them) this process has mapped.
QStringList LoadedClientLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly))
        return found;
    const QByteArray text = maps.readAll();
    for (const char* name : {"libtdsodbc", "libsybdb"})
        if (text.contains(name))
            found << QString::fromLatin1(name);
    return found;
}

TEST(Environment, StartUpLoadsNoClientLibrary)
{
    // Start-up makes the component as the window does; the libraries come
    // with the first connection that needs one.
    if (!LoadedClientLibraries().isEmpty())
        GTEST_SKIP() << "an earlier test of this process loaded " << LoadedClientLibraries().join(' ').toStdString();
    AdoQuery query(DefaultEnvironmentFactory(), nullptr);
    query.SqlAdd(QStringLiteral("select 1"));
    EXPECT_TRUE(LoadedClientLibraries().isEmpty()) << LoadedClientLibraries().join(' ').toStdString();
    EXPECT_THROW(query.ExecSQL(), DataAccessError) << "no connection string: nothing to connect to";
    EXPECT_TRUE(LoadedClientLibraries().isEmpty()) << LoadedClientLibraries().join(' ').toStdString();
}

} // namespace
