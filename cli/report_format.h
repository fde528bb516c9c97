#pragma once
// The outcome of a run as orvandel-cli prints it on standard output: aligned
// columns for a person, or one JSON document for a program (its fields are
// documented in orvandel-cli(1)).

#include "cli/options.h"
#include "cli/server_run.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace orvandel::cli {

struct RunSummary {
    Options options;
    int status = kExitSuccess;
    std::vector<ServerOutcome> servers; // in the order the data link files were named
};

// "done", "failed", ... in the user's language.
QString OutcomeText(Outcome outcome);
// The JSON document's words for it, always the same.
QString OutcomeKey(Outcome outcome);

// Why a database was skipped, in the user's language ("offline", "a
// database snapshot"), and the JSON document's word for it ("offline", "snapshot").
QString SkipText(SkipReason reason);
QString SkipKey(SkipReason reason);

// The version of the JSON document's keys, its "schemaVersion".
inline constexpr int kJsonSchemaVersion = 1;

// Columns a terminal gives the text: East Asian wide characters take two.
int DisplayWidth(QStringView text);

QString FormatText(const RunSummary& summary);
// The same text as UTF-8 (FormatText(summary).toUtf8()), handed to write a
// buffer at a time rather than built whole. journal: each line begins with
// its syslog priority, as journald reads it ("<3>" a failed database's row).
void WriteText(const RunSummary& summary, const std::function<void(QByteArrayView)>& write, bool journal = false);
QByteArray FormatJson(const RunSummary& summary);

// The text a server's report is, printed as soon as that server ends:
// FormatText's block for it, the header of a listing of several servers
// before the first block (header), the server column as wide as any of
// theirs (serverWidth, ServerColumnWidth's). Then, once all have ended,
// FormatSummaryText: the summary lines, one a server, in the order named.
int ServerColumnWidth(const QStringList& servers);
QByteArray FormatServerText(const Options& options, const ServerOutcome& server, qsizetype servers, bool header,
                            int serverWidth, bool journal = false);
QByteArray FormatSummaryText(const RunSummary& summary, bool journal = false);

} // namespace orvandel::cli
