#pragma once
// Named jobs: the arguments of a scheduled run kept in a file of the user's,
// so that a timer or a crontab line names the job and nothing else.
//
// The file holds one argument a line, as on the command line: "backup", or
// an option and its value, "--folder D:\Backups" (the value is the rest of
// the line, spaces and all, without quotes). Blank lines and lines that
// begin with '#' are skipped.

#include "cli/bounded_file.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace orvandel::cli {

// "<user configuration folder>/orvandel/jobs": $XDG_CONFIG_HOME, else ~/.config.
QString JobFolder();

// A name is looked up in the job folder as NAME.conf; anything with a '/' is a path.
QString JobFilePath(const QString& nameOrPath, const QString& jobFolder);

// The file's arguments, in order.
QStringList ParseJobFile(const QString& text);

// The arguments with every "--job NAME" or "--job=NAME" replaced by that job's
// arguments, where it stands. error: why a job could not be read, in the
// user's language. readFile returns nothing when the file cannot be read.
struct ExpandedArguments {
    QStringList arguments;
    QString error;
};
using ReadFile = std::function<std::optional<QString>(const QString& path)>;
ExpandedArguments ExpandJobs(const QStringList& arguments, const QString& jobFolder, const ReadFile& readFile);

// A job file is a few lines: anything longer is not one.
inline constexpr qint64 kMaxJobFileBytes = 64 * 1024;

// A job file's bytes as text: UTF-8, a BOM at the file's very start dropped
// (an editor's mark), anywhere else kept as a character of the line.
// Nothing, and why in error, when a line is not UTF-8: a name is never
// read otherwise than it was written.
std::optional<QString> DecodeJobText(const QByteArray& bytes, QString* error);

// Reads a job file as UTF-8, at most kMaxJobFileBytes, without a cancel.
std::optional<QString> ReadTextFile(const QString& path);

} // namespace orvandel::cli
