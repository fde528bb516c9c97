#include "tests/support/tds_test_server.h"

#include "tests/support/cli_listing.h"

#include <QDebug>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>


#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvandel::tds {

namespace {

constexpr std::uint8_t kPacketSqlBatch = 0x01;
constexpr std::uint8_t kPacketReply = 0x04;
constexpr std::uint8_t kPacketAttention = 0x06;
constexpr std::uint8_t kPacketLogin7 = 0x10;
constexpr std::uint8_t kPacketPrelogin = 0x12;

constexpr std::uint8_t kStatusEom = 0x01;
constexpr std::uint32_t kLoginPacketSize = 4096;
constexpr qsizetype kMaxMessage = 64 * 1024 * 1024;

const QString kCatalogueQuery = QStringLiteral("select name from master..sysdatabases order by name");

std::uint16_t Le16(const QByteArray& b, qsizetype at)
{
    return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}
std::uint32_t Le32(const QByteArray& b, qsizetype at)
{
    return std::uint32_t(Le16(b, at)) | (std::uint32_t(Le16(b, at + 2)) << 16);
}

QString Utf16Le(const QByteArray& b, qsizetype at, qsizetype chars)
{
    QString s;
    s.reserve(chars);
    for (qsizetype i = 0; i < chars; ++i)
        s.append(QChar(Le16(b, at + 2 * i)));
    return s;
}

// LOGIN7 obfuscates each password byte: nibbles swapped, then XOR 0xA5.
QString Deobfuscate(const QByteArray& b, qsizetype at, qsizetype chars)
{
    QByteArray plain = b.mid(at, chars * 2);
    for (char& c : plain) {
        const auto x = std::uint8_t(std::uint8_t(c) ^ 0xA5);
        c = char(std::uint8_t((x << 4) | (x >> 4)));
    }
    return Utf16Le(plain, 0, chars);
}

TdsVersion AnswerVersion(std::uint32_t asked)
{
    if (asked >= std::uint32_t(TdsVersion::V7_4))
        return TdsVersion::V7_4;
    if (asked >= std::uint32_t(TdsVersion::V7_3B))
        return TdsVersion::V7_3B;
    if (asked >= std::uint32_t(TdsVersion::V7_3A))
        return TdsVersion::V7_3A;
    if (asked >= std::uint32_t(TdsVersion::V7_2))
        return TdsVersion::V7_2;
    return TdsVersion::V7_1;
}

struct Message {
    std::uint8_t type = 0;
    QByteArray payload;
};

} // namespace

bool SqlMatches(const QString& sql, const QString& expected)
{
    auto normal = [](const QString& s) {
        QString n = s.simplified();
        while (n.endsWith(u';'))
            n = n.chopped(1).trimmed();
        return n;
    };
    return normal(sql).compare(normal(expected), Qt::CaseInsensitive) == 0;
}

struct TdsTestServer::Impl {
    struct Connection {
        int id = 0;
        int fd = -1;
        bool finished = false;
        std::thread thread;
    };

    int listenFd = -1;
    int wake[2] = {-1, -1}; // written once at shutdown; stays readable for every poll
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::list<Connection> connections;
    int nextId = 1;
    int open = 0;

    std::map<QString, QString> accounts;
    QStringList databases;
    BatchHandler handler;
    ServerHost host;
    Script unknownReply{Done(DoneFlags::Final)};
    QString serverName = QStringLiteral("TESTSRV");
    TdsTestServer::LoginPacing loginPacing;
    int completedLoginReplies = 0;
    std::shared_ptr<SSL_CTX> tls; // OfferTls: the server's context, its certificate and key
    int tlsBegun = 0;
    int tlsFinished = 0;

    int connectionCount = 0;
    std::vector<LoginRecord> logins;
    std::vector<BatchRecord> batches;
    int attentions = 0;
    std::vector<std::uint8_t> unsupported;

    void Accept();
    void Serve(Connection* c);
    void ReapFinished(); // with mutex held

    template <class F> void Record(F&& f)
    {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }
    template <class P> bool WaitFor(std::chrono::milliseconds timeout, P&& done) const
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, std::forward<P>(done));
    }
};

