#include "cli/bounded_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvandel::cli {

namespace {

constexpr int kPollMs = 100;

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

BoundedRead ReadBoundedFile(const QString& path, qint64 maxBytes, const std::function<bool()>& stop)
{
    BoundedRead out;
    const auto fail = [&out](BoundedRead::Failure failure, int error = 0) {
        out.failure = failure;
        if (error != 0)
            out.reason = SystemReason(error);
        out.bytes.reset();
        return out;
    };
    Fd file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        return fail(BoundedRead::Failure::Unreadable, errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return fail(BoundedRead::Failure::Unreadable, errno);
    if (S_ISDIR(st.st_mode))
        return fail(BoundedRead::Failure::Unreadable, EISDIR);
    if (S_ISREG(st.st_mode) && st.st_size > maxBytes)
        return fail(BoundedRead::Failure::TooLarge);
    // A FIFO reports its end only once a writer has come and gone; until
    // then poll() says nothing and the wait goes on, stop() permitting.
    const bool waits = !S_ISREG(st.st_mode);
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        if (stop())
            return fail(BoundedRead::Failure::Cancelled);
        if (waits) {
            pollfd p{file.fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, kPollMs);
            if (ready < 0 && errno != EINTR)
                return fail(BoundedRead::Failure::Unreadable, errno);
            if (ready <= 0)
                continue;
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
        }
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return fail(BoundedRead::Failure::Unreadable, errno);
        }
        if (n == 0)
            break;
        if (bytes.size() + n > maxBytes)
            return fail(BoundedRead::Failure::TooLarge);
        bytes.append(buffer, n);
    }
    out.bytes = std::move(bytes);
    return out;
}

BoundedRead::Failure CheckSmallRegularFile(const QString& path, qint64 maxBytes, QString* reason)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (reason)
            *reason = SystemReason(errno);
        return BoundedRead::Failure::Unreadable;
    }
    if (!S_ISREG(st.st_mode))
        return BoundedRead::Failure::NotRegular;
    return st.st_size > maxBytes ? BoundedRead::Failure::TooLarge : BoundedRead::Failure::None;
}

} // namespace orvandel::cli
