#include "cli/selection.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvandel::cli {

struct GlobPattern::Token {
    enum class Kind { Literal, One, Run, Set };
    enum Class : unsigned {
        kAlpha = 1u << 0,
        kDigit = 1u << 1,
        kAlnum = 1u << 2,
        kUpper = 1u << 3,
        kLower = 1u << 4,
        kSpace = 1u << 5,
        kBlank = 1u << 6,
        kPunct = 1u << 7,
        kXdigit = 1u << 8,
        kCntrl = 1u << 9,
        kPrint = 1u << 10,
        kGraph = 1u << 11,
        kNothing = 1u << 12, // a class of no known name
    };
    Kind kind = Kind::Literal;
    char32_t c = 0;                                  // Literal, folded when the comparison folds
    bool negated = false;                            // Set
    unsigned classes = 0;                            // Set
    std::vector<std::pair<char32_t, char32_t>> ranges; // Set, single characters as c-c
};

namespace {

using Token = GlobPattern::Token;

char32_t Fold(char32_t c, const NameComparison& comparison)
{
    if (c >= 0x80) {
        if (comparison.widthInsensitive) {
            if (c >= 0xFF01 && c <= 0xFF5E)
                c -= 0xFEE0; // full-width ASCII
            else if (c == 0x3000)
                c = U' ';
            else if (c >= 0xFF61 && c <= 0xFFEE) {
                const QString wide = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC);
                if (wide.size() == 1)
                    c = wide.at(0).unicode();
            }
        }
        if (comparison.kanaInsensitive && c >= 0x3041 && c <= 0x3096)
            c += 0x60; // hiragana as katakana
        if (comparison.accentInsensitive) {
            const QList<uint> parts = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D).toUcs4();
            if (parts.size() > 1
                && std::all_of(parts.begin() + 1, parts.end(),
                               [](uint m) { return QChar::category(char32_t(m)) == QChar::Mark_NonSpacing; }))
                c = char32_t(parts.front());
        }
    }
    return comparison.caseInsensitive ? QChar::toCaseFolded(c) : c;
}

unsigned ClassNamed(std::u32string_view name)
{
    static const std::pair<std::u32string_view, unsigned> kClasses[] = {
        {U"alpha", Token::kAlpha}, {U"digit", Token::kDigit}, {U"alnum", Token::kAlnum},
        {U"upper", Token::kUpper}, {U"lower", Token::kLower}, {U"space", Token::kSpace},
        {U"blank", Token::kBlank}, {U"punct", Token::kPunct}, {U"xdigit", Token::kXdigit},
        {U"cntrl", Token::kCntrl}, {U"print", Token::kPrint}, {U"graph", Token::kGraph},
    };
    for (const auto& [n, c] : kClasses)
        if (n == name)
            return c;
    return Token::kNothing;
}

