// What the user typed reaches the server as typed: a password written to the
// data link file and read back; and what the driver does to a batch holding a NUL.

#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tds_test_server.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace orvandel;
using namespace orvandel::tds;
using namespace std::chrono_literals;

namespace {

class SecretsAndBytes : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // The data link as the editor saves it: the writer's init string in the file's format.
    void WriteLink(const QString& password)
    {
        ConnectionProperties p;
        p.Set(QStringLiteral("Provider"), QStringLiteral("SQLOLEDB.1"));
        p.Set(QStringLiteral("Password"), password);
        p.Set(QStringLiteral("Persist Security Info"), QStringLiteral("True"));
        p.Set(QStringLiteral("User ID"), QStringLiteral("sa"));
        p.Set(QStringLiteral("Data Source"), QStringLiteral("127.0.0.1,%1").arg(server_.Port()));
        p.Set(QStringLiteral("Connect Timeout"), QStringLiteral("5"));
        fixtures::WriteDataLinkFile(dir_.filePath(QStringLiteral("MSSQL.udl")), p.ToString());
    }

    std::unique_ptr<AdoQuery> Query(const QString& sql)
    {
        auto query = std::make_unique<AdoQuery>();
        query->SetConnectionString(QStringLiteral("FILE NAME=") + dir_.filePath(QStringLiteral("MSSQL.udl")));
        query->SqlAdd(sql);
        return query;
    }

    QTemporaryDir dir_;
    TdsTestServer server_;
};

struct PasswordCase {
    const char* name;
    QString password;
};

class Passwords : public SecretsAndBytes, public testing::WithParamInterface<PasswordCase> {};

TEST_P(Passwords, LogInAsTyped)
{
    server_.AddAccount(QStringLiteral("sa"), GetParam().password);
    server_.SetDatabases({QStringLiteral("master")});
    WriteLink(GetParam().password);
    auto query = Query(QStringLiteral("select name from master..sysdatabases order by name"));
    query->Open();
    const auto logins = server_.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].password, GetParam().password);
    EXPECT_TRUE(logins[0].accepted);
}

const PasswordCase kPasswords[] = {
    {"LeadingEquals", QStringLiteral("=Zk7q")},
    {"TrailingIdeographicSpace", QStringLiteral("pass\u3000")},
    {"LeadingNoBreakSpace", QStringLiteral("\u00A0pass")},
    {"TrailingVerticalTab", QStringLiteral("pass\v")},
    {"TrailingFormFeed", QStringLiteral("pass\f")},
    {"BlanksAround", QStringLiteral("  pass  ")},
    {"QuotesAndSemicolon", QStringLiteral("\"it's;\"")},
    {"BraceInside", QStringLiteral("a}b{c")},
};

INSTANTIATE_TEST_SUITE_P(Typed, Passwords, testing::ValuesIn(kPasswords),
                         [](const auto& info) { return std::string(info.param.name); });

// Why a database name holding U+0000 is refused before anything is sent:
// the layer gives the driver the batch's length, but FreeTDS 1.3 measures the
// query again with strlen and sends only what stands before the NUL. Should
// this start to fail, the driver carries NULs and the refusal could go.
TEST_F(SecretsAndBytes, FreeTdsEndsABatchAtANulWhateverItsLength)
{
    server_.AddAccount(QStringLiteral("sa"), QStringLiteral("pw"));
    WriteLink(QStringLiteral("pw"));
    auto query = Query(QStringLiteral("select N'a") + QChar(0) + QStringLiteral("b', N'after the NUL'"));
    query->ExecSQL();
    ASSERT_TRUE(server_.WaitForBatches(1, 5s));
    EXPECT_EQ(server_.BatchTexts().back(), QStringLiteral("select N'a"));
}

} // namespace
