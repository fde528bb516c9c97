#include "dataaccess/dblib_ending.h"
#include "dataaccess/dblib_state.h"
#include "dataaccess/tls_config.h"

#include <QFile>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <set>

namespace orvandel {

namespace {

using dblib::Clock;

// The TDS packet size the login asks for. A listing of 32,767 names is 4 MB;
// twice the default 4,096 halves the reads and costs a fifth less CPU. 8,000
// is what SqlClient and JDBC ask for: below the 16,383 that encrypted
// connections allow and the 8,060 above which the server allocates differently.
constexpr long kPacketSize = 8000;
// How often the login watcher looks at the cancel flag and the clock.
constexpr auto kLoginWatchTick = std::chrono::milliseconds(50);

// Logins are made one at a time in the process, so that the watcher can tell
// the login's socket from every other.
std::mutex g_loginMutex;

std::set<ino_t> SocketInodes()
{
    std::set<ino_t> inodes;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return inodes;
    const int own = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == own)
            continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
            inodes.insert(st.st_ino);
    }
    closedir(dir);
    return inodes;
}

std::vector<sockaddr_storage> Addresses(const QByteArray& host)
{
    std::vector<sockaddr_storage> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.constData(), nullptr, &hints, &list) != 0)
        return out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof s));
        out.push_back(s);
    }
    freeaddrinfo(list);
    return out;
}

// The server's name, looked up before the login on a thread of its own.
// FreeTDS looks it up inside dbopen, where neither the deadline nor a cancel
// reaches, and glibc's look-up cannot be interrupted: a name server that does
// not answer would hold the login for its own tries, several seconds each.
// Once the name is known, FreeTDS's own look-up of it is answered as quickly
// in the usual case. A look-up given up on ends on its thread, which shares
// nothing with the caller but the result it no longer waits for.
struct NameLookup {
    enum class Result { Done, TimedOut, Cancelled } result = Result::Done;
    std::vector<sockaddr_storage> addresses; // empty for a name not found: FreeTDS says so itself
};

