#include "datalink/connection_test.h"

#include "commands/outcome.h"

#include <QThread>

#include <algorithm>
#include <exception>

namespace orvandel::datalink {

// Written by the worker before its thread finishes, read on the window's
// thread after QThread::finished has arrived there.
struct ConnectionTester::Job {
    QString initString;
    std::shared_ptr<DatabaseProbe> probe;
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
    for (QThread* t : threads_) {
        t->wait();
        delete t;
    }
}

void ConnectionTester::Start(const QString& initString)
{
    auto job = std::make_shared<Job>();
    job->initString = initString;
    job->probe = probe_;
    const quint64 id = ++lastId_;
    current_ = id;

    QThread* thread = QThread::create([job] {
        try {
            job->databases = job->probe->ListDatabases(job->initString);
            job->ok = true;
        } catch (...) {
            job->error = orvandel::FailureText(std::current_exception());
        }
    });
    threads_.push_back(thread);
    // Queued: finished is emitted on the worker, this object lives on the window's thread.
    connect(thread, &QThread::finished, this, [this, thread, job, id] {
        threads_.erase(std::remove(threads_.begin(), threads_.end(), thread), threads_.end());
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
    current_ = 0;
}

} // namespace orvandel::datalink
