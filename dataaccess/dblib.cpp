#include "dataaccess/dblib.h"

#include "dataaccess/tls_config.h"

#include <QFile>

#include <sybdb.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace orvandel {

namespace {

using Clock = std::chrono::steady_clock;

// How long the server has to acknowledge an attention before the connection
// is given up. A live server answers at once.
constexpr auto kAttentionGrace = std::chrono::seconds(2);
// The TDS packet size the login asks for. A listing of 32,767 names is 4 MB;
// twice the default 4,096 halves the reads and costs a fifth less CPU. 8,000
// is what SqlClient and JDBC ask for: below the 16,383 that encrypted
// connections allow and the 8,060 above which the server allocates differently.
constexpr long kPacketSize = 8000;
// How often the login watcher looks at the cancel flag and the clock.
constexpr auto kLoginWatchTick = std::chrono::milliseconds(50);

// The entry points the layer uses, resolved from one loaded libsybdb.
struct Sybdb {
    decltype(&::dbinit) init = nullptr;
    decltype(&::dberrhandle) errhandle = nullptr;
    decltype(&::dbmsghandle) msghandle = nullptr;
    decltype(&::dblogin) login = nullptr;
    decltype(&::dbloginfree) loginfree = nullptr;
    decltype(&::dbsetlname) setlname = nullptr;
    decltype(&::dbsetlbool) setlbool = nullptr;
    decltype(&::dbsetllong) setllong = nullptr;
    decltype(&::dbsetlversion) setlversion = nullptr;
    decltype(&::dbsetlogintime) setlogintime = nullptr;
    decltype(&::dbsetifile) setifile = nullptr;
    decltype(&::tdsdbopen) open = nullptr;
    decltype(&::dbclose) close = nullptr;
    decltype(&::dbsetuserdata) setuserdata = nullptr;
    decltype(&::dbgetuserdata) getuserdata = nullptr;
    decltype(&::dbsetinterrupt) setinterrupt = nullptr;
    decltype(&::dbcmd) cmd = nullptr;
    decltype(&::dbsqlexec) sqlexec = nullptr;
    decltype(&::dbresults) results = nullptr;
    decltype(&::dbnumcols) numcols = nullptr;
    decltype(&::dbcolname) colname = nullptr;
    decltype(&::dbcoltype) coltype = nullptr;
    decltype(&::dbnextrow) nextrow = nullptr;
    decltype(&::dbdata) data = nullptr;
    decltype(&::dbdatlen) datlen = nullptr;
    decltype(&::dbconvert) convert = nullptr;
    decltype(&::dbdead) dead = nullptr;
    decltype(&::dbcancel) cancel = nullptr;
};

template <typename F>
void Resolve(void* handle, F& slot, const char* name)
{
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        const char* why = dlerror();
        throw DataAccessError(QStringLiteral("%1 has no entry point %2: %3")
                                  .arg(QLatin1String(kSybdbLibrary), QLatin1String(name),
                                       QString::fromLocal8Bit(why ? why : "not found")));
    }
    slot = reinterpret_cast<F>(symbol);
}

int OnServerMessage(DBPROCESS* proc, DBINT number, int state, int severity, char* text, char* server, char* procedure,
                    int line);

// FreeTDS asks the interrupt handler only after a second without data, so
// a batch whose messages come more often than that would never see a
// cancel. A signal with a handler that does nothing cuts its wait short
// (poll fails with EINTR) and FreeTDS asks the handler at once. 0: none
// could be had, and a cancel waits for the next quiet second.
std::atomic<int> g_wakeSignal{0};

void InstallWakeSignal()
{
    const int signal = SIGRTMIN + 5;
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return; // someone else's: left alone
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0; // no SA_RESTART: the wait must end
    if (sigaction(signal, &wake, nullptr) == 0)
        g_wakeSignal.store(signal);
}

int WakeSignal() { return g_wakeSignal.load(); }

constexpr int kNudges = 150;
constexpr auto kNudgeInterval = std::chrono::milliseconds(20);
int OnLibraryError(DBPROCESS* proc, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr);

// Set once the library is ready; the handlers read it without a lock.
std::atomic<const Sybdb*> g_api{nullptr};