namespace {

// One client connection, on its own thread.
class Session {
public:
    Session(TdsTestServer::Impl& server, int fd, int id) : srv_(server), fd_(fd), id_(id) {}
    void Run();

private:
    enum class Ready { Data, Timeout, Stop };
    enum class Outcome { Completed, Attention, Closed };

    Ready WaitReadable(int timeoutMs);
    bool ReadExact(char* p, std::size_t n);
    std::optional<Message> ReadMessage();
    bool SendAll(const QByteArray& bytes);

    // The reply being written: full packets go out as soon as they fill.
    void BeginReply() { pending_.clear(), packetId_ = 1; }
    bool SendPending(bool endOfMessage);
    // The 8-byte header of a reply packet of this length (header included).
    void AppendReplyHeader(QByteArray& out, bool endOfMessage, std::uint16_t length);
    bool SendReply(std::uint8_t type, const QByteArray& message);
    // Waits, or sends the bytes one by one, as paced; false when the client
    // hung up or the server stops.
    bool Wait(std::chrono::milliseconds duration);
    bool SendPaced(const QByteArray& bytes, const TdsTestServer::LoginPacing& pacing);
    Outcome StallUntilHangUp();

    void HandshakeThenHangUp(SSL_CTX* context);
    bool HandleLogin(const Message& m);
    Outcome RunScript(Script script);
    Outcome WaitForAttention(int timeoutMs);
    Script ChooseReply(const QString& sql);
    void RecordAttention();