NameLookup LookUpName(const QString& host, std::optional<Clock::time_point> deadline, const std::atomic<bool>& cancel)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<sockaddr_storage> addresses;
    };
    const auto shared = std::make_shared<Shared>();
    std::thread([shared, name = host.toUtf8()] {
        std::vector<sockaddr_storage> found = Addresses(name);
        {
            const std::lock_guard lock(shared->mutex);
            shared->addresses = std::move(found);
            shared->finished = true;
        }
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    while (!shared->finished) {
        if (cancel.load())
            return {NameLookup::Result::Cancelled, {}};
        if (deadline && Clock::now() >= *deadline)
            return {NameLookup::Result::TimedOut, {}};
        shared->done.wait_for(lock, kLoginWatchTick);
    }
    return {NameLookup::Result::Done, std::move(shared->addresses)};
}

// Watches one login: at its deadline, or when the cancel flag is set, shuts
// down the TCP sockets to the target that appeared since the login began.
// FreeTDS then sees the connection end and dbopen fails.
class LoginWatch {
public:
    enum class Cause { None, Cancelled, TimedOut };

    // peers: the host's addresses as looked up before the login.
    LoginWatch(const OdbcTarget& target, std::vector<sockaddr_storage> peers, std::optional<Clock::time_point> deadline,
               const std::atomic<bool>& cancel)
        : peers_(std::move(peers)), port_(target.port), deadline_(deadline), cancel_(cancel), before_(SocketInodes())
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~LoginWatch()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Cause cause() const
    {
        std::lock_guard lock(mutex_);
        return cause_;
    }

private:
    void Run()
    {
        const std::vector<sockaddr_storage>& peers = peers_;
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (cause_ == Cause::None) {
                if (cancel_.load())
                    cause_ = Cause::Cancelled;
                else if (deadline_ && Clock::now() >= *deadline_)
                    cause_ = Cause::TimedOut;
            }
            // Again at every tick: the socket may not exist yet at the deadline.
            if (cause_ != Cause::None) {
                ShutDownLoginSockets(peers);
                ShutDownInstanceLookups();
            }
            wake_.wait_for(lock, kLoginWatchTick);
        }
    }

    bool IsPeer(const sockaddr_storage& peer, const std::vector<sockaddr_storage>& peers) const
    {
        int port = 0;
        const void* address = nullptr;
        std::size_t length = 0;
        in_addr mapped{};
        if (peer.ss_family == AF_INET) {
            const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
            port = ntohs(in.sin_port);
            address = &in.sin_addr;
            length = sizeof in.sin_addr;
        } else if (peer.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
            port = ntohs(in6.sin6_port);
            if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
                std::memcpy(&mapped, in6.sin6_addr.s6_addr + 12, sizeof mapped);
                address = &mapped;
                length = sizeof mapped;
            } else {
                address = &in6.sin6_addr;
                length = sizeof in6.sin6_addr;
            }
        } else {
            return false;
        }
        // An instance's port comes from the browser service: any port will do then.
        if (port_ != 0 && port != port_)
            return false;
        if (peers.empty())
            return port_ != 0;
        for (const sockaddr_storage& p : peers) {
            if (p.ss_family == AF_INET && length == sizeof(in_addr)
                && std::memcmp(&reinterpret_cast<const sockaddr_in&>(p).sin_addr, address, length) == 0)
                return true;
            if (p.ss_family == AF_INET6 && length == sizeof(in6_addr)
                && std::memcmp(&reinterpret_cast<const sockaddr_in6&>(p).sin6_addr, address, length) == 0)
                return true;
        }
        return false;
    }

    // Calls each(fd, type) for every socket of the process made since the
    // watch began (the login's), of type SOCK_STREAM or SOCK_DGRAM.
    template <typename Each>
    void ForEachNewSocket(Each each) const
    {
        DIR* dir = opendir("/proc/self/fd");
        if (!dir)
            return;
        const int own = dirfd(dir);
        while (const dirent* e = readdir(dir)) {
            char* end = nullptr;
            const long n = std::strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end != '\0' || n == own)
                continue;
            const int fd = static_cast<int>(n);
            struct stat st {};
            if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || before_.count(st.st_ino))
                continue;
            int type = 0;
            socklen_t typeLength = sizeof type;
            if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0)
                each(fd, type);
        }
        closedir(dir);
    }

    void ShutDownLoginSockets(const std::vector<sockaddr_storage>& peers) const
    {
        ForEachNewSocket([&](int fd, int type) {
            if (type != SOCK_STREAM)
                return;
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            // A socket still connecting has no peer yet: FreeTDS's own connect time-out bounds that step.
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 && IsPeer(peer, peers))
                ::shutdown(fd, SHUT_RDWR);
        });
    }

    // FreeTDS asks the browser service for an instance's port over UDP, 16
    // times a second apart, and no handler of ours runs meanwhile. Its socket
    // is never connected (a reply may come from another address); a shutdown
    // wakes its wait, and the next request fails. Connected datagram sockets,
    // as the name resolver's, are left alone.
    void ShutDownInstanceLookups() const
    {
        if (port_ != 0)
            return;
        ForEachNewSocket([](int fd, int type) {
            sockaddr_storage local{};
            socklen_t localLength = sizeof local;
            if (type != SOCK_DGRAM || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
                || (local.ss_family != AF_INET && local.ss_family != AF_INET6))
                return;
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 && errno == ENOTCONN)
                ::shutdown(fd, SHUT_RDWR);
        });
    }

    const std::vector<sockaddr_storage> peers_;
    const int port_;
    const std::optional<Clock::time_point> deadline_;
    const std::atomic<bool>& cancel_;
    const std::set<ino_t> before_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    Cause cause_ = Cause::None;
    std::thread thread_;
};

} // namespace

thread_local DblibConnection::State* dblib::t_login = nullptr;

