#pragma once
// orvandel-cli's command line: what to run, on which databases and servers,
// and how to show it. Qt Core only.

#include "batches/backup_batch.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace orvandel::cli {

enum class Command { List, Backup, ShrinkLog };
enum class OutputFormat { Text, Json };

// Which of a server's databases a command takes: --database names and --all
// choose, --user-only chooses the user databases, --exclude leaves out.
struct Choice {
    QStringList databases; // exact names, in the order given, each once
    bool all = false;
    bool userOnly = false;
    QStringList excludes;  // shell globs
    bool Chooses() const { return all || userOnly || !databases.isEmpty(); }
    // Only the listing can say which databases --all, --user-only and --exclude take.
    bool NeedsListing() const { return all || userOnly || !excludes.isEmpty(); }
};

struct Options {
    Command command = Command::List;
    TBackupKind kind = TBackupKind::bkFull;
    QString folder;
    Choice choice;
    QStringList udls;      // empty: the window's own data link file
    int jobs = 1;          // servers run at once
    bool printBatch = false;
    OutputFormat format = OutputFormat::Text;
    bool quiet = false;
    QString passwordFile;            // empty: $CREDENTIALS_DIRECTORY/password, if any
    bool allowReadableSecret = false;
    BackupOptions backup;            // --copy-only, --checksum, --compress, --verify, --keep-days
    int timeoutSeconds = 0;          // each server's whole run; 0: no limit
};

// What the command line asks for. error: a one-line reason, in the user's
// language; the caller adds the usage and exits 2.
struct ParsedArguments {
    std::optional<Options> options;
    bool help = false;
    bool version = false;
    QString error;
};

// arguments: without the program's name, --job already expanded.
ParsedArguments ParseArguments(const QStringList& arguments);

// The usage lines, printed by --help and after a usage error.
QString UsageText();
// --help: the usage and every option.
QString HelpText(const QString& dataLinkFileName);

// Whether --NAME takes a value ("folder": yes, "all": no).
bool OptionTakesValue(const QString& name);

// --timeout's value: "90s", "15m", "2h", "1h30m", "1h30m15s" or a bare number
// of seconds; nothing for anything else, 0 among it.
std::optional<int> ParseDuration(const QString& text);
// The shortest of those forms for a number of seconds: 5400 is "1h30m".
QString DurationText(int seconds);

QString CommandName(Command command);
QString KindName(TBackupKind kind);

} // namespace orvandel::cli