    TdsTestServer::Impl& srv_;
    int fd_;
    int id_;
    TdsVersion version_ = TdsVersion::V7_4;
    std::uint32_t packetSize_ = kLoginPacketSize;
    QByteArray pending_;
    std::uint8_t packetId_ = 1;
};

Session::Ready Session::WaitReadable(int timeoutMs)
{
    pollfd fds[2] = {{fd_, POLLIN, 0}, {srv_.wake[0], POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            return Ready::Stop;
        if (n == 0)
            return Ready::Timeout;
        return Ready::Data; // also on POLLHUP/POLLERR: the read reports it
    }
}

bool Session::ReadExact(char* p, std::size_t n)
{
    while (n > 0) {
        if (WaitReadable(-1) != Ready::Data)
            return false;
        const ssize_t got = ::recv(fd_, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= std::size_t(got);
    }
    return true;
}

std::optional<Message> Session::ReadMessage()
{
    Message m;
    for (bool first = true;; first = false) {
        unsigned char header[8];
        if (!ReadExact(reinterpret_cast<char*>(header), 8))
            return std::nullopt;
        const std::size_t length = (std::size_t(header[2]) << 8) | header[3];
        if (length < 8)
            return std::nullopt;
        if (first)
            m.type = header[0];
        else if (header[0] != m.type)
            return std::nullopt;
        const qsizetype at = m.payload.size();
        if (at + qsizetype(length) > kMaxMessage)
            return std::nullopt;
        m.payload.resize(at + qsizetype(length - 8));
        if (!ReadExact(m.payload.data() + at, length - 8))
            return std::nullopt;
        if (header[1] & kStatusEom)
            return m;
    }
}

bool Session::SendAll(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    std::size_t n = std::size_t(bytes.size());
    while (n > 0) {
        const ssize_t sent = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= std::size_t(sent);
    }
    return true;
}

void Session::AppendReplyHeader(QByteArray& out, bool endOfMessage, std::uint16_t length)
{
    const auto spid = std::uint16_t(50 + id_);
    out.append(char(kPacketReply));
    out.append(char(endOfMessage ? kStatusEom : 0));
    out.append(char(length >> 8));
    out.append(char(length & 0xFF));
    out.append(char(spid >> 8));
    out.append(char(spid & 0xFF));
    out.append(char(packetId_++));
    out.append('\0');
}

bool Session::SendPending(bool endOfMessage)
{
    const qsizetype room = qsizetype(packetSize_) - 8;
    QByteArray out;
    qsizetype pos = 0;
    // Without the end of the message only full packets leave, except when a
    // pause needs the client to see what came before it.
    while (pos < pending_.size() || (endOfMessage && out.isEmpty())) {
        const qsizetype n = std::min(room, pending_.size() - pos);
        const bool last = pos + n == pending_.size();
        AppendReplyHeader(out, last && endOfMessage, std::uint16_t(n + 8));
        out.append(pending_.mid(pos, n));
        pos += n;
    }
    pending_.clear();
    return SendAll(out);
}

bool Session::SendReply(std::uint8_t type, const QByteArray& message)
{
    return SendAll(Packetize(type, message, packetSize_));
}

bool Session::Wait(std::chrono::milliseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        switch (WaitReadable(int(left.count()))) {
        case Ready::Stop:
            return false;
        case Ready::Timeout:
            return true;
        case Ready::Data: {
            // A client says nothing while it waits for the login's answer,
            // apart from hanging up.
            char byte;
            const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK);
            if (got <= 0)
                return false;
            // Something unexpected: leave it for the next read, and wait on
            // without watching the socket.
            std::this_thread::sleep_for(left);
            return true;
        }
        }
    }
}

bool Session::SendPaced(const QByteArray& bytes, const TdsTestServer::LoginPacing& pacing)
{
    if (!Wait(pacing.delay))
        return false;
    if (pacing.perByte.count() <= 0 && pacing.stopAfterBytes < 0)
        return SendAll(bytes);
    const qsizetype count = pacing.stopAfterBytes < 0 ? bytes.size() : std::min<qsizetype>(pacing.stopAfterBytes, bytes.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (!SendAll(bytes.mid(i, 1)) || !Wait(pacing.perByte))
            return false;
    }
    if (count < bytes.size()) {
        // Never finished: silent until the client hangs up.
        while (Wait(std::chrono::milliseconds(1000))) {
        }
        return false;
    }
    return true;
}

Session::Outcome Session::StallUntilHangUp()
{
    // The packet announces room for more than the reply holds so far.
    const qsizetype room = qsizetype(packetSize_) - 8;
    const QByteArray body = pending_.left(std::max<qsizetype>(0, room - 16));
    QByteArray out;
    AppendReplyHeader(out, false, std::uint16_t(body.size() + 8 + 16));
    out.append(body);
    pending_.clear();
    if (!SendAll(out))
        return Outcome::Closed;
    // Attentions are counted but cannot be answered in the middle of a packet.
    while (std::optional<Message> m = ReadMessage()) {
        if (m->type == kPacketAttention)
            RecordAttention();
    }
    return Outcome::Closed;
}

void Session::RecordAttention()
{
    srv_.Record([&] { ++srv_.attentions; });
}

bool Session::HandleLogin(const Message& m)
{
    const QByteArray& b = m.payload;
    if (b.size() < 86)
        return false;
    LoginRecord login;
    login.connection = id_;
    login.tdsVersion = Le32(b, 4);
    login.packetSize = Le32(b, 8);
    auto field = [&](qsizetype at) {
        const qsizetype offset = Le16(b, at), chars = Le16(b, at + 2);
        if (offset + chars * 2 > b.size())
            throw std::runtime_error("LOGIN7 field outside the record");
        return std::pair{offset, chars};
    };
    auto text = [&](qsizetype at) {
        const auto [offset, chars] = field(at);
        return Utf16Le(b, offset, chars);
    };
    login.hostName = text(36);
    login.user = text(40);
    {
        const auto [offset, chars] = field(44);
        login.password = Deobfuscate(b, offset, chars);
    }
    login.appName = text(48);
    login.serverName = text(52);
    login.library = text(60);
    login.language = text(64);
    login.database = text(68);

    QString serverName;
    bool accepted = false;
    {
        std::lock_guard lock(srv_.mutex);
        serverName = srv_.serverName;
        const auto it = srv_.accounts.find(login.user);
        accepted = it != srv_.accounts.end() && it->second == login.password &&
                   login.tdsVersion >= 0x71000000;
    }
    login.accepted = accepted;
    version_ = AnswerVersion(login.tdsVersion);
    srv_.Record([&] { srv_.logins.push_back(login); });

    Script reply;
    if (!accepted) {
        reply = {Error(18456, 1, 14, QStringLiteral("Login failed for user '%1'.").arg(login.user),
                       serverName, {}, 1),
                 Done(DoneFlags::Error)};
        SendReply(kPacketReply, TokenBytes(reply, version_));
        return false;
    }

    const QString database = login.database.isEmpty() ? QStringLiteral("master") : login.database;
    std::uint32_t size = login.packetSize == 0 ? kLoginPacketSize : login.packetSize;
    size = std::clamp<std::uint32_t>(size, 512, 32767);

    // The order a real server uses; clients apply the ENVCHANGEs as they come.
    QByteArray tokens;
    tokens += EnvChangeToken(1, database, QStringLiteral("master"));
    tokens += TokenBytes({Info(5701, 2, 0, QStringLiteral("Changed database context to '%1'.").arg(database),
                               serverName, {}, 1)},
                         version_);
    tokens += EnvChangeToken(2, QStringLiteral("us_english"), {});
    tokens += TokenBytes({Info(5703, 1, 0, QStringLiteral("Changed language setting to us_english."),
                               serverName, {}, 1)},
                         version_);
    tokens += CollationEnvChangeToken();
    tokens += LoginAckToken(version_);
    tokens += EnvChangeToken(4, QString::number(size), QString::number(kLoginPacketSize));
    tokens += TokenBytes({Done(DoneFlags::Final, 0, 0)}, version_);
    TdsTestServer::LoginPacing pacing;
    {
        std::lock_guard lock(srv_.mutex);
        pacing = srv_.loginPacing;
    }
    if (!SendPaced(Packetize(kPacketReply, tokens, packetSize_), pacing))
        return false;
    srv_.Record([&] { ++srv_.completedLoginReplies; });
    packetSize_ = size;
    return true;
}

Script Session::ChooseReply(const QString& sql)
{
    TdsTestServer::BatchHandler handler;
    QStringList databases;
    Script unknown;
    ServerHost host;
    QString serverName;
    {
        std::lock_guard lock(srv_.mutex);
        handler = srv_.handler;
        databases = srv_.databases;
        unknown = srv_.unknownReply;
        host = srv_.host;
        serverName = srv_.serverName;
    }
    if (handler) {
        try {
            if (std::optional<Script> s = handler(sql))
                return std::move(*s);
        } catch (const std::exception& e) {
            return {Error(50000, 1, 16, QStringLiteral("Test batch handler threw: %1").arg(QString::fromUtf8(e.what()))),
                    Done(DoneFlags::Error)};
        }
    }
    if (std::optional<Script> s = AnswerHost(host, serverName, sql))
        return std::move(*s);
    if (IsCliListing(sql))
        return CliListingReply(PlainListingRows(databases), QStringLiteral("SQL_Latin1_General_CP1_CI_AS"),
                               ListingBranch::Dynamic);
    if (SqlMatches(sql, kCatalogueQuery)) {
        Script s{ColMetadata({NVarChar(QStringLiteral("name"), 128, false)})};
        for (const QString& name : databases)
            s.push_back(Row({name}));
        s.push_back(Done(DoneFlags::Count, std::uint64_t(databases.size())));
        return s;
    }
    return unknown;
}

Session::Outcome Session::WaitForAttention(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            left = int(std::max<std::int64_t>(0, rest.count()));
        }
        switch (WaitReadable(left)) {
        case Ready::Stop:
            return Outcome::Closed;
        case Ready::Timeout:
            return Outcome::Completed;
        case Ready::Data: {
            const std::optional<Message> m = ReadMessage();
            // A client sends nothing but an attention while a reply is open.
            if (!m || m->type != kPacketAttention)
                return Outcome::Closed;
            RecordAttention();
            return Outcome::Attention;
        }
        }
    }
}

