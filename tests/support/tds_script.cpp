#include "tests/support/tds_script.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace orvandel::tds {
namespace {

constexpr std::uint8_t kTokenColMetadata = 0x81;
constexpr std::uint8_t kTokenError = 0xAA;
constexpr std::uint8_t kTokenInfo = 0xAB;
constexpr std::uint8_t kTokenLoginAck = 0xAD;
constexpr std::uint8_t kTokenRow = 0xD1;
constexpr std::uint8_t kTokenEnvChange = 0xE3;
constexpr std::uint8_t kTokenDone = 0xFD;
constexpr std::uint8_t kTokenDoneProc = 0xFE;
constexpr std::uint8_t kTokenDoneInProc = 0xFF;

constexpr std::uint8_t kTypeIntN = 0x26;
constexpr std::uint8_t kTypeNVarChar = 0xE7;

bool AtLeast72(TdsVersion v) { return std::uint32_t(v) >= std::uint32_t(TdsVersion::V7_2); }

void U8(QByteArray& out, std::uint8_t v) { out.append(char(v)); }
void U16(QByteArray& out, std::uint16_t v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
void U32(QByteArray& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}
void U64(QByteArray& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}
void Utf16(QByteArray& out, const QString& s)
{
    for (QChar c : s)
        U16(out, c.unicode());
}
// B_VARCHAR: a one-byte count of UTF-16 code units.
void BVarChar(QByteArray& out, const QString& s)
{
    if (s.size() > 255)
        throw std::invalid_argument("B_VARCHAR longer than 255 characters");
    U8(out, std::uint8_t(s.size()));
    Utf16(out, s);
}
// US_VARCHAR: a two-byte count of UTF-16 code units.
void UsVarChar(QByteArray& out, const QString& s)
{
    if (s.size() > 0xFFFF)
        throw std::invalid_argument("US_VARCHAR longer than 65535 characters");
    U16(out, std::uint16_t(s.size()));
    Utf16(out, s);
}
// Tokens whose body starts with its own two-byte length.
QByteArray WithLength(std::uint8_t token, const QByteArray& body)
{
    if (body.size() > 0xFFFF)
        throw std::invalid_argument("token body longer than 65535 bytes");
    QByteArray out;
    U8(out, token);
    U16(out, std::uint16_t(body.size()));
    out.append(body);
    return out;
}

void EncodeColMetadata(QByteArray& out, const std::vector<Column>& columns, TdsVersion version)
{
    U8(out, kTokenColMetadata);
    U16(out, std::uint16_t(columns.size()));
    for (const Column& c : columns) {
        if (AtLeast72(version))
            U32(out, 0); // UserType
        else
            U16(out, 0);
        // fNullable, and usUpdateable = 2 (unknown), as a server reports for expressions.
        U16(out, std::uint16_t((c.nullable ? 0x0001 : 0x0000) | 0x0008));
        switch (c.type) {
        case Column::Type::NVarChar:
            U8(out, kTypeNVarChar);
            U16(out, std::uint16_t(c.maxChars * 2)); // maximum length in bytes
            out.append(reinterpret_cast<const char*>(kDefaultCollation), 5);
            break;
        case Column::Type::Int:
            U8(out, kTypeIntN);
            U8(out, 4); // length of a non-NULL value
            break;
        }
        BVarChar(out, c.name);
    }
}

void EncodeRow(QByteArray& out, const std::vector<Value>& values, const std::vector<Column>* columns)
{
    if (!columns)
        throw std::logic_error("Row without a preceding ColMetadata");
    if (values.size() != columns->size())
        throw std::logic_error("Row has a different number of cells than its ColMetadata");
    U8(out, kTokenRow);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        switch ((*columns)[i].type) {
        case Column::Type::NVarChar:
            if (v.IsNull()) {
                U16(out, 0xFFFF); // CHARBIN_NULL
            } else if (const std::u16string* t = v.Text()) {
                if (t->size() > (*columns)[i].maxChars)
                    throw std::logic_error("value longer than its NVARCHAR column");
                U16(out, std::uint16_t(t->size() * 2));
                for (char16_t c : *t)
                    U16(out, std::uint16_t(c));
            } else {
                throw std::logic_error("number in an NVARCHAR column");
            }
            break;
        case Column::Type::Int:
            if (v.IsNull()) {
                U8(out, 0);
            } else if (const std::int32_t* n = v.Number()) {
                U8(out, 4);
                U32(out, std::uint32_t(*n));
            } else {
                throw std::logic_error("text in an INT column");
            }
            break;
        }
    }
}

void EncodeDone(QByteArray& out, const Step& s, TdsVersion version)
{
    U8(out, s.token);
    U16(out, std::uint16_t(s.doneFlags));
    U16(out, s.curCmd);
    if (AtLeast72(version))
        U64(out, s.rowCount);
    else
        U32(out, std::uint32_t(s.rowCount));
}

void EncodeMessage(QByteArray& out, const Step& s, TdsVersion version)
{
    QByteArray body;
    U32(body, std::uint32_t(s.number));
    U8(body, s.state);
    U8(body, s.severity);
    UsVarChar(body, s.text);
    BVarChar(body, s.server);
    BVarChar(body, s.procedure);
    if (AtLeast72(version))
        U32(body, std::uint32_t(s.line));
    else
        U16(body, std::uint16_t(s.line));
    out.append(WithLength(s.token, body));
}

Step MakeDone(std::uint8_t token, DoneFlags flags, std::uint64_t rowCount, std::uint16_t curCmd)
{
    Step s;
    s.kind = Step::Kind::Done;
    s.token = token;
    s.doneFlags = flags;
    s.rowCount = rowCount;
    s.curCmd = curCmd;
    return s;
}

Step MakeMessage(std::uint8_t token, std::int32_t number, std::uint8_t state, std::uint8_t severity,
                 const QString& text, const QString& server, const QString& procedure, std::int32_t line)
{
    Step s;
    s.kind = Step::Kind::Message;
    s.token = token;
    s.number = number;
    s.state = state;
    s.severity = severity;
    s.text = text;
    s.server = server;
    s.procedure = procedure;
    s.line = line;
    return s;
}

} // namespace