// Loaded and initialised once, never unloaded: FreeTDS keeps process-wide
// state (its TLS library, iconv descriptors, the handlers).
const Sybdb& Library()
{
    static std::mutex mutex;
    static std::optional<Sybdb> loaded;
    std::lock_guard lock(mutex);
    if (loaded)
        return *loaded;
    // Lazily bound, as a program linked to it is: binding every function of
    // the library and its TLS and Kerberos libraries up front costs a
    // listing's start a few million instructions for functions it never calls.
    // The entry points used are looked up below, each checked.
    void* handle = dlopen(kSybdbLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw DataAccessError(
            QStringLiteral("Cannot load %1: %2").arg(QLatin1String(kSybdbLibrary), QString::fromLocal8Bit(why ? why : "")));
    }
    Sybdb s;
    Resolve(handle, s.init, "dbinit");
    Resolve(handle, s.errhandle, "dberrhandle");
    Resolve(handle, s.msghandle, "dbmsghandle");
    Resolve(handle, s.login, "dblogin");
    Resolve(handle, s.loginfree, "dbloginfree");
    Resolve(handle, s.setlname, "dbsetlname");
    Resolve(handle, s.setlbool, "dbsetlbool");
    Resolve(handle, s.setllong, "dbsetllong");
    Resolve(handle, s.setlversion, "dbsetlversion");
    Resolve(handle, s.setlogintime, "dbsetlogintime");
    Resolve(handle, s.setifile, "dbsetifile");
    Resolve(handle, s.open, "tdsdbopen");
    Resolve(handle, s.close, "dbclose");
    Resolve(handle, s.setuserdata, "dbsetuserdata");
    Resolve(handle, s.getuserdata, "dbgetuserdata");
    Resolve(handle, s.setinterrupt, "dbsetinterrupt");
    Resolve(handle, s.cmd, "dbcmd");
    Resolve(handle, s.sqlexec, "dbsqlexec");
    Resolve(handle, s.results, "dbresults");
    Resolve(handle, s.numcols, "dbnumcols");
    Resolve(handle, s.colname, "dbcolname");
    Resolve(handle, s.coltype, "dbcoltype");
    Resolve(handle, s.nextrow, "dbnextrow");
    Resolve(handle, s.data, "dbdata");
    Resolve(handle, s.datlen, "dbdatlen");
    Resolve(handle, s.convert, "dbconvert");
    Resolve(handle, s.dead, "dbdead");
    Resolve(handle, s.cancel, "dbcancel");
    if (s.init() == FAIL)
        throw DataAccessError(QStringLiteral("%1 cannot be initialised").arg(QLatin1String(kSybdbLibrary)));
    // The handlers are process-wide; each call finds its connection's state
    // through the DBPROCESS's user data.
    s.errhandle(OnLibraryError);
    s.msghandle(OnServerMessage);
    InstallWakeSignal();
    loaded = s;
    g_api.store(&*loaded);
    return *loaded;
}

// SQLSTATEs in the records, as the ODBC path gives them, so that callers can
// tell kinds apart whichever library read the batch.
QString ClientState(int dberr)
{
    switch (dberr) {
    case SYBETIME:
        return QStringLiteral("HYT00");
    case SYBECONN:
    case SYBEFCON:
    case SYBESOCK:
    case SYBEUHST:
        return QStringLiteral("08001");
    case SYBESEOF:
    case SYBEREAD:
    case SYBEWRIT:
    case SYBEBTOK:
    case SYBEDDNE:
        return QStringLiteral("08S01");
    default:
        return QStringLiteral("HY000");
    }
}

} // namespace

// What the handlers know of one connection, or of the login under way.
struct DblibConnection::State {
    const Sybdb* api = nullptr;
    DBPROCESS* proc = nullptr;

    // The statement or login under way; touched by the handlers on the thread
    // that runs it, apart from the cancel flag.
    bool loggingIn = false;
    bool running = false;
    const std::atomic<bool>* cancel = nullptr;
    const MessageHandler* onMessage = nullptr;
    std::optional<Clock::time_point> deadline;
    std::optional<Clock::time_point> attentionAt;
    bool attentionForCancel = false;
    bool abandoned = false;     // the acknowledgement did not come; the socket was closed
    bool protocolError = false; // FreeTDS could not read the reply
    bool lost = false;          // the connection broke
    bool loginTimedOut = false;
    // For Nudge, from other threads: the thread in Run, while it is there.
    std::atomic<bool> nudgeable{false};
    std::atomic<bool> attentionSent{false};
    pthread_t worker{};
    std::mutex nudgeMutex;
    std::thread nudger;
    // The login's errors, for its failure; a statement's records go to its
    // listener as they come and are kept nowhere.
    std::vector<DiagRecord> loginErrors;
    bool anyError = false;         // the statement under way had an error
    std::size_t serverRecords = 0; // how many messages the server sent
    // SYBEICONVI warnings so far, and how many there were when the last
    // server message was handed over. db-lib warns once for each text it
    // changed, as it reads it: a message's before its handler runs, a row's
    // cells before dbnextrow returns the row.
    std::size_t unconverted = 0;
    std::size_t unconvertedAtMessage = 0;

