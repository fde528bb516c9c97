// The real main window on an X server of its own (Xvfb, with a private
// session bus, as a desktop has; both started here), against a TDS test
// server that holds the 32,767 databases of a full instance and runs in a
// child process, so that its CPU is not this process's. A paint counts once
// its pixels have reached the X server (the DAMAGE extension, watched on a
// connection of the benchmark's own). Beside the window, FreeTDS's tsql and
// a lean db-lib loop (bench/lean_backup.c) read the same replies from the
// same server.
//
// Listing: a click on 连接数据库 until the check list's pixels with every
// name are in the X server. The first is the first click of a new process
// (this program started again to do only that), so it pays the library's
// set-up and the login, as after start-up; the steady state is a click again
// in one process. Figures: the CPU time of the whole process from click to
// list shown, beside tsql's (first: its whole run, start, set-up, login, rows
// and exit; steady: a run that lists less one that lists nothing), and the
// wall time beside ListDatabases alone on a query component of its own.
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
// peak growth of this process's resident memory (its high-water mark, reset
// at the click) and the growth left once the box is closed, the CPU time of
// the whole process from click to box (less the benchmark's own threads)
// beside the lean loop's for the batch and the records query, the wall time
// from click to box beside tsql's for the same replies (its run less one
// that reads nothing), and the time from the records' arrival (the last of
// the reply the client's side acknowledged, as the server's socket tells) to
// the box's pixels in the X server, which holds reading the rows, the table
// and the box's layout. Beside it, from the server being asked for the
// records, and tsql reading the records alone.

#include "app/MSSQLlogmove.h"
#include "app/check_list_box.h"
#include "bench/bench_report.h"
#include "bench/instance_names.h"
#include "bench/server_process.h"
#include "bench/spawn.h"
#include "bench/x_session.h"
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
constexpr int kFirstRuns = 3; // each in a new process
constexpr int kSteadyListings = 10;
constexpr int kSteadyBackups = 4;

ServerProcess g_server;
std::unique_ptr<PixelWatch> g_watch; // this process's view of the X server's pixels
QString g_leanStatements; // the file of the three statements the lean loop sends
QString g_stampFile; // where the server notes when it was asked for the records
QString g_folder;    // the backup folder the window and tsql name alike

double NowMs()
{
    return MonotonicMs();
}

double ProcessCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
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

DatabaseList AllChecked()
{
    DatabaseList list{TextList(InstanceNames())};
    list.SetAllChecked(true);
    return list;
}

// The backup batch and the records query as the window sends them.
QStringList BackupBatches()
{
    const BackupRequest request{AllChecked(), g_folder, TBackupKind::bkFull};
    return {BackupBatchText(request),
            BuildBackupRecordsQuery(BuildQuotedNameList(CheckListItems(request.databases)), TBackupKind::bkFull, 30, g_folder)};
}

// The lean db-lib loop as a process of its own: the listing, the backup
// batch and the records query, every message dropped. Its CPU for the two
// statements after the listing, which are what a backup click reads.
double LeanLoopCpuMs()
{
    std::string out;
    Spawn({ORVANDEL_LEAN_BACKUP_PROGRAM, std::to_string(g_server.port), kUser.toStdString(), kPassword.toStdString(),
           QFile::encodeName(g_leanStatements).toStdString()},
          g_tsqlEnvironment->get(), {}, {0}, &out);
    const QList<QByteArray> words = QByteArray::fromStdString(out).simplified().split(' ');
    // The listing's and the records' rows, and every message of the storm.
    if (words.size() != 3 || words[1].toLongLong() != 2LL * kInstanceDatabases
        || words[2].toLongLong() < 12LL * kInstanceDatabases) {
        std::fprintf(stderr, "the lean loop read another stream: %s\n", out.c_str());
        std::abort();
    }
    return words[0].toDouble();
}

bool WriteLeanStatements(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const QString& sql : QStringList{QString::fromLatin1(kCatalogueQuery)} + BackupBatches())
        f.write(sql.toUtf8() + '\0');
    return f.flush();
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
        g_watch->Watch(xcb_window_t(window->winId()));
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