Column NVarChar(const QString& name, std::uint16_t maxChars, bool nullable)
{
    if (maxChars < 1 || maxChars > 4000)
        throw std::invalid_argument("NVARCHAR(n) needs 1 <= n <= 4000");
    return Column{Column::Type::NVarChar, name, maxChars, nullable};
}

Column Int(const QString& name, bool nullable)
{
    return Column{Column::Type::Int, name, 0, nullable};
}

Step ColMetadata(std::vector<Column> columns)
{
    Step s;
    s.kind = Step::Kind::ColMetadata;
    s.token = kTokenColMetadata;
    s.columns = std::move(columns);
    return s;
}

Step Row(std::vector<Value> values)
{
    Step s;
    s.kind = Step::Kind::Row;
    s.token = kTokenRow;
    s.values = std::move(values);
    return s;
}

Step Done(DoneFlags flags, std::uint64_t rowCount, std::uint16_t curCmd)
{
    return MakeDone(kTokenDone, flags, rowCount, curCmd);
}
Step DoneInProc(DoneFlags flags, std::uint64_t rowCount, std::uint16_t curCmd)
{
    return MakeDone(kTokenDoneInProc, flags, rowCount, curCmd);
}
Step DoneProc(DoneFlags flags, std::uint64_t rowCount, std::uint16_t curCmd)
{
    return MakeDone(kTokenDoneProc, flags, rowCount, curCmd);
}

Step Error(std::int32_t number, std::uint8_t state, std::uint8_t severity, const Text& text,
           const Text& server, const Text& procedure, std::int32_t line)
{
    return MakeMessage(kTokenError, number, state, severity, text.str(), server.str(), procedure.str(), line);
}
Step Info(std::int32_t number, std::uint8_t state, std::uint8_t severity, const Text& text,
          const Text& server, const Text& procedure, std::int32_t line)
{
    return MakeMessage(kTokenInfo, number, state, severity, text.str(), server.str(), procedure.str(), line);
}

Step Raw(QByteArray bytes)
{
    Step s;
    s.kind = Step::Kind::Raw;
    s.raw = std::move(bytes);
    return s;
}

Step Pause(std::chrono::milliseconds duration)
{
    Step s;
    s.kind = Step::Kind::Pause;
    s.pause = duration;
    return s;
}

Step DropConnection()
{
    Step s;
    s.kind = Step::Kind::Drop;
    return s;
}

Step SilenceUntilAttention()
{
    Step s;
    s.kind = Step::Kind::SilenceUntilAttention;
    return s;
}

Step StallMidPacket()
{
    Step s;
    s.kind = Step::Kind::StallMidPacket;
    return s;
}

