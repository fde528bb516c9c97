// The test server's encoder against the bytes of the protocol document
// (MS-TDS): its login response example and the token layouts it defines. The
// clients' view is tested in integration/tds_server.cpp; these pin the bytes
// so that an encoder change shows where it went wrong.

#include "tests/support/tds_test_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace orvandel::tds;

namespace {

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex)); // skips the spaces
}
std::string Spaced(const QByteArray& bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

// MS-TDS example 4.4, "Login Response": one packet of a TDS 7.2 server.
TEST(TdsLoginResponse, MatchesTheProtocolDocumentsExample)
{
    const QByteArray expected = Hex(
        "04 01 01 61 00 00 01 00"                                     // reply packet, end of message, 353 bytes, id 1
        "E3 1B 00 01 06 6D 00 61 00 73 00 74 00 65 00 72 00"          // ENVCHANGE database: master
        "06 6D 00 61 00 73 00 74 00 65 00 72 00"                      //   old value: master
        "AB 58 00 45 16 00 00 02 00 25 00"                            // INFO 5701, state 2, class 0, 37 characters
        "43 00 68 00 61 00 6E 00 67 00 65 00 64 00 20 00 64 00 61 00 74 00 61 00 62 00 61 00 73 00 65 00"
        "20 00 63 00 6F 00 6E 00 74 00 65 00 78 00 74 00 20 00 74 00 6F 00 20 00 27 00 6D 00 61 00 73 00"
        "74 00 65 00 72 00 27 00 2E 00"
        "00 00 00 00 00 00"                                           //   no server, no procedure, line 0
        "E3 08 00 07 05 09 04 D0 00 34 00"                            // ENVCHANGE collation
        "E3 17 00 02 0A 75 00 73 00 5F 00 65 00 6E 00 67 00 6C 00 69 00 73 00 68 00 00" // language
        "E3 13 00 04 04 34 00 30 00 39 00 36 00 04 34 00 30 00 39 00 36 00"             // packet size
        "AB 5C 00 47 16 00 00 01 00 27 00"                            // INFO 5703, state 1, class 0, 39 characters
        "43 00 68 00 61 00 6E 00 67 00 65 00 64 00 20 00 6C 00 61 00 6E 00 67 00 75 00 61 00 67 00 65 00"
        "20 00 73 00 65 00 74 00 74 00 69 00 6E 00 67 00 20 00 74 00 6F 00 20 00 75 00 73 00 5F 00 65 00"
        "6E 00 67 00 6C 00 69 00 73 00 68 00 2E 00"
        "00 00 00 00 00 00"
        "AD 36 00 01 72 09 00 02 16"                                  // LOGINACK: T-SQL, TDS 7.2, 22 characters
        "4D 00 69 00 63 00 72 00 6F 00 73 00 6F 00 66 00 74 00 20 00 53 00 51 00 4C 00 20 00 53 00 65 00"
        "72 00 76 00 65 00 72 00 00 00 00 00"
        "00 00 00 00"                                                 //   program version 0.0.0
        "FD 00 00 00 00 00 00 00 00 00 00 00 00");                    // DONE, final

    const TdsVersion v = TdsVersion::V7_2;
    const QString noName;
    QByteArray tokens;
    tokens += EnvChangeToken(1, QStringLiteral("master"), QStringLiteral("master"));
    tokens += TokenBytes({Info(5701, 2, 0, QStringLiteral("Changed database context to 'master'."), noName, noName, 0)}, v);
    tokens += CollationEnvChangeToken();
    tokens += EnvChangeToken(2, QStringLiteral("us_english"), QString());
    tokens += EnvChangeToken(4, QStringLiteral("4096"), QStringLiteral("4096"));
    tokens += TokenBytes({Info(5703, 1, 0, QStringLiteral("Changed language setting to us_english."), noName, noName, 0)}, v);
    tokens += LoginAckToken(v, QStringLiteral("Microsoft SQL Server") + QChar(0) + QChar(0), 0);
    tokens += TokenBytes({Done(DoneFlags::Final, 0, 0)}, v);

    EXPECT_EQ(Spaced(Packetize(0x04, tokens, 4096)), Spaced(expected));
}

struct TokenCase {
    const char* name;
    Script script;
    TdsVersion version;
    const char* bytes;
};

const TokenCase kTokenCases[] = {
    // MS-TDS example 4.7 ends its SELECT with this DONE.
    {"done_count_of_a_select", {Done(DoneFlags::Count, 1)}, TdsVersion::V7_4,
     "FD 10 00 C1 00 01 00 00 00 00 00 00 00"},
    {"done_acknowledging_an_attention", {Done(DoneFlags::Attention, 0, 0)}, TdsVersion::V7_4,
     "FD 20 00 00 00 00 00 00 00 00 00 00 00"},
    // Before 7.2 the row count is four bytes.
    {"done_in_proc_of_tds_7_1", {DoneInProc(DoneFlags::More | DoneFlags::Count, 5)}, TdsVersion::V7_1,
     "FF 11 00 C1 00 05 00 00 00"},
    {"done_proc_with_error", {DoneProc(DoneFlags::Error)}, TdsVersion::V7_3B,
     "FE 02 00 E0 00 00 00 00 00 00 00 00 00"},
    {"error_with_server_procedure_and_line",
     {Error(3201, 1, 16, QStringLiteral("No"), QStringLiteral("S"), QStringLiteral("P"), 7)}, TdsVersion::V7_4,
     "AA 16 00"          // ERROR, 22 bytes
     "81 0C 00 00 01 10" // number 3201, state 1, class 16
     "02 00 4E 00 6F 00" // US_VARCHAR text
     "01 53 00 01 50 00" // B_VARCHAR server, procedure
     "07 00 00 00"},     // line, four bytes since 7.2
    {"info_of_tds_7_1", {Info(3211, 1, 10, QStringLiteral("No"), QStringLiteral("S"), QString(), 7)},
     TdsVersion::V7_1,
     "AB 12 00 8B 0C 00 00 01 0A 02 00 4E 00 6F 00 01 53 00 00"
     "07 00"}, // line, two bytes before 7.2
    {"nvarchar_column_with_collation_and_its_row",
     {ColMetadata({NVarChar(QStringLiteral("name"), 128, false)}), Row({u"ab"})}, TdsVersion::V7_4,
     "81 01 00"                 // COLMETADATA, one column
     "00 00 00 00"              // UserType, four bytes since 7.2
     "08 00"                    // flags: not nullable, updateability unknown
     "E7 00 01"                 // NVARCHAR, at most 256 bytes
     "09 04 D0 00 34"           // collation
     "04 6E 00 61 00 6D 00 65 00" // name
     "D1 04 00 61 00 62 00"},   // ROW: 4 bytes of UTF-16LE
    {"nvarchar_column_of_tds_7_1", {ColMetadata({NVarChar(QStringLiteral("n"), 1)})}, TdsVersion::V7_1,
     "81 01 00 00 00 09 00 E7 02 00 09 04 D0 00 34 01 6E 00"}, // UserType two bytes
    {"int_and_nvarchar_with_nulls",
     {ColMetadata({Int(QStringLiteral("id")), NVarChar(QStringLiteral("n"), 10)}), Row({Null, Null}),
      Row({-2, u"x"})},
     TdsVersion::V7_4,
     "81 02 00"
     "00 00 00 00 09 00 26 04 02 69 00 64 00"            // INTN(4), nullable
     "00 00 00 00 09 00 E7 14 00 09 04 D0 00 34 01 6E 00" // NVARCHAR(10), nullable
     "D1 00 FF FF"                                       // NULL as length 0, NULL as 0xFFFF
     "D1 04 FE FF FF FF 02 00 78 00"},
    {"control_steps_add_no_bytes", {Pause(5), SilenceUntilAttention(), DropConnection(), Done()},
     TdsVersion::V7_4, "FD 00 00 C1 00 00 00 00 00 00 00 00 00"},
};

class TdsTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(TdsTokens, EncodeAsTheProtocolDocumentLaysThemOut)
{
    const TokenCase& c = GetParam();
    EXPECT_EQ(Spaced(TokenBytes(c.script, c.version)), Spaced(Hex(c.bytes)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TdsTokens, testing::ValuesIn(kTokenCases),
                         [](const testing::TestParamInfo<TokenCase>& i) { return std::string(i.param.name); });

struct BadScript {
    const char* name;
    Script script;
};

const BadScript kBadScripts[] = {
    {"row_without_columns", {Row({u"x"})}},
    {"row_with_too_few_cells", {ColMetadata({Int(QStringLiteral("a")), Int(QStringLiteral("b"))}), Row({1})}},
    {"text_in_an_int_column", {ColMetadata({Int(QStringLiteral("a"))}), Row({u"1"})}},
    {"number_in_an_nvarchar_column", {ColMetadata({NVarChar(QStringLiteral("a"), 4)}), Row({1})}},
    {"text_longer_than_its_column", {ColMetadata({NVarChar(QStringLiteral("a"), 2)}), Row({u"abc"})}},
};

class TdsBadScripts : public testing::TestWithParam<BadScript> {};

// The server turns these into an error for the client instead of sending broken rows.
TEST_P(TdsBadScripts, AreRefusedByTheEncoder)
{
    EXPECT_THROW(TokenBytes(GetParam().script), std::logic_error);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TdsBadScripts, testing::ValuesIn(kBadScripts),
                         [](const testing::TestParamInfo<BadScript>& i) { return std::string(i.param.name); });

TEST(TdsPrelogin, AnswersVersionNoEncryptionAndNoMars)
{
    EXPECT_EQ(Spaced(PreloginResponse()),
              Spaced(Hex("00 00 1A 00 06" // VERSION at 26, 6 bytes; offsets and lengths big-endian
                         "01 00 20 00 01" // ENCRYPTION
                         "02 00 21 00 01" // INSTOPT
                         "03 00 22 00 00" // THREADID, empty
                         "04 00 22 00 01" // MARS
                         "FF"             // TERMINATOR
                         "10 00 03 E8 00 00" // 16.0.1000, sub-build 0
                         "02"             // ENCRYPT_NOT_SUP
                         "00"             // the instance matches
                         "00")));         // MARS off
}

TEST(TdsPackets, SplitAMessageWithTheEndBitOnTheLastOnly)
{
    const QByteArray message = Hex("01 02 03 04 05 06 07 08 09 0A");
    EXPECT_EQ(Spaced(Packetize(0x04, message, 12)),
              Spaced(Hex("04 00 00 0C 00 00 01 00 01 02 03 04"
                         "04 00 00 0C 00 00 02 00 05 06 07 08"
                         "04 01 00 0A 00 00 03 00 09 0A")));
    EXPECT_EQ(Spaced(Packetize(0x04, message, 18, false)),
              Spaced(Hex("04 00 00 12 00 00 01 00 01 02 03 04 05 06 07 08 09 0A")));
    // An empty message still needs its one packet to end it.
    EXPECT_EQ(Spaced(Packetize(0x04, {}, 4096)), Spaced(Hex("04 01 00 08 00 00 01 00")));
}

struct SqlCase {
    const char* name;
    const char* sql;
    bool matches;
};

const SqlCase kSqlCases[] = {
    {"as_written", "select name from master..sysdatabases order by name", true},
    {"with_the_drivers_crlf", "select name from master..sysdatabases order by name\r\n", true},
    {"upper_case_with_semicolon", "SELECT name FROM master..sysdatabases ORDER BY name;", true},
    {"over_several_lines", "select name\r\n  from master..sysdatabases\r\n order by name\r\n", true},
    {"another_order", "select name from master..sysdatabases order by dbid", false},
    {"joined_words", "select name from master..sysdatabasesorder by name", false},
};

class TdsSqlMatches : public testing::TestWithParam<SqlCase> {};

TEST_P(TdsSqlMatches, IgnoresCaseSpacingAndAFinalSemicolon)
{
    EXPECT_EQ(SqlMatches(QString::fromLatin1(GetParam().sql),
                         QStringLiteral("select name from master..sysdatabases order by name")),
              GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Texts, TdsSqlMatches, testing::ValuesIn(kSqlCases),
                         [](const testing::TestParamInfo<SqlCase>& i) { return std::string(i.param.name); });

} // namespace
