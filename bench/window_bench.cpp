// The real main window under the offscreen platform, against a TDS test
// server that holds the 32,767 databases of a full instance and runs in a
// child process, so that its CPU is not this process's. Beside the window,
// FreeTDS's tsql reads the same replies from the same server.
//
// Listing: a click on 连接数据库 until the check list has painted with every
// name. The first is the first click of a new process (this program started
// again to do only that), so it pays the library's set-up and the login, as
// after start-up; the steady state is a click again in one process. Figures:
// the CPU time of the whole process from click to list shown, beside tsql's
// (first: its whole run, start, set-up, login, rows and exit; steady: a run
// that lists less one that lists nothing), and the wall time beside
// ListDatabases alone on a query component of its own.
//
// Backup: every name checked, a click on 备份数据库, and the server answers
// the batch as a real one does with STATS = 10, unpaced: for each database
// ten "N percent processed.", one "Processed ... pages for database ...",
// one "BACKUP DATABASE successfully processed ..." and a DONE carrying
// DONE_MORE; then the records query with a row per database. The final box
// is the real one (DesktopServices), with its table. The first is the first
// backup click of a new process; the steady state, later clicks in one.
// Figures: the event loop's worst answer time from click until the box has
// painted (a thread that posts to the UI thread and waits for the answer;
// opening the box's table is timed apart), the longest wait for the
// dialog's elapsed time to advance, whether the dialog's size changed, the
// peak growth of resident memory and the growth left once the box is
// closed, the CPU time of the whole process and the wall time from click to
// box beside tsql's for the same replies (its run less one that reads
// nothing), and the time from the records' arrival (the last of the reply
// the client's side acknowledged, as the server's socket tells) to the box
// painted, which holds reading the rows, the table and the box's layout.
// Beside it, from the server being asked for the records, and tsql reading
// the records alone.

#include "app/MSSQLlogmove.h"
#include "app/check_list_box.h"
#include "bench/bench_report.h"
#include "bench/instance_names.h"
#include "bench/server_process.h"
#include "bench/spawn.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "platform/outcome_table.h"
#include "platform/services.h"
#include "tests/gui/fake_services.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/records_replies.h"
#include "tests/support/tds_test_server.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/tcp.h> // tcp_info with tcpi_bytes_acked
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvandel;
using namespace orvandel::bench;