    bool Cancelled() const { return cancel && cancel->load(); }
    // The cancel was asked for, or the deadline has passed.
    bool Due() const { return Cancelled() || (deadline && Clock::now() >= *deadline); }
    // The same, cheap enough for every row: the coarse clock is a few
    // nanoseconds and a few milliseconds coarse.
    std::int64_t coarseDeadline = 0; // ns of CLOCK_MONOTONIC_COARSE; 0: none
    bool DueCheap() const
    {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return true;
        if (coarseDeadline == 0)
            return false;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec >= coarseDeadline;
    }
    // Called by the interrupt check after a second without data.
    bool WantsInterrupt() const
    {
        if (!running)
            return false;
        const auto now = Clock::now();
        if (!attentionAt)
            return Due();
        return now >= *attentionAt + kAttentionGrace;
    }
    int OnTimeout()
    {
        if (loggingIn || !running) {
            loginTimedOut = loggingIn;
            return INT_CANCEL;
        }
        const auto now = Clock::now();
        if (!attentionAt) {
            if (!Due())
                return INT_CONTINUE;
            attentionAt = now;
            attentionForCancel = Cancelled();
            attentionSent.store(true);
            // FreeTDS sends the attention and reads on to its acknowledgement.
            return INT_TIMEOUT;
        }
        if (now < *attentionAt + kAttentionGrace)
            return INT_CONTINUE;
        abandoned = true;
        return INT_CANCEL;
    }
};

namespace {

// The login under way on this thread: its DBPROCESS carries no user data yet.
thread_local DblibConnection::State* t_login = nullptr;

DblibConnection::State* StateOf(DBPROCESS* proc)
{
    if (proc) {
        if (const Sybdb* api = g_api.load())
            if (auto* s = reinterpret_cast<DblibConnection::State*>(api->getuserdata(proc)))
                return s;
    }
    return t_login;
}

// Hands one record of the running statement to its listener, in its place
// in the stream. The listener keeps what it needs: a whole instance's backup
// sends hundreds of thousands of messages. Its failure must not cut the batch short.
void Deliver(DblibConnection::State& s, const DiagRecord& r)
{
    s.anyError = s.anyError || r.error;
    if (!s.onMessage || !*s.onMessage)
        return;
    try {
        (*s.onMessage)(r);
    } catch (...) {
    }
}

int OnServerMessage(DBPROCESS* proc, DBINT number, int state, int severity, char* text, char*, char*, int line)
{
    DblibConnection::State* s = StateOf(proc);
    if (!s)
        return 0;
    s->unconvertedAtMessage = s->unconverted;
    DiagRecord r;
    r.nativeError = number;
    r.severity = severity;
    r.state = state;
    r.line = line;
    r.message = QString::fromUtf8(text ? text : "");
    r.error = severity > 10;
    r.sqlState = !r.error ? QStringLiteral("01000") : number == 18456 ? QStringLiteral("28000") : QStringLiteral("42000");
    ++s->serverRecords;
    if (s->loggingIn) {
        // The login's "Changed database context" and the like belong to no statement.
        if (r.error)
            s->loginErrors.push_back(std::move(r));
        return 0;
    }
    if (s->running)
        Deliver(*s, r);
    return 0;
}

int OnLibraryError(DBPROCESS* proc, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr)
{
    // Every server error also comes here as "check messages from the server";
    // the message handler has it already.
    if (dberr == SYBESMSG)
        return INT_CANCEL;
    DblibConnection::State* s = StateOf(proc);
    if (dberr == SYBETIME)
        return s ? s->OnTimeout() : INT_CANCEL;
    if (!s)
        return INT_CANCEL;
    DiagRecord r;
    r.nativeError = dberr;
    r.severity = severity;
    r.sqlState = ClientState(dberr);
    r.message = QString::fromUtf8(dberrstr ? dberrstr : "");
    if (oserr != DBNOERR && oserr != 0 && oserrstr && *oserrstr)
        r.message += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(oserrstr));
    if (dberr == SYBEICONVI || dberr == SYBEICONVO) {
        // Characters that did not convert became '?': a warning, not a failure.
        if (dberr == SYBEICONVI)
            ++s->unconverted;
        r.sqlState = QStringLiteral("01000");
        if (s->running)
            Deliver(*s, r);
        return INT_CANCEL;
    }
    if (dberr == SYBEBTOK)
        s->protocolError = true;
    if (dberr == SYBESEOF || dberr == SYBEREAD || dberr == SYBEWRIT)
        s->lost = true;
    // "DBPROCESS is dead" only repeats what was reported when it died.
    if (dberr == SYBEDDNE && (s->lost || s->protocolError || s->abandoned))
        return INT_CANCEL;
    r.error = true;
    if (s->loggingIn || !s->running)
        s->loginErrors.push_back(std::move(r));
    else
        Deliver(*s, r);
    return INT_CANCEL;
}