void TokenEncoder::Append(const Step& s, QByteArray& out)
{
    switch (s.kind) {
    case Step::Kind::ColMetadata:
        EncodeColMetadata(out, s.columns, version_);
        columns_ = s.columns;
        haveColumns_ = true;
        break;
    case Step::Kind::Row:
        EncodeRow(out, s.values, haveColumns_ ? &columns_ : nullptr);
        break;
    case Step::Kind::Done:
        EncodeDone(out, s, version_);
        break;
    case Step::Kind::Message:
        EncodeMessage(out, s, version_);
        break;
    case Step::Kind::Raw:
        out.append(s.raw);
        break;
    case Step::Kind::Pause:
    case Step::Kind::Drop:
    case Step::Kind::SilenceUntilAttention:
    case Step::Kind::StallMidPacket:
        break;
    }
}

QByteArray TokenBytes(const Script& steps, TdsVersion version)
{
    QByteArray out;
    TokenEncoder encoder(version);
    for (const Step& s : steps)
        encoder.Append(s, out);
    return out;
}

QByteArray LoginAckToken(TdsVersion version, const QString& programName, std::uint32_t programVersion)
{
    // TDSVersion and ProgVersion go out most significant byte first, unlike LOGIN7's.
    auto bigEndian = [](QByteArray& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            U8(out, std::uint8_t(v >> shift));
    };
    QByteArray body;
    U8(body, 1); // Interface: SQL_TSQL
    bigEndian(body, std::uint32_t(version));
    BVarChar(body, programName);
    bigEndian(body, programVersion);
    return WithLength(kTokenLoginAck, body);
}

QByteArray EnvChangeToken(std::uint8_t type, const QString& newValue, const QString& oldValue)
{
    QByteArray body;
    U8(body, type);
    BVarChar(body, newValue);
    BVarChar(body, oldValue);
    return WithLength(kTokenEnvChange, body);
}

QByteArray CollationEnvChangeToken()
{
    QByteArray body;
    U8(body, 7); // SQL collation
    U8(body, 5);
    body.append(reinterpret_cast<const char*>(kDefaultCollation), 5);
    U8(body, 0);
    return WithLength(kTokenEnvChange, body);
}

QByteArray PreloginResponse(std::uint8_t encryption)
{
    struct Option {
        std::uint8_t token;
        QByteArray data;
    };
    const Option options[] = {
        {0x00, QByteArray("\x10\x00\x03\xE8\x00\x00", 6)}, // VERSION 16.0.1000, sub-build 0
        {0x01, QByteArray(1, char(encryption))},            // ENCRYPTION
        {0x02, QByteArray("\x00", 1)},                     // INSTOPT: the instance matches
        {0x03, QByteArray()},                              // THREADID: none
        {0x04, QByteArray("\x00", 1)},                     // MARS: off
    };
    const int headerSize = int(std::size(options)) * 5 + 1;
    QByteArray header, data;
    for (const Option& o : options) {
        const int offset = headerSize + int(data.size());
        U8(header, o.token);
        U8(header, std::uint8_t(offset >> 8)); // offsets and lengths are big-endian here
        U8(header, std::uint8_t(offset & 0xFF));
        U8(header, std::uint8_t(o.data.size() >> 8));
        U8(header, std::uint8_t(o.data.size() & 0xFF));
        data.append(o.data);
    }
    U8(header, 0xFF); // TERMINATOR
    return header + data;
}

QByteArray Packetize(std::uint8_t type, const QByteArray& message, std::uint32_t packetSize,
                     bool endOfMessage)
{
    if (packetSize <= 8 || packetSize > 0xFFFF)
        throw std::invalid_argument("packet size out of range");
    const qsizetype room = qsizetype(packetSize) - 8;
    QByteArray out;
    qsizetype pos = 0;
    std::uint8_t packetId = 1;
    do {
        const qsizetype n = std::min(room, message.size() - pos);
        const bool last = pos + n == message.size();
        const std::uint16_t length = std::uint16_t(n + 8);
        U8(out, type);
        U8(out, (last && endOfMessage) ? 0x01 : 0x00); // Status: end of message
        U8(out, std::uint8_t(length >> 8));             // Length, big-endian, header included
        U8(out, std::uint8_t(length & 0xFF));
        U16(out, 0);                                    // SPID
        U8(out, packetId++);                            // PacketID, wraps at 256
        U8(out, 0);                                     // Window
        out.append(message.mid(pos, n));
        pos += n;
    } while (pos < message.size());
    return out;
}

} // namespace orvandel::tds