namespace {

const QString kUser = QStringLiteral("sa");
const QString kPassword = QStringLiteral("bench-pass");
constexpr int kSteadyListings = 10;
constexpr int kSteadyBackups = 3;

ServerProcess g_server;
QString g_stampFile; // where the server notes when it was asked for the records
QString g_folder;    // the backup folder the window and tsql name alike

double NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double ProcessCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// VmRSS or VmHWM of this process, in MB.
double StatusMb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// Lets VmHWM start again from the present resident size; false where the
// kernel does not allow it.
bool ResetPeak()
{
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

// --- the server's replies ------------------------------------------------------------------

// What a server sends for a backup of these databases with STATS = 10.
tds::Script Storm(const QStringList& names)
{
    using namespace tds;
    Script s;
    s.reserve(std::size_t(names.size()) * 13 + 1);
    for (const QString& name : names) {
        for (int p = 10; p <= 100; p += 10)
            s.push_back(Info(3211, 1, 0, QStringLiteral("%1 percent processed.").arg(p)));
        s.push_back(Info(4035, 1, 0,
                         QStringLiteral("Processed 328 pages for database '%1', file '%1' on file 1.").arg(name)));
        s.push_back(Info(3014, 1, 0,
                         "BACKUP DATABASE successfully processed 330 pages in 0.046 seconds (55.960 MB/sec)."));
        s.push_back(DoneInProc(DoneFlags::More));
    }
    s.push_back(Done());
    return s;
}

// One row per database: each has its backup.
tds::Script Records(const QStringList& names)
{
    std::vector<std::vector<tds::Value>> rows;
    rows.reserve(std::size_t(names.size()));
    for (const QString& name : names)
        // The file this run's naming makes in its folder: only that counts as its backup.
        rows.push_back({name, g_folder + QLatin1Char('\\') + name + QStringLiteral("20261217101500_FULL.bak"),
                        QStringLiteral("2703360"),
                        QStringLiteral("0"), QStringLiteral("0")});
    return tds::BackupRows(std::move(rows));
}

// In the server's process: from the moment the records are asked for, notes
// each time the client's side acknowledged more of what the server sent, so
// that the last note is when the records had all arrived.
class ArrivalWatch {
public:
    explicit ArrivalWatch(int stampFd) : stamp_(stampFd)
    {
        std::thread([this] { Watch(); }).detach(); // ends with the process
    }
    void Asked()
    {
        std::vector<int> sockets;
        for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
            char target[64] = {};
            const QByteArray path = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
            if (readlink(path.constData(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
                sockets.push_back(fd.toInt());
        }
        std::lock_guard lock(mutex_);
        sockets_ = std::move(sockets);
        askedMs_ = NowMs();
        const double at = askedMs_;
        (void)!pwrite(stamp_, &at, sizeof at, 0);
        (void)!pwrite(stamp_, &at, sizeof at, sizeof at);
    }

private:
    void Watch()
    {
        std::uint64_t last = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::microseconds(250));
            std::lock_guard lock(mutex_);
            if (sockets_.empty() || NowMs() - askedMs_ > 10000)
                continue;
            std::uint64_t acked = 0;
            for (int fd : sockets_) {
                tcp_info info{};
                socklen_t size = sizeof info;
                if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == 1 /* established */)
                    acked += info.tcpi_bytes_acked;
            }
            if (acked != last) {
                last = acked;
                const double now = NowMs();
                (void)!pwrite(stamp_, &now, sizeof now, sizeof now);
            }
        }
    }
    int stamp_;
    std::mutex mutex_;
    std::vector<int> sockets_;
    double askedMs_ = 0;
};

void StartServer()
{
    g_server.Start([](tds::TdsTestServer& server) {
        server.AddAccount(kUser, kPassword);
        const QStringList names = InstanceNames();
        server.SetDatabases(names);
        auto storm = std::make_shared<const tds::Script>(Storm(names));
        auto records = std::make_shared<const tds::Script>(Records(names));
        auto* watch = new ArrivalWatch(open(QFile::encodeName(g_stampFile).constData(), O_WRONLY | O_CREAT, 0600));
        server.SetBatchHandler([storm, records, watch](const QString& sql) -> std::optional<tds::Script> {
            if (tds::IsRecordsQuery(sql)) {
                watch->Asked();
                return *records;
            }
            if (sql.contains(QLatin1String("BACKUP DATABASE")))
                return *storm;
            return std::nullopt;
        });
    });
}

struct RecordsTimes {
    double askedMs = 0;
    double arrivedMs = 0; // the last of the reply acknowledged by the client's side
};

RecordsTimes RecordsAt()
{
    RecordsTimes t;
    QFile f(g_stampFile);
    if (!f.open(QIODevice::ReadOnly) || f.read(reinterpret_cast<char*>(&t), sizeof t) != sizeof t)
        return {};
    return t;
}

// --- tsql ----------------------------------------------------------------------------------

// tsql's environment: this process's, with its own freetds.conf and protocol
// version; set once in main, before any tsql runs.
std::unique_ptr<bench::ChildEnvironment> g_tsqlEnvironment;

struct Run {
    double cpuMs = 0;
    double wallMs = 0;
};

// One tsql process that logs in, runs these batches one after another and exits.
Run Tsql(const QStringList& batches)
{
    QByteArray input;
    for (const QString& b : batches)
        input += b.toUtf8() + "\ngo\n";
    input += "exit\n";
    const std::string port = std::to_string(g_server.port);
    const double start = NowMs();
    const Usage u = Spawn({"tsql", "-H", "127.0.0.1", "-p", port, "-U", kUser.toStdString(), "-P",
                           kPassword.toStdString(), "-o", "fhq"},
                          g_tsqlEnvironment->get(), input.toStdString());
    return {u.cpuSeconds * 1e3, NowMs() - start};
}

// The replies alone: a run with the batches less one that reads nothing.
Run TsqlReplies(const QStringList& batches)
{
    const Run with = Tsql(batches);
    const Run without = Tsql({QStringLiteral("select 1 where 1 = 0")});
    return {with.cpuMs - without.cpuMs, with.wallMs - without.wallMs};
}

std::vector<CheckListItem> AllChecked()
{
    std::vector<CheckListItem> items;
    for (const QString& name : InstanceNames())
        items.push_back({name, true});
    return items;
}

// The backup batch and the records query as the window sends them.
QStringList BackupBatches()
{
    const BackupRequest request{AllChecked(), g_folder, TBackupKind::bkFull};
    return {BackupBatchText(request),
            BuildBackupRecordsQuery(BuildQuotedNameList(request.items), TBackupKind::bkFull, 30, g_folder)};
}

// --- the window ----------------------------------------------------------------------------

struct Window {
    QTemporaryDir dir;
    QString udl = dir.filePath(QStringLiteral("MSSQL.udl"));
    std::unique_ptr<PlatformServices> services;
    std::unique_ptr<TMSSQL> window;

