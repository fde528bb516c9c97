#pragma once
// The one place where a failed command becomes the user's words. The data
// layer says how a login or a batch ended and keeps every record; this says
// it in Chinese, once, whichever front end shows it.

#include "commands/report_table.h"
#include "dataaccess/errors.h"

#include <QString>
#include <exception>
#include <stdexcept>
#include <utility>

namespace orvandel {

inline constexpr const char* kCancelledText = "操作已取消";
inline constexpr const char* kConnectionLostText = "与服务器的连接已断开";
inline constexpr const char* kProtocolErrorText = "服务器的回复不合协议（协议错误），连接已断开";
QString CommandTimedOutText(int seconds);
QString LoginTimedOutText(int seconds);
// Said after a failed login that used the caller's Kerberos ticket.
QString KerberosTicketHint();

// A failed command in the user's words, with the per-database details the
// error box offers beside it.
class CommandFailure : public std::runtime_error {
public:
    explicit CommandFailure(const QString& message, QString details = {}, ReportTable table = {},
                            QString attention = {})
        : std::runtime_error(message.toStdString()), details_(std::move(details)), table_(std::move(table)),
          attention_(std::move(attention)) {}
    QString message() const { return QString::fromUtf8(what()); }
    // The per-item outcome as text (the table's, or why there is none).
    const QString& details() const { return details_; }
    const ReportTable& table() const { return table_; }
    // A line of what needs the user's attention; empty: nothing more.
    const QString& attention() const { return attention_; }
    // The run's whole log; empty: none.
    const QString& logFile() const { return logFile_; }
    void SetLogFile(QString file) { logFile_ = std::move(file); }

private:
    QString logFile_;
    QString details_;
    ReportTable table_;
    QString attention_;
};

// The words for a failure of the data layer: a line that says how it ended
// where it was cut short, then the server's and the library's own texts.
// After a cancel only the server's errors follow (what happened before it).
QString FailureText(const DataAccessError& error);
// Any failure: the data layer's as above, a worded one as it is, others by
// their own message.
QString FailureText(const std::exception_ptr& error);

// Runs work and returns what it returns; a failure of the data layer leaves
// it as a CommandFailure in the user's words.
template <typename Work>
decltype(auto) Worded(Work&& work)
{
    try {
        return std::forward<Work>(work)();
    } catch (const DataAccessError& e) {
        throw CommandFailure(FailureText(e));
    }
}

} // namespace orvandel