DblibConnection::DblibConnection(const OdbcTarget& target, const std::atomic<bool>& cancel)
    : s_(std::make_unique<State>())
{
    const bool throughSection = NeedsSection(target);
    QString server = target.port != 0 ? QStringLiteral("%1:%2").arg(target.host).arg(target.port)
                                      : QStringLiteral("%1\\%2").arg(target.host, target.instance);
    const dblib::Sybdb& api = dblib::Library();
    s_->api = &api;

    LOGINREC* login = api.login();
    if (!login)
        throw DataAccessError(QStringLiteral("%1 cannot allocate a login").arg(QLatin1String(kSybdbLibrary)));
    struct LoginFree {
        const dblib::Sybdb& api;
        LOGINREC* login;
        ~LoginFree() { api.loginfree(login); }
    } freeLogin{api, login};
    const auto set = [&](int which, const QString& value) {
        if (!value.isEmpty())
            api.setlname(login, value.toUtf8().constData(), which);
    };
    api.setlversion(login, DBVERSION_74);
    api.setllong(login, kPacketSize, DBSETPACKET);
    // Texts, names and messages cross the library as UTF-8; the server sees UTF-16.
    api.setlname(login, "UTF-8", DBSETCHARSET);
    if (target.integratedSecurity) {
        // FreeTDS logs in with the caller's Kerberos ticket (GSSAPI) here.
        api.setlbool(login, TRUE, DBSETNETWORKAUTH);
    } else {
        set(DBSETUSER, target.user);
        set(DBSETPWD, target.password);
    }
    set(DBSETDBNAME, target.database);
    set(DBSETAPP, target.applicationName);

    std::optional<Clock::time_point> deadline;
    if (target.loginTimeoutSeconds > 0)
        deadline = Clock::now() + std::chrono::seconds(target.loginTimeoutSeconds);

    s_->loggingIn = true;
    s_->cancel = &cancel;
    LoginWatch::Cause cause = LoginWatch::Cause::None;
    NameLookup lookup = LookUpName(target.host, deadline, cancel);
    if (lookup.result == NameLookup::Result::Cancelled)
        cause = LoginWatch::Cause::Cancelled;
    else if (lookup.result == NameLookup::Result::TimedOut)
        cause = LoginWatch::Cause::TimedOut;
    if (cause == LoginWatch::Cause::None) {
        std::lock_guard serial(g_loginMutex);
        // A certificate to be checked is checked by FreeTDS only through a
        // freetds.conf section, written afresh here for this login; where
        // none can be had, SectionFor throws and nothing is sent. The file
        // is process-wide in db-lib and read first, before FREETDSCONF.
        if (throughSection) {
            FreeTdsTlsConfig& config = FreeTdsTlsConfig::Process();
            server = config.SectionFor(target);
            QByteArray file = QFile::encodeName(config.FilePath());
            api.setifile(file.data());
        }
        // Process-wide in db-lib; set for each login under the lock. It also
        // bounds each wait, which the watcher cannot see.
        api.setlogintime(target.loginTimeoutSeconds);
        dblib::t_login = s_.get();
        if (!cancel.load()) {
            LoginWatch watch(target, std::move(lookup.addresses), deadline, cancel);
            s_->proc = api.open(login, server.toUtf8().constData(), 0);
            cause = watch.cause();
        }
        dblib::t_login = nullptr;
    }
    s_->loggingIn = false;

    const bool cancelled = cause == LoginWatch::Cause::Cancelled || cancel.load();
    if (s_->proc && !cancelled) {
        api.setuserdata(s_->proc, reinterpret_cast<BYTE*>(s_.get()));
        api.setinterrupt(s_->proc, dblib::CheckInterrupt, dblib::HandleInterrupt);
        s_->loginErrors.clear();
        return;
    }
    if (s_->proc) {
        api.close(s_->proc);
        s_->proc = nullptr;
    }
    std::vector<DiagRecord> records = std::move(s_->loginErrors);
    FailureKind kind;
    kind.login = true;
    kind.beforeSending = true;
    kind.timeoutSeconds = target.loginTimeoutSeconds;
    kind.integratedSecurity = target.integratedSecurity;
    QString text;
    if (cancelled) {
        kind.ending = Ending::Cancelled;
        text = records.empty() ? QStringLiteral("The login was cancelled.") : JoinMessages(records);
    } else if (cause == LoginWatch::Cause::TimedOut || s_->loginTimedOut) {
        kind.ending = Ending::TimedOut;
        text = records.empty() ? QStringLiteral("The login did not end within %1 seconds.").arg(target.loginTimeoutSeconds)
                               : JoinMessages(records);
    } else {
        text = records.empty() ? QStringLiteral("Cannot connect to %1").arg(server) : JoinMessages(records);
        text = WithEncryptionFailure(target, records, text);
    }
    throw DataAccessError(text, std::move(records), kind);
}

DblibConnection::~DblibConnection()
{
    if (s_->proc)
        s_->api->close(s_->proc);
}

} // namespace orvandel