// Click to the list's pixels with every name in the X server.
Run ClickToList(Window& w)
{
    CheckListBox* list = w.window->chklst1;
    Painted paint(list->viewport(), [list] { return list->Count() == kInstanceDatabases; });
    const auto window = xcb_window_t(w.window->winId());
    const QRect area = list->geometry(); // in the window, which alone has an X window
    g_watch->Clear();
    const double reader0 = g_watch->ReaderCpuMs();
    const double cpu0 = ProcessCpuMs();
    const double start = NowMs();
    QTest::mouseClick(w.window->连接数据库, Qt::LeftButton);
    QElapsedTimer bound;
    bound.start();
    double shownMs = 0;
    while (shownMs == 0) {
        if (bound.elapsed() > 60000)
            std::abort();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        if (paint.atMs != 0)
            shownMs = g_watch->FirstDamage(window, paint.atMs, area.x(), area.y(), area.width(), area.height());
    }
    const double cpu = ProcessCpuMs() - cpu0 - (g_watch->ReaderCpuMs() - reader0);
    return {cpu, shownMs - start};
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
            while (running_) {
                std::atomic<bool> answered{false};
                const double asked = NowMs();
                QMetaObject::invokeMethod(
                    qApp,
                    [this, &answered, asked] {
                        if (counting_ && NowMs() - asked > worstMs_) {
                            worstMs_ = NowMs() - asked;
                            worstAskedMs_ = asked;
                        }
                        LookAtDialog();
                        answered = true;
                    },
                    Qt::QueuedConnection);
                while (!answered)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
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
    double WorstAskedMs() const { return worstAskedMs_; }
    // Its thread's CPU time so far, while it runs.
    double CpuNowMs()
    {
        clockid_t clock{};
        timespec t{};
        if (!thread_.joinable() || pthread_getcpuclockid(thread_.native_handle(), &clock) != 0
            || clock_gettime(clock, &t) != 0)
            return 0;
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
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
    double worstAskedMs_ = 0;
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
    double recordsToBoxMs = 0; // the records' last byte -> the box's pixels in the X server
    double boxToTableMs = 0;
    double askedToBoxMs = 0;
    double failed = 0; // the box was not the success box with a table of every database
    // Where the time went, from the click: the worst answer's question, and the records' last byte.
    double worstAnswerAtMs = 0;
    double recordsArrivedAtMs = 0;
};

// Watches for the final box and its table: has the box's pixels watched from
// its showing on, notes each one's first paint and the CPU until the box's,
// opens the table from the box, then closes both.
class BoxCloser final : public QObject {
public:
    explicit BoxCloser(AnswerProbe& probe) : probe_(probe) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(o); box && boxWindow == 0) {
                boxWindow = xcb_window_t(box->winId());
                g_watch->Watch(boxWindow);
                shownAtMs = NowMs();
            }
            return false;
        }
        if (e->type() != QEvent::Paint)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(o); box && boxMs == 0) {
            boxMs = NowMs();
            cpuAtBoxMs = ProcessCpuMs();
            probeCpuAtBoxMs = probe_.CpuNowMs();
            readerCpuAtBoxMs = g_watch->ReaderCpuMs();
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
    xcb_window_t boxWindow = 0;
    double shownAtMs = 0;
    double cpuAtBoxMs = 0, probeCpuAtBoxMs = 0, readerCpuAtBoxMs = 0;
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
    g_watch->Clear();
    probe.Start();
    const double probe0 = probe.CpuNowMs();
    const double reader0 = g_watch->ReaderCpuMs();
    const double cpu0 = ProcessCpuMs();
    const double start = NowMs();
    QTest::mouseClick(w.window->Button1, Qt::LeftButton); // returns once the box is closed
    probe.Stop();
    qApp->removeEventFilter(&closer);
    QCoreApplication::processEvents();
    f.peakGrowthMb = (peakReset ? StatusMb("VmHWM") : std::max(StatusMb("VmHWM"), startMb)) - startMb;
    f.leftGrowthMb = StatusMb("VmRSS") - startMb;
    f.worstAnswerMs = probe.WorstMs();
    f.longestElapsedWaitMs = probe.LongestElapsedWaitMs();
    f.sizeChanged = probe.SizeChanged() ? 1 : 0;
    // The process's CPU until the box's paint, less the benchmark's own
    // threads (the probe and the pixel watch).
    f.cpuMs = (closer.cpuAtBoxMs - cpu0) - (closer.probeCpuAtBoxMs - probe0) - (closer.readerCpuAtBoxMs - reader0);
    const double boxShownMs = g_watch->FirstDamage(closer.boxWindow, closer.shownAtMs);
    f.clickToBoxMs = boxShownMs - start;
    const RecordsTimes records = RecordsAt();
    f.recordsToBoxMs = boxShownMs - records.arrivedMs;
    f.askedToBoxMs = boxShownMs - records.askedMs;
    f.worstAnswerAtMs = probe.WorstAskedMs() - start;
    f.recordsArrivedAtMs = records.arrivedMs - start;
    f.boxToTableMs = closer.tableMs - closer.tableAskedMs;
    f.failed = (boxShownMs == 0 || closer.text != QStringLiteral("备份成功！！") || closer.rows != kInstanceDatabases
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
    g_watch = std::make_unique<PixelWatch>(qgetenv("DISPLAY").toStdString());
    if (std::strcmp(argv[1], "--first-listing") == 0) {
        Window w(std::make_unique<FakeServices>());
        const Run r = ClickToList(w);
        std::printf("%.3f %.3f\n", r.cpuMs, r.wallMs);
    } else {
        Window& w = BackupWindow();
        const BackupFigures f = BackupClick(w);
        std::printf("%.3f %.3f %.0f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.0f %.3f %.3f\n", f.worstAnswerMs,
                    f.longestElapsedWaitMs, f.sizeChanged, f.peakGrowthMb, f.leftGrowthMb, f.cpuMs, f.clickToBoxMs,
                    f.recordsToBoxMs, f.boxToTableMs, f.askedToBoxMs, f.failed, f.worstAnswerAtMs,
                    f.recordsArrivedAtMs);
    }
    // The window and its connection end with the process, as when the program is closed.
    std::fflush(stdout);
    _exit(0);
}

BackupFigures FromNumbers(const std::vector<double>& v)
{
    if (v.size() != 13)
        std::abort();
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]};
}

