// A name server that does not answer: Connect Timeout, and a cancel, bound
// the login all the same. This suite's getaddrinfo stands in for the C
// library's, for db-lib and the program alike, and holds one name until the
// test lets it go; every other name goes to the real resolver.

#include "dataaccess/errors.h"
#include "dataaccess/query.h"
#include "tests/support/datalink_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace orvandel;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSilentName = "silent-name-server.test";

std::mutex g_mutex;
std::condition_variable g_released;
int g_releases = 0; // each release answers the look-ups made before it
std::atomic<int> g_asked{0};

void Release()
{
    {
        const std::lock_guard lock(g_mutex);
        ++g_releases;
    }
    g_released.notify_all();
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res)
{
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::strcmp(node, kSilentName) == 0) {
        ++g_asked;
        std::unique_lock lock(g_mutex);
        const int before = g_releases;
        g_released.wait_for(lock, 60s, [before] { return g_releases != before; });
        return EAI_AGAIN;
    }
    return real(node, service, hints, res);
}

namespace {

struct SilentCase {
    const char* name;
    int connectTimeout;                       // 0: no limit
    std::chrono::milliseconds cancelAfter;    // 0: never
    Ending ending;
};

const SilentCase kSilentCases[] = {
    {"ConnectTimeout", 2, 0ms, Ending::TimedOut},
    {"CancelWithoutLimit", 0, 300ms, Ending::Cancelled},
};

class SilentNameServer : public testing::TestWithParam<SilentCase> {
protected:
    void TearDown() override { Release(); }
    QTemporaryDir dir_;
};

TEST_P(SilentNameServer, EndsTheLoginInTime)
{
    const SilentCase& c = GetParam();
    const QString udl = dir_.filePath(QStringLiteral("MSSQL.udl"));
    fixtures::WriteDataLinkFile(udl, QStringLiteral("Provider=SQLOLEDB.1;User ID=sa;Password=x;"
                                                    "Data Source=%1,1433;Connect Timeout=%2")
                                         .arg(QLatin1String(kSilentName))
                                         .arg(c.connectTimeout));
    AdoQuery query;
    query.SetConnectionString(QStringLiteral("FILE NAME=") + udl);
    query.SqlAdd(QStringLiteral("select 1"));
    std::thread canceller;
    if (c.cancelAfter > 0ms)
        canceller = std::thread([&] {
            std::this_thread::sleep_for(c.cancelAfter);
            query.Abandon();
        });
    const auto start = std::chrono::steady_clock::now();
    std::optional<Ending> ending;
    QString said;
    try {
        query.Open();
    } catch (const DataAccessError& e) {
        ending = e.ending();
        said = e.message();
        EXPECT_TRUE(e.kind().login);
        EXPECT_TRUE(e.kind().beforeSending);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (canceller.joinable())
        canceller.join();
    EXPECT_GE(g_asked.load(), 1) << "the name went to the name server";
    ASSERT_TRUE(ending.has_value()) << "the login cannot have succeeded";
    EXPECT_EQ(*ending, c.ending) << said.toStdString();
    // The name server would hold the login a minute.
    EXPECT_LT(took, 10s);
}

INSTANTIATE_TEST_SUITE_P(Endings, SilentNameServer, testing::ValuesIn(kSilentCases),
                         [](const testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

} // namespace
