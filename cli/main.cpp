// orvandel-cli: the window's commands for unattended runs.
#include "cli/datalink_command.h"
#include "cli/job_file.h"
#include "cli/options.h"
#include "cli/progress_output.h"
#include "cli/report_format.h"
#include "cli/secrets.h"
#include "cli/selection.h"
#include "cli/server_run.h"
#include "cli/signal_watch.h"
#include "commands/maintenance.h"
#include "commands/outcome.h"
#include "config/program_info.h"
#include "connection/datalink.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace orvandel;
using namespace orvandel::cli;

namespace {

void Print(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

int UsageError(const QString& reason)
{
    Print(stderr, (QStringLiteral("orvandel-cli: ") + reason + u'\n' + UsageText()).toUtf8());
    return kExitUsage;
}

// The batch a run would send for the named databases, built as the run builds it.
int PrintBatch(const Options& options)
{
    const std::vector<CheckListItem> items = NamedItems(options.choice);
    try {
        const QString batch = options.command == Command::Backup
                                  ? BackupBatchText({items, options.folder, options.kind})
                                  : LogShrinkBatchText(items);
        Print(stdout, (batch + u'\n').toUtf8());
        return kExitSuccess;
    } catch (const DataAccessError& e) {
        Print(stderr, (QStringLiteral("orvandel-cli: ") + FailureText(e) + u'\n').toUtf8());
        return kExitFailed;
    }
}

void LoadTranslations(QCoreApplication& app, QTranslator& own, QTranslator& core, QTranslator& qt)
{
    // English is the source; a zh locale finds the Chinese texts. The core's
    // texts are written in Chinese: where the program speaks English, so do they.
    if (own.load(QLocale(), QStringLiteral("orvandel-cli"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        app.installTranslator(&own);
    else if (core.load(QStringLiteral(":/i18n/orvandel-core_en.qm")))
        app.installTranslator(&core);
    if (qt.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qt);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread inherits the mask.
    BlockWatchedSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvandel-cli"));
    QTranslator own, core, qt;
    LoadTranslations(app, own, core, qt);

    if (IsDataLinkCommand(QCoreApplication::arguments().mid(1)))
        return RunDataLinkCommand(QCoreApplication::arguments().mid(2),
                                  {[] { return ReadPasswordFromStdin([](const QByteArray& b) { Print(stderr, b); }); },
                                   [](const QByteArray& b) { Print(stdout, b); },
                                   [](const QByteArray& b) { Print(stderr, b); }});

    const ExpandedArguments expanded = ExpandJobs(QCoreApplication::arguments().mid(1), JobFolder(), ReadTextFile);
    if (!expanded.error.isEmpty())
        return UsageError(expanded.error);
    const ParsedArguments parsed = ParseArguments(expanded.arguments);
    if (parsed.help) {
        Print(stdout, HelpText(DataLinkFileName()).toUtf8());
        return kExitSuccess;
    }
    if (parsed.version) {
        Print(stdout, VersionText(QStringLiteral("orvandel-cli")).toUtf8());
        return kExitSuccess;
    }
    if (!parsed.options)
        return UsageError(parsed.error);
    const Options& options = *parsed.options;
    if (options.printBatch)
        return PrintBatch(options);
    if (const QString why = SetUpCliLogin(options.passwordFile, options.allowReadableSecret); !why.isEmpty()) {
        Print(stderr, (QStringLiteral("orvandel-cli: ") + why + u'\n').toUtf8());
        return kExitNoConnection;
    }

    const QStringList udls = options.udls.isEmpty() ? QStringList{DataLinkFileName()} : options.udls;
    CancelSwitch cancel;
    const bool terminal = isatty(STDERR_FILENO) == 1;
    auto progress = options.quiet ? nullptr
                                  : std::make_unique<ProgressOutput>(
                                        [](const QByteArray& b) { Print(stderr, b); }, terminal, SteadyMilliseconds);
    const SignalWatch watch([&cancel] { cancel.Cancel(); },
                              [] {
                                  Print(stderr, "\n");
                                  _exit(kExitCancelled);
                              });

    // Kept to the process's end and never destroyed: a whole instance's
    // listing is 32,767 strings, and freeing them one by one on the way out
    // is work no one sees.
    static RunSummary& summary = *new RunSummary;
    summary.options = options;
    summary.servers.resize(std::size_t(udls.size()));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i; (i = next++) < udls.size();) {
            SilentListener silent;
            std::unique_ptr<CommandListener> listener = progress ? progress->ForServer(udls.at(i)) : nullptr;
            summary.servers[std::size_t(i)] = RunOnServer(options, udls.at(i), listener ? *listener : silent, cancel);
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < std::min<qsizetype>(options.jobs, udls.size()); ++j)
        workers.emplace_back(work);
    work();
    for (std::thread& t : workers)
        t.join();
    progress.reset();

    for (const ServerOutcome& s : summary.servers)
        summary.status = WorstStatus(summary.status, s.status);
    if (options.format == OutputFormat::Json) {
        Print(stdout, FormatJson(summary));
    } else {
        WriteText(summary, [](QByteArrayView b) { std::fwrite(b.data(), 1, std::size_t(b.size()), stdout); });
        std::fflush(stdout);
    }
    return summary.status;
}
