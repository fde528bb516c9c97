#include "datalink/connection_test.h"

#include "commands/outcome.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <exception>

namespace orvandel::datalink {

// Written by the worker before its thread finishes, read on the window's
// thread after QThread::finished has arrived there.
struct ConnectionTester::Job {
    quint64 id = 0;
    QString initString;
    std::shared_ptr<DatabaseProbe> probe;
    ProbeStop stop;
    QStringList databases;
    QString error;
    bool ok = false;
};

ConnectionTester::ConnectionTester(std::shared_ptr<DatabaseProbe> probe, QObject* parent)
    : QObject(parent), probe_(std::move(probe))
{
}

ConnectionTester::~ConnectionTester()
{
    for (auto& [thread, job] : threads_)
        job->stop.Stop();
    for (auto& [thread, job] : threads_) {
        thread->wait();
        delete thread;
    }
}

bool ConnectionTester::StopAll(int waitMilliseconds)
{
    current_ = 0;
    for (auto& [thread, job] : threads_)
        job->stop.Stop();
    QDeadlineTimer deadline(waitMilliseconds);
    bool ended = true;
    for (auto& [thread, job] : threads_)
        ended = thread->wait(deadline) && ended;
    return ended;
}

void ConnectionTester::Start(const QString& initString)
{
    Abandon();
    auto job = std::make_shared<Job>();
    job->initString = initString;
    job->probe = probe_;
    const quint64 id = ++lastId_;
    job->id = id;
    current_ = id;

    QThread* thread = QThread::create([job] {
        try {
            job->databases = job->probe->ListDatabases(job->initString, job->stop);
            job->ok = true;
        } catch (...) {
            job->error = orvandel::FailureText(std::current_exception());
        }
    });
    threads_.emplace_back(thread, job);
    // Queued: finished is emitted on the worker, this object lives on the window's thread.
    connect(thread, &QThread::finished, this, [this, thread, job, id] {
        threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                      [thread](const auto& entry) { return entry.first == thread; }),
                       threads_.end());
        thread->deleteLater();
        const bool awaited = id == current_;
        if (awaited)
            current_ = 0;
        emit threadEnded();
        if (!awaited)
            return;
        if (job->ok)
            emit succeeded(job->databases);
        else
            emit failed(job->error);
    }, Qt::QueuedConnection);
    thread->start();
}

void ConnectionTester::Abandon()
{
    for (auto& [thread, job] : threads_)
        if (job->id == current_)
            job->stop.Stop();
    current_ = 0;
}

} // namespace orvandel::datalink
