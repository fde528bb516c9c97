#pragma once
// Errors of the data-access layer. Every exception of the project carries its
// message as UTF-8 in what(); the application's error box decodes it.

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <vector>

namespace orvandel {

// One diagnostic record as the driver or the server reported it.
struct DiagRecord {
    QString sqlState;      // five characters, e.g. "42000"
    qint32 nativeError = 0; // the server's message number, e.g. 3201
    int severity = 0;       // the server's severity class; 0 when the driver did not say
    int state = 0;          // the server's message state; 0 when not said
    int line = 0;           // the line of the batch it concerns; 0 when not said
    QString message;        // the text without the driver manager's and the driver's "[...]" prefixes
    // An error of the server (class 11 and above) or of the client library,
    // not information; the data layer decides it once, on either route.
    bool error = false;
};

// Receives every message of a statement, information and errors alike, one
// at a time in the order the server sent them, as they arrive, on the thread
// that runs the statement. The records of the login and the driver's own
// word for a cancel or a time-out (the statement's Ending says it) are not
// among them.
using MessageHandler = std::function<void(const DiagRecord&)>;

// The texts of these records, one a line: the message of an error made of them.
inline QString JoinMessages(const std::vector<DiagRecord>& records)
{
    QStringList texts;
    for (const DiagRecord& r : records)
        texts.append(r.message);
    return texts.join(QLatin1Char('\n'));
}

// How a login or a statement ended. Anything but Completed means it was cut
// short; Completed with errors means the server or the library refused it.
enum class Ending {
    Completed,
    Cancelled,      // the user asked for it; an attention was sent, or the login was stopped
    TimedOut,       // its time-out passed; an attention was sent, or the login was stopped
    ConnectionLost, // the connection is gone, or could not be trusted any more
    ProtocolError,  // the server's reply made no sense; the connection was dropped
};

// What failed, for the one place that words a failure for the user.
struct FailureKind {
    Ending ending = Ending::Completed;
    bool login = false;             // the failure came while logging in
    bool beforeSending = false;     // nothing of the statement reached the server (a login failure included)
    int timeoutSeconds = 0;         // the time-out that applied, for Ending::TimedOut
    bool integratedSecurity = false; // the login used the caller's Kerberos ticket
};

// what() holds the records' own texts, one a line (or the layer's English
// sentence where there are none); the user's words are made from kind() and
// records() elsewhere.
class DataAccessError : public std::runtime_error {
public:
    explicit DataAccessError(const QString& message, std::vector<DiagRecord> records = {}, FailureKind kind = {})
        : std::runtime_error(message.toStdString()), records_(std::move(records)), kind_(kind) {}
    QString message() const { return QString::fromUtf8(what()); }
    // Every error record of the failed call or batch, in the order the server sent them.
    const std::vector<DiagRecord>& records() const { return records_; }
    const FailureKind& kind() const { return kind_; }
    Ending ending() const { return kind_.ending; }

private:
    std::vector<DiagRecord> records_;
    FailureKind kind_;
};

// The data link file cannot be read or makes no usable connection.
class DataLinkError : public DataAccessError {
public:
    using DataAccessError::DataAccessError;
};

} // namespace orvandel