bool InClasses(char32_t c, unsigned classes, const NameComparison& comparison)
{
    const bool asciiDigit = c >= U'0' && c <= U'9';
    const bool letter = QChar::isLetter(c);
    const bool folds = comparison.caseInsensitive;
    const bool cased = QChar::isUpper(c) || QChar::isLower(c) || QChar::toLower(c) != c || QChar::toUpper(c) != c;
    const auto cat = QChar::category(c);
    const bool control = cat == QChar::Other_Control;
    return ((classes & Token::kAlpha) && letter) || ((classes & Token::kDigit) && asciiDigit)
        || ((classes & Token::kAlnum) && (letter || asciiDigit))
        // Where the server does not see case, neither does a class of it.
        || ((classes & Token::kUpper) && (QChar::isUpper(c) || (folds && cased)))
        || ((classes & Token::kLower) && (QChar::isLower(c) || (folds && cased)))
        || ((classes & Token::kSpace) && QChar::isSpace(c)) || ((classes & Token::kBlank) && (c == U' ' || c == U'\t'))
        || ((classes & Token::kPunct) && (QChar::isPunct(c) || QChar::isSymbol(c)))
        || ((classes & Token::kXdigit)
            && (asciiDigit || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F')))
        || ((classes & Token::kCntrl) && control) || ((classes & Token::kPrint) && QChar::isPrint(c))
        || ((classes & Token::kGraph) && QChar::isPrint(c) && !QChar::isSpace(c));
}

bool InSet(const Token& t, char32_t c, const NameComparison& comparison)
{
    bool in = InClasses(c, t.classes, comparison);
    const char32_t folded = Fold(c, comparison);
    for (auto [low, high] : t.ranges) {
        if (in)
            break;
        in = (c >= low && c <= high) || (folded >= Fold(low, comparison) && folded <= Fold(high, comparison));
        if (!in && comparison.caseInsensitive) {
            const char32_t upper = QChar::toUpper(c), lower = QChar::toLower(c);
            in = (upper >= low && upper <= high) || (lower >= low && lower <= high);
        }
    }
    return in != t.negated;
}

// The set that begins at p[i] == '[', or nothing when it has no ']'.
std::optional<std::pair<Token, std::size_t>> ParseSet(const std::u32string& p, std::size_t i)
{
    Token t;
    t.kind = Token::Kind::Set;
    std::size_t j = i + 1;
    if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
        t.negated = true;
        ++j;
    }
    bool first = true;
    while (j < p.size() && (p[j] != U']' || first)) {
        first = false;
        if (p[j] == U'[' && j + 1 < p.size() && p[j + 1] == U':') {
            const std::size_t end = p.find(U":]", j + 2);
            if (end != std::u32string::npos) {
                t.classes |= ClassNamed(std::u32string_view(p).substr(j + 2, end - j - 2));
                j = end + 2;
                continue;
            }
        }
        char32_t low = p[j];
        if (low == U'\\' && j + 1 < p.size())
            low = p[++j];
        ++j;
        char32_t high = low;
        if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
            high = p[j + 1];
            if (high == U'\\' && j + 2 < p.size())
                high = p[++j + 1];
            j += 2;
        }
        t.ranges.emplace_back(low, high);
    }
    if (j >= p.size())
        return std::nullopt;
    return std::pair{std::move(t), j + 1};
}

Token Of(Token::Kind kind)
{
    Token t;
    t.kind = kind;
    return t;
}

std::u32string CodePoints(const QString& s)
{
    const QList<uint> ucs4 = s.toUcs4();
    return std::u32string(ucs4.cbegin(), ucs4.cend());
}

} // namespace

GlobPattern::GlobPattern(const QString& pattern, NameComparison comparison) : comparison_(comparison)
{
    const std::u32string p = CodePoints(pattern);
    const auto literal = [&](char32_t c) {
        Token t;
        t.c = Fold(c, comparison);
        tokens_.push_back(std::move(t));
    };
    for (std::size_t i = 0; i < p.size();) {
        const char32_t c = p[i];
        if (c == U'*') {
            if (tokens_.empty() || tokens_.back().kind != Token::Kind::Run)
                tokens_.push_back(Of(Token::Kind::Run));
            ++i;
        } else if (c == U'?') {
            tokens_.push_back(Of(Token::Kind::One));
            ++i;
        } else if (c == U'\\' && i + 1 < p.size()) {
            literal(p[i + 1]);
            i += 2;
        } else if (c == U'[') {
            if (auto set = ParseSet(p, i)) {
                tokens_.push_back(std::move(set->first));
                i = set->second;
            } else {
                literal(c);
                ++i;
            }
        } else {
            literal(c);
            ++i;
        }
    }
}

GlobPattern::~GlobPattern() = default;
GlobPattern::GlobPattern(GlobPattern&&) noexcept = default;
GlobPattern& GlobPattern::operator=(GlobPattern&&) noexcept = default;