Session::Outcome Session::RunScript(Script script)
{
    auto isToken = [](const Step& s) {
        return s.kind == Step::Kind::ColMetadata || s.kind == Step::Kind::Row ||
               s.kind == Step::Kind::Done || s.kind == Step::Kind::Message || s.kind == Step::Kind::Raw;
    };
    const Step* lastToken = nullptr;
    for (const Step& s : script)
        if (isToken(s))
            lastToken = &s;
    if (!lastToken || (lastToken->kind != Step::Kind::Done && lastToken->kind != Step::Kind::Raw))
        script.push_back(Done(DoneFlags::Final));
    Step* lastDone = nullptr;
    for (Step& s : script) {
        if (s.kind != Step::Kind::Done)
            continue;
        if (lastDone)
            lastDone->doneFlags = lastDone->doneFlags | DoneFlags::More;
        lastDone = &s;
    }

    // A script mistake becomes a server error the test's client reports.
    try {
        TokenBytes(script, version_);
    } catch (const std::exception& e) {
        script = {Error(50000, 1, 16, QStringLiteral("Invalid test script: %1").arg(QString::fromUtf8(e.what()))),
                  Done(DoneFlags::Error)};
    }

    BeginReply();
    TokenEncoder encoder(version_);
    auto attention = [&] {
        // What is held back ends on a token's end, while the packets already
        // sent may end inside one: the acknowledgement follows it in the
        // same message, and the client skips to it.
        encoder.Append(Done(DoneFlags::Attention, 0, 0), pending_);
        return SendPending(true) ? Outcome::Attention : Outcome::Closed;
    };
    for (const Step& s : script) {
        switch (s.kind) {
        case Step::Kind::Pause:
        case Step::Kind::SilenceUntilAttention: {
            if (!SendPending(false))
                return Outcome::Closed;
            const int timeout = s.kind == Step::Kind::Pause ? int(s.pause.count()) : -1;
            const Outcome o = WaitForAttention(timeout);
            if (o == Outcome::Attention)
                return attention();
            if (o == Outcome::Closed)
                return o;
            break;
        }
        case Step::Kind::Drop:
            SendPending(false);
            return Outcome::Closed;
        case Step::Kind::StallMidPacket:
            return StallUntilHangUp();
        default:
            encoder.Append(s, pending_);
            if (WaitReadable(0) != Ready::Timeout) {
                const Outcome o = WaitForAttention(0);
                if (o == Outcome::Attention)
                    return attention();
                if (o == Outcome::Closed)
                    return o;
            }
            if (pending_.size() >= qsizetype(packetSize_) - 8) {
                // Keep the tail back so that the message's last packet is never empty.
                const qsizetype full = ((pending_.size() - 1) / (qsizetype(packetSize_) - 8)) *
                                       (qsizetype(packetSize_) - 8);
                QByteArray tail = pending_.mid(full);
                pending_.truncate(full);
                if (!SendPending(false))
                    return Outcome::Closed;
                pending_ = std::move(tail);
            }
            break;
        }
    }
    return SendPending(true) ? Outcome::Completed : Outcome::Closed;
}