    explicit Window(std::unique_ptr<PlatformServices> s) : services(std::move(s))
    {
        fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(quint16(g_server.port), kUser, kPassword));
        window = std::make_unique<TMSSQL>(*services, udl);
        if (auto* desktop = dynamic_cast<DesktopServices*>(services.get()))
            desktop->SetOwner(window.get());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            std::abort();
    }
};

// Notes the first paint of a widget once a condition holds.
class Painted final : public QObject {
public:
    Painted(QWidget* w, std::function<bool()> when) : when_(std::move(when)) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && atMs == 0 && when_())
            atMs = NowMs();
        return false;
    }
    double atMs = 0;

private:
    std::function<bool()> when_;
};

Run ClickToList(Window& w)
{
    CheckListBox* list = w.window->chklst1;
    Painted paint(list->viewport(), [list] { return list->Count() == kInstanceDatabases; });
    const double cpu0 = ProcessCpuMs();
    const double start = NowMs();
    QTest::mouseClick(w.window->连接数据库, Qt::LeftButton);
    QElapsedTimer bound;
    bound.start();
    while (paint.atMs == 0) {
        if (bound.elapsed() > 60000)
            std::abort();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return {ProcessCpuMs() - cpu0, paint.atMs - start};
}

// Posts to the UI thread from a thread of its own and waits for the answer:
// how long the event loop keeps the desktop waiting. Each answer also looks
// at the progress dialog.
class AnswerProbe {
public:
    explicit AnswerProbe(QWidget* window) : window_(window) {}
    void Start()
    {
        running_ = true;
        finished_ = false;
        thread_ = std::thread([this] {
            const double cpu0 = ThreadCpuMs();
            while (running_) {
                std::atomic<bool> answered{false};
                const double asked = NowMs();
                QMetaObject::invokeMethod(
                    qApp,
                    [this, &answered, asked] {
                        if (counting_)
                            worstMs_ = std::max(worstMs_, NowMs() - asked);
                        LookAtDialog();
                        answered = true;
                    },
                    Qt::QueuedConnection);
                while (!answered)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            cpuMs_ = ThreadCpuMs() - cpu0;
            finished_ = true;
        });
    }
    // On the UI thread.
    void Stop()
    {
        running_ = false;
        while (!finished_) // its last question may still wait for an answer
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        thread_.join();
    }
    // The box is up: the stream has been read and shown; what the user does
    // with the box (its table) is timed apart.
    void StopCounting() { counting_ = false; }
    double WorstMs() const { return worstMs_; }
    double ProbeCpuMs() const { return cpuMs_; }
    double LongestElapsedWaitMs() const { return longestWaitMs_; }
    bool DialogSeen() const { return dialogSeen_; }
    bool SizeChanged() const { return sizeChanged_; }
    int ElapsedChanges() const { return changes_; }

private:
    void LookAtDialog()
    {
        if (!dialog_)
            dialog_ = window_->findChild<QWidget*>(QStringLiteral("progress"));
        const bool visible = dialog_ && dialog_->isVisible();
        const double now = NowMs();
        if (visible) {
            if (!dialogSeen_) {
                dialogSeen_ = true;
                size_ = dialog_->size();
                elapsed_ = dialog_->findChild<QLabel*>(QStringLiteral("progressElapsed"));
                lastText_ = elapsed_ ? elapsed_->text() : QString();
                lastChangeMs_ = now;
            }
            sizeChanged_ |= dialog_->size() != size_;
            if (elapsed_ && elapsed_->text() != lastText_) {
                longestWaitMs_ = std::max(longestWaitMs_, now - lastChangeMs_);
                lastText_ = elapsed_->text();
                lastChangeMs_ = now;
                ++changes_;
            }
        } else if (dialogSeen_ && !closed_) {
            // The time it showed without advancing before it closed counts too.
            closed_ = true;
            longestWaitMs_ = std::max(longestWaitMs_, now - lastChangeMs_);
        }
    }

    QWidget* window_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{true};
    bool counting_ = true; // UI thread only
    double worstMs_ = 0;
    double cpuMs_ = 0;
    QPointer<QWidget> dialog_;
    QPointer<QLabel> elapsed_;
    bool dialogSeen_ = false, sizeChanged_ = false, closed_ = false;
    QSize size_;
    QString lastText_;
    double lastChangeMs_ = 0, longestWaitMs_ = 0;
    int changes_ = 0;
};

struct BackupFigures {
    double worstAnswerMs = 0;
    double longestElapsedWaitMs = 0;
    double sizeChanged = 0;
    double peakGrowthMb = 0;
    double leftGrowthMb = 0;
    double cpuMs = 0;
    double clickToBoxMs = 0;
    double recordsToBoxMs = 0;
    double boxToTableMs = 0;
    double askedToBoxMs = 0;
    double failed = 0; // the box was not the success box with a table of every database
};

// Watches for the final box and its table: notes each one's first paint,
// opens the table from the box, then closes both.
class BoxCloser final : public QObject {
public:
    explicit BoxCloser(AnswerProbe& probe) : probe_(probe) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(o); box && boxMs == 0) {
            boxMs = NowMs();
            probe_.StopCounting();
            text = box->text();
            QTimer::singleShot(0, box, [this, box] {
                if (auto* details = box->findChild<QPushButton*>(QStringLiteral("showOutcomeTable"))) {
                    tableAskedMs = NowMs();
                    details->click(); // returns once the table is closed
                }
                box->accept();
            });
        } else if (auto* table = dynamic_cast<OutcomeTableDialog*>(o); table && tableMs == 0) {
            tableMs = NowMs();
            rows = table->View()->model()->rowCount();
            QTimer::singleShot(0, table, [table] { table->accept(); });
        }
        return false;
    }
    double boxMs = 0, tableAskedMs = 0, tableMs = 0;
    QString text;
    int rows = 0;

private:
    AnswerProbe& probe_;
};