bool GlobPattern::Matches(const QString& name) const
{
    const std::u32string s = CodePoints(name);
    // The usual backtracking over the last '*' only: linear in the name for
    // patterns of one '*', and never exponential.
    std::size_t t = 0, c = 0, starT = std::u32string::npos, starC = 0;
    while (c < s.size()) {
        if (t < tokens_.size()) {
            const Token& k = tokens_[t];
            bool step = false;
            switch (k.kind) {
            case Token::Kind::Run:
                starT = t++;
                starC = c;
                continue;
            case Token::Kind::One:
                step = true;
                break;
            case Token::Kind::Literal:
                step = Fold(s[c], comparison_) == k.c;
                break;
            case Token::Kind::Set:
                step = InSet(k, s[c], comparison_);
                break;
            }
            if (step) {
                ++t;
                ++c;
                continue;
            }
        }
        if (starT == std::u32string::npos)
            return false;
        t = starT + 1;
        c = ++starC;
    }
    while (t < tokens_.size() && tokens_[t].kind == Token::Kind::Run)
        ++t;
    return t == tokens_.size();
}

NameComparison ComparisonOfCollation(const QString& collation)
{
    const QStringList parts = collation.toUpper().split(u'_');
    const auto has = [&](const char* part) { return parts.contains(QLatin1String(part)); };
    if (has("BIN") || has("BIN2"))
        return NameComparison::CaseSensitive;
    NameComparison c;
    c.caseInsensitive = !has("CS");
    c.accentInsensitive = has("AI");
    // Kana type and width count only where the name says so.
    c.kanaInsensitive = !has("KS");
    c.widthInsensitive = !has("WS");
    return c;
}

QString NameKey(const QString& name, const NameComparison& comparison)
{
    if (comparison == NameComparison::CaseSensitive)
        return name;
    // Most names are ASCII: nothing but their case to fold.
    if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return comparison.caseInsensitive ? name.toCaseFolded() : name;
    // Appended one by one: QString::fromUcs4 would drop a leading U+FEFF as
    // a byte-order mark, and "\ufeffbom" would be "bom".
    const QList<uint> points = name.toUcs4();
    QString folded;
    folded.reserve(name.size());
    for (uint p : points)
        folded += QChar::fromUcs4(Fold(char32_t(p), comparison));
    return folded;
}

bool IsSystemDatabase(const QString& name)
{
    static const QStringList system = {QStringLiteral("master"), QStringLiteral("model"), QStringLiteral("msdb"),
                                       QStringLiteral("tempdb")};
    return system.contains(name, Qt::CaseInsensitive);
}

bool GlobMatches(const QString& pattern, const QString& name, NameComparison comparison)
{
    return GlobPattern(pattern, comparison).Matches(name);
}

namespace {

// skip: for the names --all or --user-only take and no --database names,
// why the server would refuse them; null: nothing is skipped.
ChosenDatabases Choose(DatabaseList listing, const Choice& choice, NameComparison comparison,
                       const std::function<SkipReason(qsizetype row, const QString& name)>& skip)
{
    std::vector<GlobPattern> excludes;
    excludes.reserve(std::size_t(choice.excludes.size()));
    for (const QString& p : choice.excludes)
        excludes.emplace_back(p, comparison);
    const auto excluded = [&](const QString& name) {
        if (choice.userOnly && IsSystemDatabase(name))
            return true;
        return std::any_of(excludes.begin(), excludes.end(), [&](const GlobPattern& g) { return g.Matches(name); });
    };
    const auto key = [comparison](const QString& name) { return NameKey(name, comparison); };

    QSet<QString> named;
    named.reserve(choice.databases.size());
    for (const QString& name : choice.databases)
        named.insert(key(name));
    const bool everything = choice.all || (choice.userOnly && choice.databases.isEmpty());

    ChosenDatabases out;
    // What the server has, only to tell which named databases it has not:
    // with none named, a whole instance's names need no set.
    const bool anyNamed = !choice.databases.isEmpty();
    QSet<QString> listed;
    for (qsizetype i = 0; i < listing.size(); ++i) {
        const QString name = listing.Name(i);
        if (listing.Unconvertible(i)) {
            // Its text may be another database's name: it neither matches
            // a --database name nor stands for one.
            if (everything && !excluded(name))
                out.unreadable << name;
            listing.SetChecked(i, false);
            continue;
        }
        const QString k = anyNamed ? key(name) : QString();
        if (anyNamed)
            listed.insert(k);
        const bool byName = anyNamed && named.contains(k);
        bool chosen = (everything || byName) && !excluded(name);
        if (chosen && !byName && skip) {
            if (const SkipReason why = skip(i, name); why != SkipReason::None) {
                out.skipped.push_back({name, why});
                chosen = false;
            }
        }
        listing.SetChecked(i, chosen);
    }
    out.databases = std::move(listing);
    for (const QString& name : choice.databases)
        if (!listed.contains(key(name)) && !excluded(name))
            out.notFound << name;
    return out;
}

SkipReason StateReason(DatabaseCondition::State state)
{
    switch (state) {
    case DatabaseCondition::State::Online:
        return SkipReason::None;
    case DatabaseCondition::State::Restoring:
        return SkipReason::Restoring;
    case DatabaseCondition::State::Recovering:
        return SkipReason::Recovering;
    case DatabaseCondition::State::RecoveryPending:
        return SkipReason::RecoveryPending;
    case DatabaseCondition::State::Suspect:
        return SkipReason::Suspect;
    case DatabaseCondition::State::Emergency:
        return SkipReason::Emergency;
    case DatabaseCondition::State::Offline:
        return SkipReason::Offline;
    case DatabaseCondition::State::Other:
        return SkipReason::NotOnline;
    }
    return SkipReason::NotOnline;
}

} // namespace

