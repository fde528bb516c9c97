#pragma once
// What the windowed programs check before any application object exists:
// their command line and whether a window can be shown here at all.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvandel {

// The windowed programs' own arguments, read before any application object
// exists: Qt's options (-platform, -style, ...) and their values are left
// for Qt, "--" ends the options, anything else that begins with '-' is an
// error. error: a one-line reason; empty when the line is usable.
struct WindowArguments {
    QStringList operands;
    QString error;
};
WindowArguments ReadWindowArguments(const QStringList& arguments);

// Why a window cannot be shown here, in one line, or nothing: the platform
// Qt would use (-platform, else QT_QPA_PLATFORM, else the desktop's) needs a
// display server and none is named. Qt would otherwise abort the program.
std::optional<QString> NoDisplayReason(const QStringList& arguments, const QProcessEnvironment& environment);

// Prints "<program>: <reason>" and the usage to standard error; returns 2.
int UsageError(const QString& program, const QString& reason, const QString& usage);
// Prints "<program>: <reason>" to standard error; returns 1.
int CannotStart(const QString& program, const QString& reason);

} // namespace orvandel
