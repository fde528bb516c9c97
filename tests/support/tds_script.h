#pragma once
// The replies of the TDS test server, as data: a script is a list of steps,
// each either a token of the reply stream or a control step (pause, drop the
// connection, wait for the client's attention).
//
//   Script reply = {
//       ColMetadata({NVarChar("name", 128)}),
//       Row({u"master"}),
//       Row({u"model"}),
//       Done(DoneFlags::Count, 2),
//   };
//   Script failure = {
//       Info(3211, /*state*/ 1, /*class*/ 10, u"Processed 320 pages for database 'x'."),
//       Error(3201, /*state*/ 1, /*class*/ 16, u"Cannot open backup device 'x'.", u"TESTSRV", u"", 1),
//       Done(DoneFlags::Error),
//   };
//
// Write scripts without DoneFlags::More: the server sets it on every DONE,
// DONEPROC and DONEINPROC of a reply but its last, as the client expects, and
// appends a final Done() when a reply ends without one. TokenBytes() encodes
// the tokens exactly as written.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace orvandel::tds {

// Protocol versions as the client writes them in LOGIN7.
enum class TdsVersion : std::uint32_t {
    V7_1 = 0x71000001,
    V7_2 = 0x72090002,
    V7_3A = 0x730A0003,
    V7_3B = 0x730B0003,
    V7_4 = 0x74000004,
};

enum class DoneFlags : std::uint16_t {
    Final = 0x0000,
    More = 0x0001,
    Error = 0x0002,
    InTransaction = 0x0004,
    Count = 0x0010,
    Attention = 0x0020,
    ServerError = 0x0100,
};
constexpr DoneFlags operator|(DoneFlags a, DoneFlags b)
{
    return DoneFlags(std::uint16_t(a) | std::uint16_t(b));
}
constexpr bool HasFlag(DoneFlags set, DoneFlags flag)
{
    return (std::uint16_t(set) & std::uint16_t(flag)) != 0;
}

// Server collation of every character column and of the login's ENVCHANGE:
// SQL_Latin1_General_CP1_CI_AS.
inline constexpr std::uint8_t kDefaultCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

struct Column {
    enum class Type { NVarChar, Int };
    Type type = Type::NVarChar;
    QString name;
    std::uint16_t maxChars = 0; // NVarChar only: n of NVARCHAR(n), 1..4000
    bool nullable = true;
};
// NVARCHAR(maxChars) with the default collation.
Column NVarChar(const QString& name, std::uint16_t maxChars, bool nullable = true);
// INT, sent as INTN(4) so that it may be NULL.
Column Int(const QString& name, bool nullable = true);

struct NullValue {};
inline constexpr NullValue Null{};

// One cell: text for NVARCHAR columns, a number for INT columns, or Null.
class Value {
public:
    Value(NullValue) {}
    Value(const char16_t* text) : v_(std::u16string(text)) {}
    Value(std::u16string text) : v_(std::move(text)) {}
    Value(const QString& text) : v_(text.toStdU16String()) {}
    Value(std::int32_t number) : v_(number) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
    const std::u16string* Text() const { return std::get_if<std::u16string>(&v_); }
    const std::int32_t* Number() const { return std::get_if<std::int32_t>(&v_); }

private:
    std::variant<std::monostate, std::u16string, std::int32_t> v_;
};

struct Step {
    enum class Kind {
        ColMetadata,
        Row,
        Done,        // DONE, DONEPROC or DONEINPROC (see token)
        Message,     // ERROR or INFO (see token)
        Raw,         // bytes sent as they are
        Pause,       // sends what the reply holds so far, then waits (an attention ends the wait)
        Drop,        // sends what the reply holds so far, then closes the connection
        SilenceUntilAttention, // sends what the reply holds so far, then waits for an attention
        StallMidPacket, // sends what the reply holds in a packet that announces more bytes than it
                        // carries, then says nothing more, attention or not, until the client hangs up
    };
    Kind kind = Kind::Raw;
    std::uint8_t token = 0;      // token byte of Done and Message steps
    std::vector<Column> columns; // ColMetadata
    std::vector<Value> values;   // Row
    DoneFlags doneFlags = DoneFlags::Final;
    std::uint16_t curCmd = 0;    // Done: the command the DONE closes (0xC1 SELECT, 0xC3 INSERT, ...)
    std::uint64_t rowCount = 0;  // Done
    std::int32_t number = 0;     // Message
    std::uint8_t state = 0;      // Message
    std::uint8_t severity = 0;   // Message: the class
    QString text, server, procedure; // Message
    std::int32_t line = 0;       // Message
    QByteArray raw;              // Raw
    std::chrono::milliseconds pause{0}; // Pause
};
using Script = std::vector<Step>;

