// A library that says when it is loaded: its constructor appends a line to
// the file $ORVANDEL_TEST_MARKER names. It has no ODBC function.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void SayLoaded()
{
    const char* marker = std::getenv("ORVANDEL_TEST_MARKER");
    if (!marker)
        return;
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    static const char kLine[] = "loaded\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, kLine, sizeof kLine - 1);
    ::close(fd);
}

} // namespace