BackupFigures BackupClick(Window& w)
{
    BackupFigures f;
    AnswerProbe probe(w.window.get());
    BoxCloser closer(probe);
    qApp->installEventFilter(&closer);
    const double startMb = StatusMb("VmRSS");
    const bool peakReset = ResetPeak();
    probe.Start();
    const double cpu0 = ProcessCpuMs();
    const double start = NowMs();
    QTest::mouseClick(w.window->Button1, Qt::LeftButton); // returns once the box is closed
    const double cpu = ProcessCpuMs() - cpu0;
    probe.Stop();
    qApp->removeEventFilter(&closer);
    QCoreApplication::processEvents();
    f.peakGrowthMb = (peakReset ? StatusMb("VmHWM") : std::max(StatusMb("VmHWM"), startMb)) - startMb;
    f.leftGrowthMb = StatusMb("VmRSS") - startMb;
    f.worstAnswerMs = probe.WorstMs();
    f.longestElapsedWaitMs = probe.LongestElapsedWaitMs();
    f.sizeChanged = probe.SizeChanged() ? 1 : 0;
    // The process's CPU until the box was painted is not apart from the
    // table's; what the box and table added after it is in this figure, the
    // probe's own is not.
    f.cpuMs = cpu - probe.ProbeCpuMs();
    f.clickToBoxMs = closer.boxMs - start;
    const RecordsTimes records = RecordsAt();
    f.recordsToBoxMs = closer.boxMs - records.arrivedMs;
    f.askedToBoxMs = closer.boxMs - records.askedMs;
    f.boxToTableMs = closer.tableMs - closer.tableAskedMs;
    f.failed = (closer.text != QStringLiteral("备份成功！！") || closer.rows != kInstanceDatabases
                || !probe.DialogSeen() || probe.ElapsedChanges() == 0)
                   ? 1
                   : 0;
    return f;
}

