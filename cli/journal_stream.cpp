#include "cli/journal_stream.h"

#include <sys/stat.h>

namespace orvandel::cli {

namespace {

bool Decimal(QByteArrayView digits, quint64& value)
{
    if (digits.isEmpty() || digits.size() > 20)
        return false;
    value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        const quint64 next = value * 10 + quint64(c - '0');
        if (next / 10 != value)
            return false;
        value = next;
    }
    return true;
}

} // namespace

bool NamesStream(QByteArrayView journalStream, quint64 device, quint64 inode)
{
    const qsizetype colon = journalStream.indexOf(':');
    if (colon < 0)
        return false;
    quint64 d = 0, i = 0;
    return Decimal(journalStream.first(colon), d) && Decimal(journalStream.sliced(colon + 1), i) && d == device
        && i == inode;
}

bool IsJournalStream(int fd, QByteArrayView journalStream)
{
    if (journalStream.isEmpty())
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return NamesStream(journalStream, quint64(st.st_dev), quint64(st.st_ino));
}

QByteArray WithPriority(Priority priority, QByteArrayView text)
{
    const char prefix[] = {'<', char('0' + int(priority)), '>'};
    QByteArray out;
    out.reserve(text.size() + 4);
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        end = end < 0 ? text.size() : end;
        out.append(prefix, sizeof prefix);
        out.append(text.sliced(from, end - from));
        out.append('\n');
        from = end + 1;
    }
    return out;
}

} // namespace orvandel::cli
