#include "cli/output_stream.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>

namespace orvandel::cli {

namespace {

struct Output {
    Q_DECLARE_TR_FUNCTIONS(Output)
};

} // namespace

OutputStream::OutputStream(std::FILE* stream, QString name) : stream_(stream), name_(std::move(name)) {}

bool OutputStream::Fail(int error)
{
    error_ = error != 0 ? error : EIO;
    return false;
}

bool OutputStream::Write(QByteArrayView bytes, Flush flush)
{
    const std::lock_guard lock(mutex_);
    if (error_ != 0)
        return false;
    errno = 0;
    if (!bytes.isEmpty() && std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stream_) != std::size_t(bytes.size()))
        return Fail(errno);
    if (flush == Flush::Now && std::fflush(stream_) != 0)
        return Fail(errno);
    return true;
}

bool OutputStream::Finish()
{
    const std::lock_guard lock(mutex_);
    if (error_ != 0)
        return false;
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
        return Fail(errno);
    return true;
}

bool OutputStream::Failed() const
{
    const std::lock_guard lock(mutex_);
    return error_ != 0;
}

QString OutputStream::Reason() const
{
    const std::lock_guard lock(mutex_);
    if (error_ == 0)
        return {};
    return Output::tr("Cannot write to %1: %2.").arg(name_, QString::fromLocal8Bit(std::strerror(error_)));
}

} // namespace orvandel::cli
