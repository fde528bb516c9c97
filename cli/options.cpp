#include "cli/options.h"

#include "cli/datalink_command.h"
#include "cli/secrets.h"
#include "dataaccess/errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <limits>
#include <utility>

#include <algorithm>

namespace orvandel::cli {

namespace {

struct Usage {
    Q_DECLARE_TR_FUNCTIONS(Usage)
};

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption kind{QStringLiteral("kind"), {}, QStringLiteral("KIND")};
    QCommandLineOption folder{QStringLiteral("folder"), {}, QStringLiteral("PATH")};
    QCommandLineOption database{QStringLiteral("database"), {}, QStringLiteral("NAME")};
    QCommandLineOption all{QStringLiteral("all")};
    QCommandLineOption exclude{QStringLiteral("exclude"), {}, QStringLiteral("PATTERN")};
    QCommandLineOption userOnly{QStringLiteral("user-only")};
    QCommandLineOption udl{QStringLiteral("udl"), {}, QStringLiteral("FILE")};
    QCommandLineOption jobs{QStringLiteral("jobs"), {}, QStringLiteral("N")};
    QCommandLineOption printBatch{QStringLiteral("print-batch")};
    QCommandLineOption format{QStringLiteral("format"), {}, QStringLiteral("FORMAT")};
    QCommandLineOption quiet{QStringList{QStringLiteral("q"), QStringLiteral("quiet")}};
    QCommandLineOption help{QStringLiteral("help")};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption passwordFile{QStringLiteral("password-file"), {}, QStringLiteral("FILE")};
    QCommandLineOption allowReadableSecret{QStringLiteral("allow-readable-secret")};
    QCommandLineOption copyOnly{QStringLiteral("copy-only")};
    QCommandLineOption checksum{QStringLiteral("checksum")};
    QCommandLineOption compress{QStringLiteral("compress")};
    QCommandLineOption verify{QStringLiteral("verify")};
    QCommandLineOption keepDays{QStringLiteral("keep-days"), {}, QStringLiteral("N")};
    QCommandLineOption timeout{QStringLiteral("timeout"), {}, QStringLiteral("DURATION")};

    Parser()
    {
        // "-q" alone, never "-quiet" read as -q -u -i ...
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({kind, folder, database, all, exclude, userOnly, udl, jobs, printBatch, format, quiet, help,
                           version});
        parser.addOptions({passwordFile, allowReadableSecret});
        parser.addOptions({copyOnly, checksum, compress, verify, keepDays});
        parser.addOption(timeout);
    }

