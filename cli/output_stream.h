#pragma once
// Standard output or standard error with its first write error kept: a full
// disk, a closed pipe (SIGPIPE is ignored) or a hung-up terminal fails the
// run instead of ending it or passing unseen. Any thread; writes are whole.

#include <QByteArrayView>
#include <QString>
#include <cstdio>
#include <mutex>

namespace orvandel::cli {

class OutputStream {
public:
    // name: how the reason names the stream ("standard output").
    OutputStream(std::FILE* stream, QString name);

    // Writes, and flushes unless told to wait for more; false from the first
    // failure on, and nothing more is written after it.
    enum class Flush { Now, Later };
    bool Write(QByteArrayView bytes, Flush flush = Flush::Now);
    // Flushes what the C library still holds; false on a failure, now or before.
    bool Finish();
    bool Failed() const;
    // "Cannot write to standard output: No space left on device."; empty while none.
    QString Reason() const;

private:
    bool Fail(int error);

    std::FILE* stream_;
    QString name_;
    mutable std::mutex mutex_;
    int error_ = 0;
};

} // namespace orvandel::cli