// The client's TLS records come in PRELOGIN packets until the handshake is
// done, and the server's go back the same way.
void Session::HandshakeThenHangUp(SSL_CTX* context)
{
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_accept_state(ssl.get());
    srv_.Record([&] { ++srv_.tlsBegun; });
    while (std::optional<Message> m = ReadMessage()) {
        if (m->type != kPacketPrelogin)
            return;
        BIO_write(in, m->payload.constData(), int(m->payload.size()));
        const int done = SSL_do_handshake(ssl.get());
        QByteArray reply(int(BIO_ctrl_pending(out)), Qt::Uninitialized);
        if (!reply.isEmpty()) {
            BIO_read(out, reply.data(), int(reply.size()));
            if (!SendReply(kPacketPrelogin, reply))
                return;
        }
        if (done == 1) {
            srv_.Record([&] { ++srv_.tlsFinished; });
            return;
        }
        if (SSL_get_error(ssl.get(), done) != SSL_ERROR_WANT_READ)
            return; // the client refused the certificate, or gave up
    }
}

void Session::Run()
{
    std::optional<Message> m = ReadMessage();
    if (m && m->type == kPacketPrelogin) {
        std::shared_ptr<SSL_CTX> tls;
        {
            std::lock_guard lock(srv_.mutex);
            tls = srv_.tls;
        }
        if (!SendReply(kPacketReply, PreloginResponse(tls ? kEncryptOn : kEncryptNotSupported)))
            return;
        if (tls) {
            HandshakeThenHangUp(tls.get());
            return;
        }
        m = ReadMessage();
    }
    if (!m || m->type != kPacketLogin7 || !HandleLogin(*m))
        return;

    while ((m = ReadMessage())) {
        switch (m->type) {
        case kPacketSqlBatch: {
            qsizetype at = 0;
            if (std::uint32_t(version_) >= std::uint32_t(TdsVersion::V7_2)) {
                if (m->payload.size() < 4)
                    return;
                at = qsizetype(Le32(m->payload, 0)); // ALL_HEADERS: its total length comes first
                if (at < 4 || at > m->payload.size())
                    return;
            }
            const QString sql = Utf16Le(m->payload, at, (m->payload.size() - at) / 2);
            srv_.Record([&] { srv_.batches.push_back({id_, sql}); });
            if (RunScript(ChooseReply(sql)) == Outcome::Closed)
                return;
            break;
        }
        case kPacketAttention:
            // The reply was complete before the attention arrived; the client still waits for its DONE.
            RecordAttention();
            BeginReply();
            TokenEncoder(version_).Append(Done(DoneFlags::Attention, 0, 0), pending_);
            if (!SendPending(true))
                return;
            break;
        default: {
            const std::uint8_t type = m->type;
            srv_.Record([&] { srv_.unsupported.push_back(type); });
            const Script reply{Error(50000, 1, 16,
                                     QStringLiteral("The test server does not answer requests of packet type %1.").arg(type)),
                               Done(DoneFlags::Error)};
            if (!SendReply(kPacketReply, TokenBytes(reply, version_)))
                return;
            break;
        }
        }
    }
}

} // namespace

