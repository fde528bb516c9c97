#pragma once
// What both programs answer on the command line before any window is made:
// --help and --version print to standard output and need no display.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace orvandel {

enum class InfoRequest { None, Help, Version };

// Looks at the arguments after the program's own name, up to a "--": the first
// "--help" or "--version" wins; anything else is left to the program.
InfoRequest FindInfoRequest(const QStringList& arguments);

// The version from the build, as project() gives it.
QString ProgramVersion();

// "<name> <version>" and a line end, GNU style.
QString VersionText(const QString& programName);

// The arguments as the C runtime hands them over, decoded as the system's
// locale says; usable before QCoreApplication exists.
QStringList ArgumentList(int argc, const char* const* argv);

// When the command line asks for --help or --version, prints the answer to
// standard output and returns the exit code (0, or 1 when it could not be
// written). Otherwise returns nothing and leaves no application object behind,
// so that the caller creates its QApplication as usual. The texts are made with
// a QCoreApplication alive, which needs no display.
std::optional<int> AnswerInfoRequest(int argc, char** argv, const std::function<QString()>& programName,
                                     const std::function<QString()>& helpText);

} // namespace orvandel