Step ColMetadata(std::vector<Column> columns);
// One cell per column of the last ColMetadata, in its order.
Step Row(std::vector<Value> values);

// Message text from a QString or a literal, u"..." included.
class Text {
public:
    Text() = default;
    Text(const QString& s) : s_(s) {}
    Text(const char* utf8) : s_(QString::fromUtf8(utf8)) {}
    Text(const char16_t* utf16) : s_(QString::fromUtf16(utf16)) {}
    const QString& str() const { return s_; }

private:
    QString s_;
};

// DONE: the end of a statement of the batch.
Step Done(DoneFlags flags = DoneFlags::Final, std::uint64_t rowCount = 0,
          std::uint16_t curCmd = 0xC1);
// DONEINPROC: the end of a statement inside a stored procedure.
Step DoneInProc(DoneFlags flags = DoneFlags::Final, std::uint64_t rowCount = 0,
                std::uint16_t curCmd = 0xC1);
// DONEPROC: the end of a stored procedure.
Step DoneProc(DoneFlags flags = DoneFlags::Final, std::uint64_t rowCount = 0,
              std::uint16_t curCmd = 0xE0);

// ERROR token; the client treats class 11 and above as an error.
Step Error(std::int32_t number, std::uint8_t state, std::uint8_t severity, const Text& text,
           const Text& server = u"TESTSRV", const Text& procedure = {}, std::int32_t line = 1);
// INFO token: progress and other messages of class 10 and below.
Step Info(std::int32_t number, std::uint8_t state, std::uint8_t severity, const Text& text,
          const Text& server = u"TESTSRV", const Text& procedure = {}, std::int32_t line = 1);

Step Raw(QByteArray bytes);

Step Pause(std::chrono::milliseconds duration);
inline Step Pause(int milliseconds) { return Pause(std::chrono::milliseconds(milliseconds)); }
Step DropConnection();
Step SilenceUntilAttention();
// A server stuck in the middle of a packet: the client's attention cannot be
// answered, because the packet under way has to end first.
Step StallMidPacket();

// Encodes a script step by step, as the server sends it; rows take their
// layout from the last ColMetadata. Throws std::logic_error on a row that does
// not fit its columns.
class TokenEncoder {
public:
    explicit TokenEncoder(TdsVersion version) : version_(version) {}
    // Control steps append nothing.
    void Append(const Step& step, QByteArray& out);

private:
    TdsVersion version_;
    std::vector<Column> columns_;
    bool haveColumns_ = false;
};

// Token stream of the token steps of a script, exactly as written (no DONE
// fix-up); control steps are skipped. The version decides the widths that
// changed with 7.2 (DONE row count, message line number).
QByteArray TokenBytes(const Script& steps, TdsVersion version = TdsVersion::V7_4);

// Tokens of the login reply, written by the server after a LOGIN7.
// The program name is what a real server calls itself there; the version is
// major, minor and build, one byte, one byte, two bytes (16.0.1000 by default).
QByteArray LoginAckToken(TdsVersion version,
                         const QString& programName = QStringLiteral("Microsoft SQL Server"),
                         std::uint32_t programVersion = 0x100003E8);
// ENVCHANGE of a string value: 1 database, 2 language, 4 packet size.
QByteArray EnvChangeToken(std::uint8_t type, const QString& newValue, const QString& oldValue);
// ENVCHANGE 7: the collation, old value empty.
QByteArray CollationEnvChangeToken();

// PRELOGIN's ENCRYPTION values (MS-TDS 2.2.6.5).
inline constexpr std::uint8_t kEncryptOn = 0x01;
inline constexpr std::uint8_t kEncryptNotSupported = 0x02;
// Body of the server's PRELOGIN answer: version 16.0, the encryption given
// (none by default), no MARS.
QByteArray PreloginResponse(std::uint8_t encryption = kEncryptNotSupported);

// Packet framing: splits a message into packets of at most packetSize bytes;
// only the last carries the end-of-message bit unless endOfMessage is false.
QByteArray Packetize(std::uint8_t type, const QByteArray& message, std::uint32_t packetSize,
                     bool endOfMessage = true);

} // namespace orvandel::tds