Window& BackupWindow()
{
    static Window* w = [] {
        auto* made = new Window(std::make_unique<DesktopServices>());
        ClickToList(*made);
        auto* model = made->window->chklst1->model();
        for (int row = 0; row < model->rowCount(); ++row)
            model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        made->window->edt1->setText(g_folder);
        return made;
    }();
    return *w;
}

// --- the first click of a new process --------------------------------------------------------

// This very program started again to do one thing and print its figures.
std::vector<double> InANewProcess(const char* what)
{
    const std::string text = bench::OutputOfThisProgram({"window_bench", what, std::to_string(g_server.port),
                                                         QFile::encodeName(g_stampFile).toStdString(),
                                                         g_folder.toStdString()});
    std::vector<double> figures;
    for (const QByteArray& word : QByteArray::fromStdString(text).simplified().split(' '))
        figures.push_back(word.toDouble());
    return figures;
}

int FirstInThisProcess(int argc, char** argv)
{
    g_server.port = std::atoi(argv[2]);
    g_stampFile = QString::fromLocal8Bit(argv[3]);
    g_folder = QString::fromLocal8Bit(argv[4]);
    QApplication app(argc, argv);
    if (std::strcmp(argv[1], "--first-listing") == 0) {
        Window w(std::make_unique<FakeServices>());
        const Run r = ClickToList(w);
        std::printf("%.3f %.3f\n", r.cpuMs, r.wallMs);
    } else {
        Window& w = BackupWindow();
        const BackupFigures f = BackupClick(w);
        std::printf("%.3f %.3f %.0f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.0f\n", f.worstAnswerMs,
                    f.longestElapsedWaitMs, f.sizeChanged, f.peakGrowthMb, f.leftGrowthMb, f.cpuMs, f.clickToBoxMs,
                    f.recordsToBoxMs, f.boxToTableMs, f.askedToBoxMs, f.failed);
    }
    // The window and its connection end with the process, as when the program is closed.
    std::fflush(stdout);
    _exit(0);
}

BackupFigures FromNumbers(const std::vector<double>& v)
{
    if (v.size() != 11)
        std::abort();
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
}

// --- the benchmarks --------------------------------------------------------------------------

