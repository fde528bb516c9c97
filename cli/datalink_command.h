#pragma once
// orvandel-cli datalink: writes a data link file without a display, through
// the one data link model (WriteDataLink, SaveDataLinkFile: UTF-16LE with its
// mark, owner-only, the Windows editor's key order), or shows one with its
// password masked. Qt Core only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace orvandel::cli {

struct DataLinkRequest {
    QString file;
    bool show = false;
    QString provider;
    QString server; // the server, or MSDASQL's data source name
    QString user;
    QString catalog;
    bool integrated = false;
    bool passwordFromStdin = false;
};

struct ParsedDataLinkArguments {
    std::optional<DataLinkRequest> request;
    bool help = false;
    QString error; // one line, in the user's language; the caller adds the usage and exits 2
};

// Is this command line the datalink command? arguments: without the program's name.
bool IsDataLinkCommand(const QStringList& arguments);

// arguments: after "datalink".
ParsedDataLinkArguments ParseDataLinkArguments(const QStringList& arguments);

// The init string the request writes; password: std::nullopt when none is saved.
QString DataLinkInitString(const DataLinkRequest& request, const std::optional<QString>& password);

// --show: one line per setting in the file's order, "Keyword: value", any
// password (Password, PWD= and Password= in the ODBC string) as "***", and
// control characters escaped; an ODBC string that cannot be read is not shown.
QString DataLinkSettingsText(const QString& initString);

// Where the command reads and writes; tests hand in their own.
struct DataLinkIo {
    std::function<std::optional<QString>()> readPassword; // std::nullopt: none could be read (said on err)
    std::function<void(const QByteArray&)> out;
    std::function<void(const QByteArray&)> err;
};

// Runs the command; returns the exit status (0, 1 a file that cannot be
// written or read, 2 a usage error).
int RunDataLinkCommand(const QStringList& arguments, const DataLinkIo& io);

// The password as the standard input gives it: a line typed without echo on
// a terminal, else the whole input with one final line end dropped.
std::optional<QString> ReadPasswordFromStdin(const std::function<void(const QByteArray&)>& err);

QString DataLinkUsage();

} // namespace orvandel::cli
