#pragma once
// An in-process TDS 7.4 server for the integration tests: accepts TDS 7.1 to
// 7.4 logins without TLS, answers SQL batches from scripts (tds_script.h) and
// records what the clients did.
//
//   using namespace orvandel::tds;
//   TdsTestServer server;                       // listening on 127.0.0.1, port server.Port()
//   server.AddAccount("sa", "secret");
//   server.SetDatabases({"master", "model", "Sales"});
//   server.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
//       if (!SqlMatches(sql, "BACKUP DATABASE [Sales] TO DISK = N'/x.bak'"))
//           return std::nullopt;                // fall back to the defaults
//       return Script{Error(3201, 1, 16, u"Cannot open backup device '/x.bak'."),
//                     Done(DoneFlags::Error)};
//   });
//   ... connect with "Server=127.0.0.1;Port=<Port()>;UID=sa;PWD=secret;TDS_Version=7.4" ...
//   EXPECT_TRUE(server.WaitForBatches(1, std::chrono::seconds(5)));
//   EXPECT_EQ(server.Batches().size(), 1u);
//   EXPECT_EQ(server.AttentionCount(), 0);
//
// Threading: the server listens on a thread of its own and serves each
// connection on another; every public call may be made from any thread. The
// batch handler runs on the connection's thread.

#include "tests/support/server_host.h"
#include "tests/support/tds_script.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvandel::tds {

// Equal once case, runs of white space, surrounding white space and a final
// ';' are ignored: drivers add CR LF, people add semicolons.
bool SqlMatches(const QString& sql, const QString& expected);

struct LoginRecord {
    int connection = 0;  // 1 for the first connection the server accepted
    QString user;
    QString password;    // de-obfuscated
    QString database;    // as the client asked; empty when it named none
    QString appName;
    QString hostName;
    QString serverName;
    QString library;     // the client's interface library, e.g. "DB-Library", "ODBC"
    QString language;
    std::uint32_t tdsVersion = 0; // as in LOGIN7, e.g. 0x74000004 for 7.4
    std::uint32_t packetSize = 0; // as the client asked
    bool accepted = false;
};

struct BatchRecord {
    int connection = 0;
    QString text; // as sent, decoded from UTF-16LE
};

class TdsTestServer {
public:
    // Starts listening; throws std::runtime_error when no socket can be bound.
    TdsTestServer();
    // Closes every connection and joins every thread.
    ~TdsTestServer();
    TdsTestServer(const TdsTestServer&) = delete;
    TdsTestServer& operator=(const TdsTestServer&) = delete;

    std::uint16_t Port() const;

    // Logins are accepted only for configured accounts; any other is refused
    // with error 18456. With no account configured every login is refused.
    void AddAccount(const QString& user, const QString& password);
    // Answers "select name from master..sysdatabases order by name" with these
    // names, in this order.
    void SetDatabases(const QStringList& names);
    // Asked first for every batch; std::nullopt falls back to the catalogue
    // query and then to the unknown-batch reply.
    using BatchHandler = std::function<std::optional<Script>(const QString& sql)>;
    void SetBatchHandler(BatchHandler handler);
    // What the server says of itself and its machine, after the handler
    // (server_host.h); a Windows 2019 Standard Edition until set.
    void SetHost(ServerHost host);
    // Reply to any other batch; Done(DoneFlags::Final) until set.
    void SetUnknownBatchReply(Script reply);
    // Offers encryption in the PRELOGIN reply and takes the TLS handshake
    // inside PRELOGIN packets, as SQL Server does, with a self-signed
    // certificate for 127.0.0.1 that no trust store holds. The connection
    // ends with the handshake: no login is read after it.
    void OfferTls();
    // Handshakes begun, and those the client finished: it took the certificate.
    int TlsHandshakesBegun() const;
    int TlsHandshakesFinished() const;
    // Name the server gives itself in LOGINACK and in messages of the login.
    void SetServerName(const QString& name);

    // How the reply to LOGIN7 goes out: after a delay, then all at once, or a
    // byte at a time; a trickle may stop for good after some bytes. The
    // server gives up waiting as soon as the client hangs up.
    struct LoginPacing {
        std::chrono::milliseconds delay{0};
        std::chrono::milliseconds perByte{0}; // 0: the reply in one write
        int stopAfterBytes = -1;              // -1: the whole reply
    };
    void SetLoginPacing(LoginPacing pacing);

    // What the clients did, in the order it happened.
    int ConnectionCount() const;
    std::vector<LoginRecord> Logins() const;
    std::vector<BatchRecord> Batches() const;
    QStringList BatchTexts() const;
    int AttentionCount() const;
    // Requests the server did not understand (RPC, transaction manager, ...),
    // as packet types; each was answered with an error.
    std::vector<std::uint8_t> UnsupportedRequests() const;

    // Logins whose reply was sent whole.
    int CompletedLoginReplies() const;

    // Block until the count reaches n or the timeout passes; true when reached.
    bool WaitForConnections(int n, std::chrono::milliseconds timeout) const;
    bool WaitForLogins(int n, std::chrono::milliseconds timeout) const;
    bool WaitForBatches(int n, std::chrono::milliseconds timeout) const;
    bool WaitForAttentions(int n, std::chrono::milliseconds timeout) const;
    bool WaitForAttention(std::chrono::milliseconds timeout) const { return WaitForAttentions(1, timeout); }
    // True once every connection so far has been closed by either side.
    bool WaitForDisconnects(std::chrono::milliseconds timeout) const;

    // Forgets every record; the configuration stays.
    void ClearRecords();

    struct Impl; // tds_test_server.cpp
private:
    std::unique_ptr<Impl> d_;
};

} // namespace orvandel::tds