SkipReason ServerRefuses(const QString& name, const DatabaseCondition& c, Command command, TBackupKind kind)
{
    using Role = DatabaseCondition::Role;
    const bool tempdb = name.compare(QLatin1String("tempdb"), Qt::CaseInsensitive) == 0;
    if (tempdb)
        return command == Command::ShrinkLog ? SkipReason::TempdbRecovery : SkipReason::TempdbBackup;
    if (c.snapshot)
        return SkipReason::Snapshot;
    if (const SkipReason state = StateReason(c.state); state != SkipReason::None)
        return state;
    if (c.standby)
        return SkipReason::Standby;
    if (c.role == Role::Resolving)
        return SkipReason::Resolving;
    if (command == Command::ShrinkLog) {
        if (c.readOnly)
            return SkipReason::ReadOnly;
        // Every database of a group stays in FULL recovery, on any replica;
        // one whose role the server would not tell is in a group all the same.
        if (c.role != Role::None)
            return SkipReason::AvailabilityGroup;
        return SkipReason::None;
    }
    const bool master = name.compare(QLatin1String("master"), Qt::CaseInsensitive) == 0;
    if (master && kind != TBackupKind::bkFull)
        return SkipReason::MasterFullOnly;
    if (kind == TBackupKind::bkLog && c.recovery == DatabaseCondition::Recovery::Simple)
        return SkipReason::SimpleRecovery;
    // The batches take no COPY_ONLY: a secondary refuses their full and
    // differential backups. Its log backups it takes; the group's backup
    // preference says which replica's job should, and only of the backups
    // a secondary could take: full and differential ones run on the primary.
    if (c.role == Role::Secondary && kind == TBackupKind::bkFull)
        return SkipReason::SecondaryFull;
    if (c.role == Role::Secondary && kind == TBackupKind::bkDifferential)
        return SkipReason::SecondaryDifferential;
    if (kind == TBackupKind::bkLog && !c.preferredForBackup)
        return SkipReason::NotPreferredReplica;
    return SkipReason::None;
}

ChosenDatabases ChooseDatabases(DatabaseList listing, const Choice& choice, NameComparison comparison)
{
    return Choose(std::move(listing), choice, comparison, {});
}

ChosenDatabases ChooseDatabases(ServerListing listing, const Choice& choice, Command command, TBackupKind kind)
{
    const std::vector<DatabaseCondition> conditions = std::move(listing.conditions);
    return Choose(std::move(listing.databases), choice, ComparisonOfCollation(listing.collation),
                  [&](qsizetype row, const QString& name) {
                      return std::size_t(row) < conditions.size()
                          ? ServerRefuses(name, conditions[std::size_t(row)], command, kind)
                          : SkipReason::None;
                  });
}

DatabaseList NamedDatabases(const Choice& choice)
{
    DatabaseList named(TextList(choice.databases));
    named.SetAllChecked(true);
    return named;
}

} // namespace orvandel::cli