    bool AnyBackupOption() const
    {
        for (const QCommandLineOption* o : {&copyOnly, &checksum, &compress, &verify, &keepDays})
            if (parser.isSet(*o))
                return true;
        return false;
    }
};

std::optional<Command> CommandNamed(const QString& name)
{
    if (name == u"list")
        return Command::List;
    if (name == u"backup")
        return Command::Backup;
    if (name == u"shrink-log")
        return Command::ShrinkLog;
    return std::nullopt;
}

std::optional<TBackupKind> KindNamed(const QString& name)
{
    if (name == u"full")
        return TBackupKind::bkFull;
    if (name == u"diff")
        return TBackupKind::bkDifferential;
    if (name == u"log")
        return TBackupKind::bkLog;
    return std::nullopt;
}

// The options beyond the kind; false with the reason in error.
template <typename Single>
bool ParseBackupOptions(const Parser& p, const Single& single, Options& o, QString& error)
{
    o.backup.copyOnly = p.parser.isSet(p.copyOnly);
    o.backup.checksum = p.parser.isSet(p.checksum);
    o.backup.compress = p.parser.isSet(p.compress);
    o.backup.verify = p.parser.isSet(p.verify);
    const auto days = single(p.keepDays);
    if (!days)
        return false;
    if (p.parser.isSet(p.keepDays)) {
        // Digits only: toInt would take "+7" and " 7", and a clean-up that
        // deletes files takes no number it has to guess at.
        bool ok = !days->isEmpty() && days->size() <= 5
            && std::all_of(days->begin(), days->end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const int n = ok ? days->toInt(&ok) : 0;
        if (!ok || n < 1 || n > kMaxKeepDays) {
            error = Usage::tr("--keep-days takes a whole number of days from 1 to %1, not '%2'.")
                        .arg(kMaxKeepDays)
                        .arg(*days);
            return false;
        }
        o.backup.keepDays = n;
    }
    try {
        RequireBackupOptions(o.kind, o.backup);
    } catch (const DataAccessError& e) {
        error = e.message();
        return false;
    }
    return true;
}

} // namespace

bool OptionTakesValue(const QString& name)
{
    static const Parser p;
    for (const QCommandLineOption& o :
         {p.kind, p.folder, p.database, p.exclude, p.udl, p.jobs, p.format, p.keepDays, p.timeout})
        if (o.names().contains(name))
            return true;
    return false;
}

std::optional<int> ParseDuration(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(?:([0-9]+)|(?:([0-9]+)h)?(?:([0-9]+)m)?(?:([0-9]+)s)?)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (text.isEmpty() || !m.hasMatch())
        return std::nullopt;
    // Seconds past what an int holds are no limit anyone means: refused, not wrapped.
    qint64 total = 0;
    static constexpr std::pair<int, int> kUnits[] = {{1, 1}, {2, 3600}, {3, 60}, {4, 1}}; // capture, seconds
    for (const auto& [group, unit] : kUnits) {
        const QStringView digits = m.capturedView(group);
        if (digits.isEmpty())
            continue;
        if (digits.size() > 10)
            return std::nullopt;
        total += digits.toLongLong() * unit;
        if (total > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    if (total == 0)
        return std::nullopt;
    return int(total);
}

QString DurationText(int seconds)
{
    QString text;
    if (seconds >= 3600)
        text += QStringLiteral("%1h").arg(seconds / 3600);
    if (seconds % 3600 >= 60)
        text += QStringLiteral("%1m").arg(seconds % 3600 / 60);
    if (seconds % 60 != 0 || seconds == 0)
        text += QStringLiteral("%1s").arg(seconds % 60);
    return text;
}

QString CommandName(Command command)
{
    switch (command) {
    case Command::List:
        return QStringLiteral("list");
    case Command::Backup:
        return QStringLiteral("backup");
    case Command::ShrinkLog:
        return QStringLiteral("shrink-log");
    }
    return {};
}

QString KindName(TBackupKind kind)
{
    switch (kind) {
    case TBackupKind::bkFull:
        return QStringLiteral("full");
    case TBackupKind::bkDifferential:
        return QStringLiteral("diff");
    case TBackupKind::bkLog:
        return QStringLiteral("log");
    }
    return {};
}

ParsedArguments ParseArguments(const QStringList& arguments)
{
    ParsedArguments out;
    Parser p;
    // QCommandLineParser takes the program's name first.
    if (!p.parser.parse(QStringList{QStringLiteral("orvandel-cli")} + arguments)) {
        out.error = p.parser.errorText();
        return out;
    }
    if (p.parser.isSet(p.help)) {
        out.help = true;
        return out;
    }
    if (p.parser.isSet(p.version)) {
        out.version = true;
        return out;
    }
    const QStringList positional = p.parser.positionalArguments();
    if (positional.isEmpty()) {
        out.error = Usage::tr("No command given: list, backup or shrink-log.");
        return out;
    }
    if (positional.size() > 1) {
        out.error = Usage::tr("Unexpected argument '%1'.").arg(positional.at(1));
        return out;
    }
    const auto command = CommandNamed(positional.front());
    if (!command) {
        out.error = Usage::tr("Unknown command '%1'.").arg(positional.front());
        return out;
    }

    Options o;
    o.command = *command;
    const auto single = [&](const QCommandLineOption& option) -> std::optional<QString> {
        const QStringList values = p.parser.values(option);
        if (values.size() > 1) {
            out.error = Usage::tr("--%1 may be given only once.").arg(option.names().constLast());
            return std::nullopt;
        }
        return values.value(0);
    };

    const bool backupOptions = p.parser.isSet(p.kind) || p.parser.isSet(p.folder);
    const bool choiceOptions = p.parser.isSet(p.database) || p.parser.isSet(p.all) || p.parser.isSet(p.exclude)
                               || p.parser.isSet(p.userOnly);
    if (o.command != Command::Backup && backupOptions) {
        out.error = Usage::tr("--kind and --folder belong to backup.");
        return out;
    }
    if (o.command != Command::Backup && p.AnyBackupOption()) {
        out.error = Usage::tr("--copy-only, --checksum, --compress, --verify and --keep-days belong to backup.");
        return out;
    }
    if (o.command == Command::List && (choiceOptions || p.parser.isSet(p.printBatch))) {
        out.error = Usage::tr("list takes no choice of databases and sends no batch.");
        return out;
    }

    if (o.command == Command::Backup) {
        const auto kind = single(p.kind);
        if (!kind)
            return out;
        if (!kind->isEmpty()) {
            const auto named = KindNamed(*kind);
            if (!named) {
                out.error = Usage::tr("Unknown backup kind '%1': full, diff or log.").arg(*kind);
                return out;
            }
            o.kind = *named;
        }
        const auto folder = single(p.folder);
        if (!folder)
            return out;
        if (folder->isEmpty()) {
            out.error = Usage::tr("backup needs --folder, the folder as the server sees it.");
            return out;
        }
        o.folder = *folder;
        if (!ParseBackupOptions(p, single, o, out.error))
            return out;
    }

    // A set beside the list: a whole instance's names, each looked up once.
    QSet<QString> named;
    for (const QString& name : p.parser.values(p.database))
        if (!named.contains(name)) {
            named.insert(name);
            o.choice.databases << name;
        }
    o.choice.all = p.parser.isSet(p.all);
    o.choice.userOnly = p.parser.isSet(p.userOnly);
    o.choice.excludes = p.parser.values(p.exclude);
    if (o.command != Command::List && !o.choice.Chooses()) {
        out.error = Usage::tr("Choose the databases: --database NAME, --all or --user-only.");
        return out;
    }

    o.printBatch = p.parser.isSet(p.printBatch);
    o.udls = p.parser.values(p.udl);
    if (o.udls.contains(QString())) {
        out.error = Usage::tr("--udl needs a file name.");
        return out;
    }
    if (const auto jobs = single(p.jobs); !jobs) {
        return out;
    } else if (!jobs->isEmpty()) {
        bool ok = false;
        o.jobs = jobs->toInt(&ok);
        if (!ok || o.jobs < 1) {
            out.error = Usage::tr("--jobs takes a whole number of at least 1, not '%1'.").arg(*jobs);
            return out;
        }
    }
    if (const auto format = single(p.format); !format) {
        return out;
    } else if (*format == u"json") {
        o.format = OutputFormat::Json;
    } else if (!format->isEmpty() && *format != u"text") {
        out.error = Usage::tr("Unknown format '%1': text or json.").arg(*format);
        return out;
    }
    o.quiet = p.parser.isSet(p.quiet);
    if (const auto passwordFile = single(p.passwordFile); !passwordFile)
        return out;
    else
        o.passwordFile = *passwordFile;
    o.allowReadableSecret = p.parser.isSet(p.allowReadableSecret);
    // Given more than once (a unit's and its job's), the tighter limit holds.
    for (const QString& timeout : p.parser.values(p.timeout)) {
        const std::optional<int> seconds = ParseDuration(timeout);
        if (!seconds) {
            out.error = Usage::tr("--timeout takes a duration such as 90s, 15m, 2h or 1h30m, more than 0, not '%1'.")
                            .arg(timeout);
            return out;
        }
        o.timeoutSeconds = o.timeoutSeconds == 0 ? *seconds : std::min(o.timeoutSeconds, *seconds);
    }
    out.options = std::move(o);
    return out;
}

QString UsageText()
{
    return Usage::tr("Usage: orvandel-cli list [--udl FILE]... [--jobs N] [--format text|json] [--quiet]\n"
                     "       orvandel-cli backup --kind full|diff|log --folder PATH CHOICE [OPTION]...\n"
                     "       orvandel-cli shrink-log CHOICE [OPTION]...\n"
                     "       orvandel-cli --job NAME [OPTION]...\n"
                     "CHOICE: --database NAME... | --all | --user-only, with --exclude PATTERN...\n");
}

namespace {

QString BackupOptionsHelp()
{
    return Usage::tr("Backup options, in the same one batch:\n"
                     "  --copy-only        COPY_ONLY: moves neither the differential base nor the log chain\n"
                     "                     (not with --kind diff)\n"
                     "  --checksum         CHECKSUM on the backup, and on its verify\n"
                     "  --compress         COMPRESSION; an edition without it fails each database with the\n"
                     "                     server's own error\n"
                     "  --verify           RESTORE VERIFYONLY of each file right after its backup; a failed\n"
                     "                     verify is a failed database. The outcome's Verify column says\n"
                     "                     verified, verify failed or not verified.\n"
                     "  --keep-days N      after the backups, delete on the server this kind's files of this\n"
                     "                     program's naming in --folder older than N days (1 to %1), only of\n"
                     "                     the databases whose backup succeeded; the outcome lists each file.\n"
                     "                     A clean-up error or a file left behind makes the status 1.\n"
                     "The batch marks these steps with PRINT lines, each a mark and a path:\n"
                     "  \"%2<file>\" or \"%3<file>\" after each verify;\n"
                     "  \"%4<folder>\", then for each file it chose\n"
                     "  \"%5<file>\", \"%6<file>\" or \"%7<file>\".\n")
        .arg(kMaxKeepDays)
        .arg(kVerifiedPrint.toString(), kVerifyFailedPrint.toString(), kCleanUpPrint.toString(),
             kDeletedPrint.toString(), kNotDeletedPrint.toString(), kUnconfirmedPrint.toString());
}

} // namespace

QString HelpText(const QString& dataLinkFileName)
{
    return UsageText() + u'\n'
        + Usage::tr("Lists a server's databases, backs up the chosen ones or shrinks their logs, with the same\n"
                    "batches as the window, and prints each database's outcome.\n"
                    "\n"
                    "  --database NAME    a database by its exact name (repeatable)\n"
                    "  --all              every database of the server\n"
                    "  --user-only        leave out master, model, msdb and tempdb\n"
                    "  --exclude PATTERN  leave out the databases that match a shell glob (repeatable)\n"
                    "  --kind KIND        full, diff or log (backup; full by default)\n"
                    "  --folder PATH      the backup folder as the server sees it (backup)\n"
                    "  --udl FILE         a data link file (repeatable; default: %1)\n"
                    "  --jobs N           run N servers at a time (default 1)\n"
                    "  --print-batch      print the batch and send nothing but the listing\n"
                    "  --format FORMAT    text or json\n"
                    "  --timeout DURATION end a server's run past it: 90s, 15m, 2h, 1h30m or seconds\n"
                    "  -q, --quiet        print only the outcome\n"
                    "  --job NAME         read arguments from ~/.config/orvandel/jobs/NAME.conf\n"
                    "  --help, --version\n"
                    "\n"
                    "Exit status: 0 all succeeded, 1 a database failed or the server reported an error,\n"
                    "2 usage error, 3 no connection or login, 130 cancelled; a server past --timeout is a failure (1).\n")
              .arg(dataLinkFileName)
        + u'\n' + BackupOptionsHelp() + u'\n' + LoginOptionsHelp() + u'\n' + DataLinkUsage();
}

} // namespace orvandel::cli