void Listing(benchmark::State& state)
{
    Window w(std::make_unique<FakeServices>());
    AdoQuery alone;
    const QString connectionString = QStringLiteral("FILE NAME=") + w.udl;
    const QStringList listing{QString::fromLatin1(kCatalogueQuery)};
    std::vector<double> clickCpu, clickWall, aloneWall, tsqlCpu, cpuRatios, wallRatios;
    int round = 0;
    for (auto _ : state) {
        const bool first = round == 0;
        Run click, t;
        double aloneMs = 0;
        const auto listAlone = [&] {
            const double start = NowMs();
            if (ListDatabases(alone, connectionString).names.size() != kInstanceDatabases)
                state.SkipWithError("ListDatabases: wrong row count");
            aloneMs = NowMs() - start;
        };
        // The order turns from round to round, so that neither always goes first.
        if (round++ % 2 == 0) {
            if (first) {
                const std::vector<double> v = InANewProcess("--first-listing");
                click = {v.at(0), v.at(1)};
                ClickToList(w); // the window's own first click, apart from the figures
            } else {
                click = ClickToList(w);
            }
            t = first ? Tsql(listing) : TsqlReplies(listing);
            listAlone();
        } else {
            listAlone();
            t = TsqlReplies(listing);
            click = ClickToList(w);
        }
        if (w.window->chklst1->Count() != kInstanceDatabases)
            state.SkipWithError("the click did not fill the list");
        state.SetIterationTime(click.wallMs / 1e3);
        clickCpu.push_back(click.cpuMs);
        clickWall.push_back(click.wallMs);
        tsqlCpu.push_back(t.cpuMs);
        aloneWall.push_back(aloneMs);
        cpuRatios.push_back(click.cpuMs / t.cpuMs);
        wallRatios.push_back(click.wallMs / aloneMs);
    }
    state.counters["click_cpu_first_ms"] = clickCpu.front();
    state.counters["tsql_cpu_first_ms"] = tsqlCpu.front();
    state.counters["click_cpu_ms"] = SteadyMedian(clickCpu);
    state.counters["tsql_rows_cpu_ms"] = SteadyMedian(tsqlCpu);
    state.counters["click_wall_ms"] = SteadyMedian(clickWall);
    state.counters["alone_wall_ms"] = SteadyMedian(aloneWall);
    Target("window listing, click -> 32767 names shown, process CPU / tsql whole run, first", cpuRatios.front(), 1.5);
    Target("window listing, click -> 32767 names shown, process CPU / tsql rows, steady (median)",
           SteadyMedian(cpuRatios), 1.5);
    Target("window listing, click -> 32767 names shown, wall / ListDatabases alone, steady (median)",
           SteadyMedian(wallRatios), 1.2);
}

