#pragma once
// Which of a server's listed databases a command takes, as the check list
// the window would have: the listing's names in its order, the chosen ones
// checked. Names the listing does not hold are never sent.

#include "cli/options.h"
#include "commands/listing.h"
#include "connection/database_list.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace orvandel::cli {

// How the server tells two names apart. Under its default collations
// (…_CI_AS) "Sales" and "sales" are one database, and so are "ｓａｌｅｓ"
// (full width) and "sales", "あ" and "ア" (kana type), but not "café" and
// "cafe"; a _CS_ collation keeps cases apart, _KS and _WS kana types and
// widths, and _AI puts accents aside; a binary one compares code points.
struct NameComparison {
    bool caseInsensitive = true;
    bool accentInsensitive = false;
    bool kanaInsensitive = true;
    bool widthInsensitive = true;

    static const NameComparison CaseInsensitive; // the defaults: _CI_AS
    static const NameComparison CaseSensitive;   // by code point, as binary collations
    friend bool operator==(const NameComparison&, const NameComparison&) = default;
};
inline constexpr NameComparison NameComparison::CaseInsensitive{true, false, true, true};
inline constexpr NameComparison NameComparison::CaseSensitive{false, false, false, false};

// The comparison of a collation's name as SERVERPROPERTY('Collation') gives
// it. An empty or unknown name is taken as the server's defaults are.
NameComparison ComparisonOfCollation(const QString& collation);

// A name as the comparison sees it: two names are one database when their
// keys are equal. Each code point is folded on its own (a half-width
// katakana with a separate voiced mark stays two characters).
QString NameKey(const QString& name, const NameComparison& comparison);

// master, model, msdb, tempdb, by the server's case-insensitive names.
bool IsSystemDatabase(const QString& name);

// A shell glob, compiled once for many names, over code points (a character
// outside the BMP is one character): '*' any run of characters, '?' one,
// "[...]" one of a set with ranges "a-z" and the classes "[:alpha:]",
// "[:digit:]", "[:alnum:]", "[:upper:]", "[:lower:]", "[:space:]", "[:blank:]",
// "[:punct:]", "[:xdigit:]", "[:cntrl:]", "[:print:]", "[:graph:]"; "[!...]"
// or "[^...]" none of it; '\' takes the next character as it is. A '[' without
// its ']' is itself; a class of another name matches nothing. Database names
// are not paths: '*' matches '/' too.
class GlobPattern {
public:
    explicit GlobPattern(const QString& pattern, NameComparison comparison = NameComparison::CaseSensitive);
    ~GlobPattern();
    GlobPattern(GlobPattern&&) noexcept;
    GlobPattern& operator=(GlobPattern&&) noexcept;
    bool Matches(const QString& name) const;

    struct Token;

private:
    std::vector<Token> tokens_;
    NameComparison comparison_;
};

bool GlobMatches(const QString& pattern, const QString& name,
                 NameComparison comparison = NameComparison::CaseSensitive);

// Why --all or --user-only leaves a database out: the server would refuse
// the command on it, whatever the night.
enum class SkipReason : quint8 {
    None,
    TempdbBackup,          // 3147
    TempdbRecovery,        // its recovery model cannot be changed (5058)
    Snapshot,              // 3002; a snapshot cannot be altered either
    Offline,
    Restoring,
    Recovering,
    RecoveryPending,
    Suspect,
    Emergency,
    NotOnline,             // another state that is not ONLINE
    Standby,               // 3036; read-only for a shrink
    ReadOnly,              // a shrink cannot change its recovery model
    SecondaryFull,         // a secondary replica takes only copy-only full backups (3059)
    SecondaryDifferential, // nor any differential
    NotPreferredReplica,   // sys.fn_hadr_backup_is_preferred_replica said 0 (log backups)
    Resolving,             // its replica is resolving its role
    AvailabilityGroup,     // a shrink cannot take it out of FULL recovery (1468)
    MasterFullOnly,        // 3024
    SimpleRecovery,        // 4208
};

// What the server would refuse of this command on this database; None: send it.
SkipReason ServerRefuses(const QString& name, const DatabaseCondition& condition, Command command,
                         TBackupKind kind);

struct SkippedDatabase {
    QString name;
    SkipReason reason = SkipReason::None;
};

struct ChosenDatabases {
    DatabaseList databases;           // the listing, chosen names checked
    QStringList notFound;             // --database names the listing does not hold
    QStringList unreadable;           // chosen names the client library could not read whole
    std::vector<SkippedDatabase> skipped; // taken by --all or --user-only, left out, in the listing's order
};

// --database and --exclude compare as the server does.
ChosenDatabases ChooseDatabases(DatabaseList listing, const Choice& choice,
                                NameComparison comparison = NameComparison::CaseInsensitive);

// The CLI's listing: names compared as its collation does, and what --all
// and --user-only take left out where the server would refuse it. A name
// given with --database is always sent, so that the server's own answer is
// what the run reports.
ChosenDatabases ChooseDatabases(ServerListing listing, const Choice& choice, Command command, TBackupKind kind);

// --print-batch without a listing: the named databases, all checked.
DatabaseList NamedDatabases(const Choice& choice);

} // namespace orvandel::cli