void TdsTestServer::Impl::ReapFinished()
{
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->finished) {
            it->thread.join();
            ::close(it->fd);
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void TdsTestServer::Impl::Serve(Connection* c)
{
    try {
        Session(*this, c->fd, c->id).Run();
    } catch (const std::exception& e) {
        qWarning("TDS test server: connection %d: %s", c->id, e.what());
    }
    // The descriptor stays open until the thread is joined, so that no other
    // socket can take its number while the destructor still may shut it down.
    ::shutdown(c->fd, SHUT_RDWR);
    {
        std::lock_guard lock(mutex);
        c->finished = true;
        --open;
    }
    changed.notify_all();
}

void TdsTestServer::Impl::Accept()
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard lock(mutex);
            ReapFinished();
            if (stopping) {
                ::close(fd);
                return;
            }
            Connection& c = connections.emplace_back();
            c.id = nextId++;
            c.fd = fd;
            ++open;
            ++connectionCount;
            c.thread = std::thread(&Impl::Serve, this, &c);
        }
        changed.notify_all();
    }
}

TdsTestServer::TdsTestServer() : d_(std::make_unique<Impl>())
{
    if (::pipe2(d_->wake, O_CLOEXEC) != 0)
        throw std::runtime_error("TDS test server: pipe failed");
    d_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (d_->listenFd < 0 || ::bind(d_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(d_->listenFd, 16) != 0 ||
        ::getsockname(d_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const std::string why = std::strerror(errno);
        if (d_->listenFd >= 0)
            ::close(d_->listenFd);
        ::close(d_->wake[0]);
        ::close(d_->wake[1]);
        throw std::runtime_error("TDS test server: cannot listen on 127.0.0.1: " + why);
    }
    d_->port = ntohs(addr.sin_port);
    d_->acceptor = std::thread(&Impl::Accept, d_.get());
}

TdsTestServer::~TdsTestServer()
{
    {
        std::lock_guard lock(d_->mutex);
        d_->stopping = true;
    }
    const char byte = 1;
    while (::write(d_->wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    d_->acceptor.join();
    {
        // Unblocks a connection thread stuck in send() to a client that stopped reading.
        std::lock_guard lock(d_->mutex);
        for (Impl::Connection& c : d_->connections)
            ::shutdown(c.fd, SHUT_RDWR);
    }
    for (Impl::Connection& c : d_->connections) {
        c.thread.join();
        ::close(c.fd);
    }
    ::close(d_->listenFd);
    ::close(d_->wake[0]);
    ::close(d_->wake[1]);
}

std::uint16_t TdsTestServer::Port() const { return d_->port; }

void TdsTestServer::AddAccount(const QString& user, const QString& password)
{
    std::lock_guard lock(d_->mutex);
    d_->accounts[user] = password;
}

void TdsTestServer::SetDatabases(const QStringList& names)
{
    std::lock_guard lock(d_->mutex);
    d_->databases = names;
}

void TdsTestServer::SetBatchHandler(BatchHandler handler)
{
    std::lock_guard lock(d_->mutex);
    d_->handler = std::move(handler);
}

void TdsTestServer::SetUnknownBatchReply(Script reply)
{
    std::lock_guard lock(d_->mutex);
    d_->unknownReply = std::move(reply);
}

namespace {

// A key and a self-signed certificate made afresh, for 127.0.0.1 by name and
// by address, so that only its trust can fail a client's check.
std::shared_ptr<SSL_CTX> SelfSignedContext()
{
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert)
        throw std::runtime_error("cannot make a key and certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX v3{};
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("cannot sign the certificate");
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context || SSL_CTX_use_certificate(context.get(), cert.get()) != 1
        || SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1
        // SQL Server speaks TLS 1.3 only with TDS 8.0; inside a TDS 7 pre-login, 1.2 at most.
        || SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION) != 1)
        throw std::runtime_error("cannot make the TLS context");
    return context;
}

} // namespace

void TdsTestServer::OfferTls()
{
    std::shared_ptr<SSL_CTX> context = SelfSignedContext();
    std::lock_guard lock(d_->mutex);
    d_->tls = std::move(context);
}

int TdsTestServer::TlsHandshakesBegun() const
{
    std::lock_guard lock(d_->mutex);
    return d_->tlsBegun;
}

int TdsTestServer::TlsHandshakesFinished() const
{
    std::lock_guard lock(d_->mutex);
    return d_->tlsFinished;
}

void TdsTestServer::SetHost(ServerHost host)
{
    std::lock_guard lock(d_->mutex);
    d_->host = std::move(host);
}

void TdsTestServer::SetServerName(const QString& name)
{
    std::lock_guard lock(d_->mutex);
    d_->serverName = name;
}

void TdsTestServer::SetLoginPacing(LoginPacing pacing)
{
    std::lock_guard lock(d_->mutex);
    d_->loginPacing = pacing;
}

int TdsTestServer::CompletedLoginReplies() const
{
    std::lock_guard lock(d_->mutex);
    return d_->completedLoginReplies;
}

int TdsTestServer::ConnectionCount() const
{
    std::lock_guard lock(d_->mutex);
    return d_->connectionCount;
}

std::vector<LoginRecord> TdsTestServer::Logins() const
{
    std::lock_guard lock(d_->mutex);
    return d_->logins;
}

std::vector<BatchRecord> TdsTestServer::Batches() const
{
    std::lock_guard lock(d_->mutex);
    return d_->batches;
}

QStringList TdsTestServer::BatchTexts() const
{
    std::lock_guard lock(d_->mutex);
    QStringList texts;
    for (const BatchRecord& b : d_->batches)
        texts << b.text;
    return texts;
}

int TdsTestServer::AttentionCount() const
{
    std::lock_guard lock(d_->mutex);
    return d_->attentions;
}

std::vector<std::uint8_t> TdsTestServer::UnsupportedRequests() const
{
    std::lock_guard lock(d_->mutex);
    return d_->unsupported;
}

bool TdsTestServer::WaitForConnections(int n, std::chrono::milliseconds timeout) const
{
    return d_->WaitFor(timeout, [&] { return d_->connectionCount >= n; });
}

bool TdsTestServer::WaitForLogins(int n, std::chrono::milliseconds timeout) const
{
    return d_->WaitFor(timeout, [&] { return int(d_->logins.size()) >= n; });
}

bool TdsTestServer::WaitForBatches(int n, std::chrono::milliseconds timeout) const
{
    return d_->WaitFor(timeout, [&] { return int(d_->batches.size()) >= n; });
}

bool TdsTestServer::WaitForAttentions(int n, std::chrono::milliseconds timeout) const
{
    return d_->WaitFor(timeout, [&] { return d_->attentions >= n; });
}

bool TdsTestServer::WaitForDisconnects(std::chrono::milliseconds timeout) const
{
    return d_->WaitFor(timeout, [&] { return d_->open == 0; });
}

void TdsTestServer::ClearRecords()
{
    std::lock_guard lock(d_->mutex);
    d_->connectionCount = 0;
    d_->logins.clear();
    d_->batches.clear();
    d_->attentions = 0;
    d_->completedLoginReplies = 0;
    d_->unsupported.clear();
}

} // namespace orvandel::tds