void Backup(benchmark::State& state)
{
    const QStringList batches = BackupBatches();
    std::vector<BackupFigures> runs;
    std::vector<Run> tsql;
    std::vector<double> tsqlRecords; // wall time of tsql reading the records alone
    int round = 0;
    for (auto _ : state) {
        const bool first = round++ == 0;
        const Run t = TsqlReplies(batches);
        tsqlRecords.push_back(TsqlReplies({batches.back()}).wallMs);
        const BackupFigures f = first ? FromNumbers(InANewProcess("--first-backup")) : BackupClick(BackupWindow());
        if (f.failed != 0)
            state.SkipWithError("the backup did not end in the success box with every database's row");
        state.SetIterationTime(f.clickToBoxMs / 1e3);
        runs.push_back(f);
        tsql.push_back(t);
    }
    const auto steady = [&](double BackupFigures::*field) {
        std::vector<double> v;
        for (const BackupFigures& f : runs)
            v.push_back(f.*field);
        return SteadyMedian(v);
    };
    const auto worstSteady = [&](double BackupFigures::*field) {
        double worst = 0;
        for (std::size_t i = 1; i < runs.size(); ++i)
            worst = std::max(worst, runs[i].*field);
        return worst;
    };
    std::vector<double> cpuRatios, wallRatios;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        cpuRatios.push_back(runs[i].cpuMs / tsql[i].cpuMs);
        wallRatios.push_back(runs[i].clickToBoxMs / tsql[i].wallMs);
    }
    const BackupFigures& first = runs.front();
    state.counters["click_cpu_first_ms"] = first.cpuMs;
    state.counters["tsql_cpu_first_ms"] = tsql.front().cpuMs;
    state.counters["click_to_box_first_ms"] = first.clickToBoxMs;
    state.counters["tsql_wall_first_ms"] = tsql.front().wallMs;
    state.counters["click_cpu_ms"] = steady(&BackupFigures::cpuMs);
    state.counters["click_to_box_ms"] = steady(&BackupFigures::clickToBoxMs);
    std::vector<double> tc, tw;
    for (const Run& r : tsql)
        tc.push_back(r.cpuMs), tw.push_back(r.wallMs);
    state.counters["tsql_cpu_ms"] = SteadyMedian(tc);
    state.counters["tsql_wall_ms"] = SteadyMedian(tw);
    state.counters["box_to_table_first_ms"] = first.boxToTableMs;
    state.counters["box_to_table_ms"] = steady(&BackupFigures::boxToTableMs);

    const char* storm = "backup storm of 32767 databases through the window";
    const auto line = [&](const char* what, const char* stage) { return std::string(storm) + ", " + what + ", " + stage; };
    Target(line("worst event-loop answer time", "first"), first.worstAnswerMs, 50.0, " ms");
    Target(line("worst event-loop answer time", "steady (worst)"), worstSteady(&BackupFigures::worstAnswerMs), 50.0,
           " ms");
    Target(line("longest wait for the elapsed time to advance", "first"), first.longestElapsedWaitMs, 1100.0, " ms");
    Target(line("longest wait for the elapsed time to advance", "steady (worst)"),
           worstSteady(&BackupFigures::longestElapsedWaitMs), 1100.0, " ms");
    Target(line("dialog size changed (1 yes, 0 no)", "first"), first.sizeChanged, 0.0, "");
    Target(line("dialog size changed (1 yes, 0 no)", "steady (any)"), worstSteady(&BackupFigures::sizeChanged), 0.0,
           "");
    Target(line("peak resident memory growth", "first"), first.peakGrowthMb, 64.0, " MB");
    Target(line("peak resident memory growth", "steady (worst)"), worstSteady(&BackupFigures::peakGrowthMb), 64.0,
           " MB");
    Target(line("resident memory growth left after the box is closed", "first"), first.leftGrowthMb, 16.0, " MB");
    Target(line("resident memory growth left after the box is closed", "steady (worst)"),
           worstSteady(&BackupFigures::leftGrowthMb), 16.0, " MB");
    Target(line("process CPU click -> box / tsql's for the same replies", "first"), cpuRatios.front(), 1.2);
    Target(line("process CPU click -> box / tsql's for the same replies", "steady (median)"), SteadyMedian(cpuRatios),
           1.2);
    Target(line("wall click -> box / tsql reading the same replies", "first"), wallRatios.front(), 1.2);
    Target(line("wall click -> box / tsql reading the same replies", "steady (median)"), SteadyMedian(wallRatios),
           1.2);
    state.counters["tsql_records_wall_first_ms"] = tsqlRecords.front();
    state.counters["tsql_records_wall_ms"] = SteadyMedian(tsqlRecords);
    state.counters["records_asked_to_box_first_ms"] = first.askedToBoxMs;
    state.counters["records_asked_to_box_ms"] = steady(&BackupFigures::askedToBoxMs);
    Target(line("records arrived -> box with its table painted", "first"), first.recordsToBoxMs, 200.0, " ms");
    Target(line("records arrived -> box with its table painted", "steady (median)"),
           steady(&BackupFigures::recordsToBoxMs), 200.0, " ms");
}

BENCHMARK(Listing)->Iterations(1 + kSteadyListings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Backup)->Iterations(1 + kSteadyBackups)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && (std::strcmp(argv[1], "--first-listing") == 0 || std::strcmp(argv[1], "--first-backup") == 0))
        return FirstInThisProcess(argc, argv);

    QTemporaryDir dir;
    g_stampFile = dir.filePath(QStringLiteral("records-asked"));
    g_folder = dir.filePath(QStringLiteral("backup"));
    // The runs' logs go to a folder of this run, not the user's.
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("state"))));
    const std::string conf = QFile::encodeName(dir.filePath(QStringLiteral("freetds.conf"))).toStdString();
    if (!bench::WriteFreeTdsConf(conf))
        return 1;
    g_tsqlEnvironment = std::make_unique<bench::ChildEnvironment>(
        std::vector<std::string>{"FREETDSCONF=" + conf, "TDSVER=7.4"});
    StartServer(); // before any thread of this process exists

    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTargets();
    g_server.Stop();
    return 0;
}