// --- the benchmarks --------------------------------------------------------------------------

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Worst(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

Run FirstListing()
{
    const std::vector<double> v = InANewProcess("--first-listing");
    return {v.at(0), v.at(1)};
}

void Listing(benchmark::State& state)
{
    const QStringList listing{QString::fromLatin1(kCatalogueQuery)};
    // First clicks, each in a new process, beside tsql's whole run, taking turns.
    std::vector<double> firstCpu, firstTsqlCpu, firstRatios;
    for (int i = 0; i < kFirstRuns; ++i) {
        Run click, t;
        if (i % 2 == 0) {
            click = FirstListing();
            t = Tsql(listing);
        } else {
            t = Tsql(listing);
            click = FirstListing();
        }
        firstCpu.push_back(click.cpuMs);
        firstTsqlCpu.push_back(t.cpuMs);
        firstRatios.push_back(click.cpuMs / t.cpuMs);
    }

    Window w(std::make_unique<FakeServices>());
    AdoQuery alone;
    const DataLinkPath dataLink(w.udl);
    const auto listAlone = [&] {
        const double start = NowMs();
        if (ListDatabases(alone, dataLink).size() != kInstanceDatabases)
            state.SkipWithError("ListDatabases: wrong row count");
        return NowMs() - start;
    };
    // The first click of this window and of the component alone, apart from the figures.
    ClickToList(w);
    listAlone();
    std::vector<double> clickCpu, clickWall, aloneWall, tsqlCpu, cpuRatios, wallRatios;
    int round = 0;
    for (auto _ : state) {
        Run click, t;
        double aloneMs = 0;
        // The order turns from round to round, so that neither always goes first.
        if (round++ % 2 == 0) {
            click = ClickToList(w);
            t = TsqlReplies(listing);
            aloneMs = listAlone();
        } else {
            aloneMs = listAlone();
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
    state.counters["click_cpu_first_ms"] = Median(firstCpu);
    state.counters["tsql_cpu_first_ms"] = Median(firstTsqlCpu);
    state.counters["click_cpu_ms"] = Median(clickCpu);
    state.counters["tsql_rows_cpu_ms"] = Median(tsqlCpu);
    state.counters["click_wall_ms"] = Median(clickWall);
    state.counters["alone_wall_ms"] = Median(aloneWall);
    const std::string what = "window listing on X, click -> 32767 names' pixels in the X server, ";
    Target(what + "process CPU / tsql whole run, first in a new process (median of 3)", Median(firstRatios), 1.5);
    Target(what + "process CPU / tsql rows, steady (median)", Median(cpuRatios), 1.5);
    Target(what + "wall / ListDatabases alone, steady (median)", Median(wallRatios), 1.2);
}

// One round of the backup: the window's click, tsql for the same replies
// (and for the records alone) and the lean loop, in the order given.
struct BackupRound {
    BackupFigures window;
    Run tsql;
    double tsqlRecordsWallMs = 0;
    double leanCpuMs = 0;
};

BackupRound RunBackupRound(const QStringList& batches, bool windowFirst, const std::function<BackupFigures()>& click)
{
    BackupRound r;
    if (windowFirst)
        r.window = click();
    r.tsql = TsqlReplies(batches);
    r.tsqlRecordsWallMs = TsqlReplies({batches.back()}).wallMs;
    r.leanCpuMs = LeanLoopCpuMs();
    if (!windowFirst)
        r.window = click();
    return r;
}

void Backup(benchmark::State& state)
{
    const QStringList batches = BackupBatches();
    std::vector<BackupRound> firsts, steadies;
    for (int i = 0; i < kFirstRuns; ++i)
        firsts.push_back(RunBackupRound(batches, i % 2 == 0, [] { return FromNumbers(InANewProcess("--first-backup")); }));
    BackupClick(BackupWindow()); // this process's own first backup click, apart from the figures
    int round = 0;
    for (auto _ : state) {
        steadies.push_back(RunBackupRound(batches, round++ % 2 == 1, [] { return BackupClick(BackupWindow()); }));
        state.SetIterationTime(steadies.back().window.clickToBoxMs / 1e3);
    }
    for (const auto* rounds : {&firsts, &steadies})
        for (const BackupRound& r : *rounds)
            if (r.window.failed != 0)
                state.SkipWithError("the backup did not end in the success box with every database's row");

    const auto each = [](const std::vector<BackupRound>& rounds, const std::function<double(const BackupRound&)>& f) {
        std::vector<double> v;
        for (const BackupRound& r : rounds)
            v.push_back(f(r));
        return v;
    };
    const auto field = [](double BackupFigures::*m) { return [m](const BackupRound& r) { return r.window.*m; }; };
    const auto leanRatio = [](const BackupRound& r) { return r.window.cpuMs / r.leanCpuMs; };
    const auto tsqlRatio = [](const BackupRound& r) { return r.window.cpuMs / r.tsql.cpuMs; };
    const auto wallRatio = [](const BackupRound& r) { return r.window.clickToBoxMs / r.tsql.wallMs; };

    for (const auto& [stage, rounds] : {std::pair{"first", &firsts}, std::pair{"steady", &steadies}}) {
        const std::string s = stage;
        state.counters[s + "_click_cpu_ms"] = Median(each(*rounds, field(&BackupFigures::cpuMs)));
        state.counters[s + "_lean_cpu_ms"] = Median(each(*rounds, [](const BackupRound& r) { return r.leanCpuMs; }));
        state.counters[s + "_tsql_cpu_ms"] = Median(each(*rounds, [](const BackupRound& r) { return r.tsql.cpuMs; }));
        state.counters[s + "_click_to_box_ms"] = Median(each(*rounds, field(&BackupFigures::clickToBoxMs)));
        state.counters[s + "_tsql_wall_ms"] = Median(each(*rounds, [](const BackupRound& r) { return r.tsql.wallMs; }));
        state.counters[s + "_box_to_table_ms"] = Median(each(*rounds, field(&BackupFigures::boxToTableMs)));
        state.counters[s + "_records_asked_to_box_ms"] = Median(each(*rounds, field(&BackupFigures::askedToBoxMs)));
        state.counters[s + "_worst_answer_asked_at_ms"] = Median(each(*rounds, field(&BackupFigures::worstAnswerAtMs)));
        state.counters[s + "_records_arrived_at_ms"] = Median(each(*rounds, field(&BackupFigures::recordsArrivedAtMs)));
        state.counters[s + "_tsql_records_wall_ms"] =
            Median(each(*rounds, [](const BackupRound& r) { return r.tsqlRecordsWallMs; }));
    }

    const char* storm = "backup storm of 32767 databases through the window on X";
    const auto line = [&](const char* what, const char* stage) { return std::string(storm) + ", " + what + ", " + stage; };
    const auto worstOf = [&](const char* what, double BackupFigures::*m, double limit, const char* unit) {
        Target(line(what, "first in a new process (worst of 3)"), Worst(each(firsts, field(m))), limit, unit);
        Target(line(what, "steady (worst)"), Worst(each(steadies, field(m))), limit, unit);
    };
    const auto medianOf = [&](const char* what, const std::function<double(const BackupRound&)>& f, double limit,
                              const char* unit) {
        Target(line(what, "first in a new process (median of 3)"), Median(each(firsts, f)), limit, unit);
        Target(line(what, "steady (median)"), Median(each(steadies, f)), limit, unit);
    };
    worstOf("worst event-loop answer time", &BackupFigures::worstAnswerMs, 16.0, " ms");
    worstOf("longest wait for the elapsed time to advance", &BackupFigures::longestElapsedWaitMs, 1100.0, " ms");
    worstOf("dialog size changed (1 yes, 0 no)", &BackupFigures::sizeChanged, 0.0, "");
    worstOf("peak resident memory growth", &BackupFigures::peakGrowthMb, 32.0, " MB");
    worstOf("resident memory growth left after the box is closed", &BackupFigures::leftGrowthMb, 16.0, " MB");
    medianOf("client CPU click -> box / lean db-lib loop's for the batch and the records", leanRatio, 1.5, "x");
    medianOf("wall click -> box / tsql reading the same replies", wallRatio, 1.2, "x");
    medianOf("records' last byte -> box's pixels in the X server", field(&BackupFigures::recordsToBoxMs), 150.0, " ms");
    Figure(line("client CPU click -> box / tsql's for the same replies", "first in a new process (median of 3)"),
           Median(each(firsts, tsqlRatio)));
    Figure(line("client CPU click -> box / tsql's for the same replies", "steady (median)"),
           Median(each(steadies, tsqlRatio)));
}

BENCHMARK(Listing)->Iterations(kSteadyListings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Backup)->Iterations(kSteadyBackups)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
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
    g_leanStatements = dir.filePath(QStringLiteral("lean-statements"));
    if (!WriteLeanStatements(g_leanStatements))
        return 1;
    StartServer(); // before any thread of this process exists

    // The session this process and its first clicks run in, as on a desktop.
    RuntimeDir runtime;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Path()));
    XServer x;
    SessionBus bus;
    qputenv("DISPLAY", QByteArray::fromStdString(x.Display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.Address()));
    QApplication app(argc, argv);
    g_watch = std::make_unique<PixelWatch>(x.Display());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTargets();
    g_server.Stop();
    g_watch.reset();
    return 0;
}
