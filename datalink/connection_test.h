#pragma once
// The editor's test connection, run off the window's thread so that the
// dialog stays responsive while a login waits for its time-out.

#include "datalink/database_probe.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QThread;

namespace orvandel::datalink {

// Each test runs the probe on a thread of its own. Runs on the worker thread;
// results reach the window through queued calls only. A test that is
// abandoned (Abandon, or a newer Start) is stopped: db-lib's login ends at
// once; a driver that cannot be stopped runs on to its login time-out. Its
// outcome is dropped either way.
class ConnectionTester : public QObject {
    Q_OBJECT

public:
    explicit ConnectionTester(std::shared_ptr<DatabaseProbe> probe, QObject* parent = nullptr);
    // Stops every test and waits for its thread: they use the data access
    // layer's process-wide state, which must outlive them.
    ~ConnectionTester() override;

    // Starts a test with the init string; one already running is abandoned.
    void Start(const QString& initString);
    // Stops the running test and its waiting at once: neither signal comes for it.
    void Abandon();
    // Stops every test and waits at most this long for their threads; true
    // when none is left.
    bool StopAll(int waitMilliseconds);
    // A test whose outcome is awaited.
    bool Running() const { return current_ != 0; }
    // Threads still alive, those of abandoned tests included.
    int Threads() const { return static_cast<int>(threads_.size()); }

signals:
    void succeeded(const QStringList& databases);
    void failed(const QString& message);
    // A thread has ended (Threads() is one less).
    void threadEnded();

private:
    struct Job;
    std::shared_ptr<DatabaseProbe> probe_;
    std::vector<std::pair<QThread*, std::shared_ptr<Job>>> threads_;
    quint64 current_ = 0; // the test awaited; 0: none
    quint64 lastId_ = 0;
};

} // namespace orvandel::datalink