int CheckInterrupt(void* proc)
{
    DblibConnection::State* s = StateOf(static_cast<DBPROCESS*>(proc));
    return s && s->WantsInterrupt() ? TRUE : FALSE;
}

// Makes FreeTDS report a time-out, where OnTimeout decides between the attention and giving up.
int HandleInterrupt(void*) { return INT_CANCEL; }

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


bool IsText(int type)
{
    switch (type) {
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
        return true;
    default:
        return false;
    }
}

// The row's cells from first on, after db-lib warned while reading the row
// that it changed some. It names no cell; only one holding the '?' it wrote
// can be one. Where more cells hold a '?' than were changed, each is marked
// all the same, and where none does, every text: a name must never pass for
// another.
void MarkUnconverted(RowSet& rows, std::size_t first, const std::vector<bool>& isText)
{
    bool marked = false;
    for (std::size_t c = 0; c < isText.size(); ++c) {
        if (isText[c] && rows.Cell(first + c).contains(QLatin1Char('?'))) {
            rows.MarkUnconvertible(first + c);
            marked = true;
        }
    }
    if (marked)
        return;
    for (std::size_t c = 0; c < isText.size(); ++c)
        if (isText[c])
            rows.MarkUnconvertible(first + c);
}

} // namespace

DblibConnection::DblibConnection(const OdbcTarget& target, const std::atomic<bool>& cancel)
    : s_(std::make_unique<State>())
{
    const bool throughSection = NeedsSection(target);
    QString server = target.port != 0 ? QStringLiteral("%1:%2").arg(target.host).arg(target.port)
                                      : QStringLiteral("%1\\%2").arg(target.host, target.instance);
    const Sybdb& api = Library();
    s_->api = &api;

    LOGINREC* login = api.login();
    if (!login)
        throw DataAccessError(QStringLiteral("%1 cannot allocate a login").arg(QLatin1String(kSybdbLibrary)));
    struct LoginFree {
        const Sybdb& api;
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
        t_login = s_.get();
        if (!cancel.load()) {
            LoginWatch watch(target, std::move(lookup.addresses), deadline, cancel);
            s_->proc = api.open(login, server.toUtf8().constData(), 0);
            cause = watch.cause();
        }
        t_login = nullptr;
    }
    s_->loggingIn = false;

    const bool cancelled = cause == LoginWatch::Cause::Cancelled || cancel.load();
    if (s_->proc && !cancelled) {
        api.setuserdata(s_->proc, reinterpret_cast<BYTE*>(s_.get()));
        api.setinterrupt(s_->proc, CheckInterrupt, HandleInterrupt);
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

void DblibConnection::Nudge()
{
    State& s = *s_;
    const int signal = WakeSignal();
    std::lock_guard lock(s.nudgeMutex);
    if (signal == 0 || !s.nudgeable.load() || s.nudger.joinable())
        return;
    s.nudger = std::thread([&s, signal] {
        // A signal that comes while FreeTDS reads rather than waits is lost;
        // the next one will find it waiting again.
        for (int i = 0; i < kNudges && s.nudgeable.load() && !s.attentionSent.load(); ++i) {
            pthread_kill(s.worker, signal);
            std::this_thread::sleep_for(kNudgeInterval);
        }
    });
}

BatchOutcome DblibConnection::Run(const QString& text, bool keepFirstRowSet, int timeoutSeconds,
                                  const MessageHandler& onMessage, const std::atomic<bool>& cancel, RowSet storage)
{
    State& s = *s_;
    const Sybdb& api = *s.api;
    DBPROCESS* proc = s.proc;
    s.anyError = false;
    s.cancel = &cancel;
    s.onMessage = &onMessage;
    s.deadline.reset();
    s.coarseDeadline = 0;
    if (timeoutSeconds > 0) {
        s.deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        s.coarseDeadline = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + std::int64_t(timeoutSeconds) * 1000000000;
    }
    s.attentionAt.reset();
    s.attentionForCancel = false;
    s.abandoned = s.protocolError = s.lost = false;
    s.serverRecords = 0;
    s.unconverted = s.unconvertedAtMessage = 0;
    s.running = true;
    s.attentionSent.store(false);
    s.worker = pthread_self();
    s.nudgeable.store(true);
    struct Stop {
        State& s;
        ~Stop()
        {
            {
                std::lock_guard lock(s.nudgeMutex);
                s.nudgeable.store(false);
            }
            // This thread lives on until the nudger has stopped signalling it.
            if (s.nudger.joinable())
                s.nudger.join();
            s.running = false;
            s.onMessage = nullptr;
        }
    } stop{s};

    BatchOutcome out;
    bool cutShort = false;
    RETCODE rc = api.cmd(proc, text.toUtf8().constData());
    if (rc != FAIL)
        rc = api.sqlexec(proc);
    // A statement that failed without a word and left nothing read: stop
    // rather than loop (it does not happen with a server that keeps to the protocol).
    int silentFailures = 0;
    std::size_t recordsBefore = 0;
    bool rowsFailed = false;
    for (;;) {
        if (api.dead(proc) || rowsFailed)
            break;
        if (rc == FAIL) {
            const std::size_t records = s.serverRecords;
            silentFailures = records == recordsBefore ? silentFailures + 1 : 0;
            recordsBefore = records;
            if (silentFailures > 2) {
                cutShort = !s.attentionAt.has_value();
                break;
            }
        }
        rc = api.results(proc);
        if (rc == NO_MORE_RESULTS)
            break;
        if (rc == FAIL)
            continue;
        const int columns = api.numcols(proc);
        if (columns <= 0)
            continue;
        const bool keep = keepFirstRowSet && !out.firstRowSet;
        RowSet rows = keep ? std::move(storage) : RowSet{};
        rows.Clear();
        std::vector<bool> isText(static_cast<std::size_t>(columns));
        if (keep) {
            for (int c = 1; c <= columns; ++c) {
                const char* name = api.colname(proc, c);
                rows.columns.append(QString::fromUtf8(name ? name : ""));
                isText[static_cast<std::size_t>(c - 1)] = IsText(api.coltype(proc, c));
            }
        }
        QByteArray converted;
        for (;;) {
            // Rows that keep coming leave FreeTDS no quiet second to ask the
            // interrupt handler in: the time-out and the cancel are looked at
            // here too, on this thread, where dbcancel may run.
            if (!s.attentionAt && s.DueCheap()) {
                s.attentionAt = Clock::now();
                s.attentionForCancel = s.Cancelled();
                s.attentionSent.store(true);
                api.cancel(proc);
                rowsFailed = true;
                break;
            }
            const std::size_t unconvertedBefore = s.unconverted;
            const STATUS row = api.nextrow(proc);
            if (row == FAIL) {
                // The reading cannot go on: an attention was answered, the
                // connection broke, or the stream is out of step.
                rowsFailed = true;
                cutShort = !s.attentionAt.has_value();
                break;
            }
            if (row == NO_MORE_ROWS || row == BUF_FULL)
                break;
            if (!keep || row != REG_ROW)
                continue;
            const std::size_t first = rows.cellCount();
            for (int c = 1; c <= columns; ++c) {
                const BYTE* data = api.data(proc, c);
                const DBINT length = api.datlen(proc, c);
                if (!data || length <= 0) {
                    rows.AppendNull();
                } else if (isText[static_cast<std::size_t>(c - 1)]) {
                    rows.AppendUtf8(reinterpret_cast<const char*>(data), length);
                } else {
                    converted.resize(2 * length + 128);
                    const DBINT n = api.convert(proc, api.coltype(proc, c), data, length, SYBCHAR,
                                                reinterpret_cast<BYTE*>(converted.data()), -1);
                    if (n < 0)
                        rows.AppendNull();
                    else
                        rows.AppendUtf8(converted.constData(), qsizetype(std::strlen(converted.constData())));
                }
            }
            if (s.unconverted > std::max(unconvertedBefore, s.unconvertedAtMessage))
                MarkUnconverted(rows, first, isText);
        }
        if (keep)
            out.firstRowSet = std::move(rows);
    }

    const bool dead = api.dead(proc);
    out.anyError = s.anyError;
    out.connectionLost = dead || cutShort;
    const bool cancelled = s.attentionAt ? s.attentionForCancel : false;
    if (s.attentionAt)
        out.ending = cancelled ? BatchOutcome::Ending::Cancelled : BatchOutcome::Ending::TimedOut;
    else if (s.protocolError)
        out.ending = BatchOutcome::Ending::ProtocolError;
    else if (out.connectionLost)
        out.ending = BatchOutcome::Ending::ConnectionLost;
    return out;
}

} // namespace orvandel
