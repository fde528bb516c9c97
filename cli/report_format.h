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

// Columns a terminal gives the text: East Asian wide characters take two.
int DisplayWidth(QStringView text);

QString FormatText(const RunSummary& summary);
// The same text as UTF-8 (FormatText(summary).toUtf8()), handed to write a
// buffer at a time rather than built whole.
void WriteText(const RunSummary& summary, const std::function<void(QByteArrayView)>& write);
QByteArray FormatJson(const RunSummary& summary);

// The text a server's report is, printed as soon as that server ends:
// FormatText's block for it, the header of a listing of several servers
// before the first block (header), the server column as wide as any of
// theirs (serverWidth, ServerColumnWidth's). Then, once all have ended,
// FormatSummaryText: the summary lines, one a server, in the order named.
int ServerColumnWidth(const QStringList& servers);
QByteArray FormatServerText(const Options& options, const ServerOutcome& server, qsizetype servers, bool header,
                            int serverWidth);
QByteArray FormatSummaryText(const RunSummary& summary);

} // namespace orvandel::cli
