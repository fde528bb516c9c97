#include "tests/support/instance_model.h"
#include "tests/support/server_host.h"

#include "tests/support/tds_test_server.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace orvandel::tds {

QString RecoveryModelName(RecoveryModel model)
{
    switch (model) {
    case RecoveryModel::Full:
        return QStringLiteral("FULL");
    case RecoveryModel::BulkLogged:
        return QStringLiteral("BULK_LOGGED");
    case RecoveryModel::Simple:
        return QStringLiteral("SIMPLE");
    }
    return {};
}

namespace server_text {

QString BackupTerminating(bool log)
{
    return log ? QStringLiteral("BACKUP LOG is terminating abnormally.")
               : QStringLiteral("BACKUP DATABASE is terminating abnormally.");
}
QString CannotOpenDevice(const QString& file, int osError)
{
    QString why;
    switch (osError) {
    case 3:
        why = QStringLiteral("The system cannot find the path specified.");
        break;
    case 123:
        why = QStringLiteral("The filename, directory name, or volume label syntax is incorrect.");
        break;
    default:
        why = QStringLiteral("Access is denied.");
        break;
    }
    return QStringLiteral("Cannot open backup device '%1'. Operating system error %2(%3).").arg(file).arg(osError).arg(why);
}
QString NotAllowedWhileSimple()
{
    return QStringLiteral("The statement BACKUP LOG is not allowed while the recovery model is SIMPLE. Use BACKUP "
                          "DATABASE or change the recovery model using ALTER DATABASE.");
}
QString NoCurrentDatabaseBackup()
{
    return QStringLiteral("BACKUP LOG cannot be performed because there is no current database backup.");
}
QString NotOnTempdb()
{
    return QStringLiteral("Backup and restore operations are not allowed on database tempdb.");
}
QString NoDifferentialBase(const QString& database)
{
    return QStringLiteral("Cannot perform a differential backup for database \"%1\", because a current database "
                          "backup does not exist. Perform a full database backup by reissuing BACKUP DATABASE, "
                          "omitting the WITH DIFFERENTIAL option.")
        .arg(database);
}
QString OnlyFullBackupOfMaster()
{
    return QStringLiteral("You can only perform a full backup of the master database. Use BACKUP DATABASE to back up "
                          "the entire master database.");
}
QString NotOnSnapshot()
{
    return QStringLiteral("Cannot BACKUP or RESTORE a database snapshot.");
}
QString InStandby(const QString& database)
{
    return QStringLiteral("The database \"%1\" is in warm-standby state (set by executing RESTORE WITH STANDBY) and "
                          "cannot be backed up until the entire restore sequence is completed.")
        .arg(database);
}
QString Offline(const QString& database)
{
    return QStringLiteral("Database '%1' cannot be opened because it is offline.").arg(database);
}
QString InRestore(const QString& database)
{
    return QStringLiteral("Database '%1' cannot be opened. It is in the middle of a restore.").arg(database);
}
QString PermissionDenied(const QString& statement, const QString& database)
{
    return QStringLiteral("%1 permission denied in database '%2'.").arg(statement, database);
}
QString NotOnSecondary()
{
    return QStringLiteral("This BACKUP or RESTORE command is not supported on a database mirror or secondary replica.");
}
QString QueryPlanResources()
{
    return QStringLiteral("The query processor ran out of internal resources and could not produce a query plan. "
                          "This is a rare event and only expected for extremely complex queries or queries that "
                          "reference a very large number of tables or partitions. Please simplify the query. If you "
                          "believe you have received this message in error, contact Customer Support Services for "
                          "more information.");
}
QString AlterFailed()
{
    return QStringLiteral("ALTER DATABASE statement failed.");
}
QString MayNotAlter(const QString& database)
{
    return QStringLiteral("User does not have permission to alter database '%1', the database does not exist, or the "
                          "database is not in a state that allows access checks.")
        .arg(database);
}
QString DbccCompleted()
{
    return QStringLiteral("DBCC execution completed. If DBCC printed error messages, contact your system administrator.");
}

} // namespace server_text

namespace {

namespace text = server_text;

// ---------------------------------------------------------------- tokens

struct Token {
    enum Kind { Word, Var, Str, Ident, Num, Punct, End };
    Kind kind = End;
    QString text; // a literal's or a bracketed name's value, undoubled
    bool Is(const char* word) const
    {
        return (kind == Word || kind == Punct) && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
};

class NotUnderstood : public std::runtime_error {
public:
    explicit NotUnderstood(const QString& what) : std::runtime_error(what.toStdString()) {}
};

bool WordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'#' || c == u'$' || c == u'@';
}

std::vector<Token> Tokenize(const QString& sql)
{
    std::vector<Token> out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto quoted = [&](QChar close) {
        QString v;
        for (++i;; ++i) {
            if (i >= n)
                throw NotUnderstood(QStringLiteral("an unterminated literal or name"));
            if (sql[i] == close) {
                if (i + 1 < n && sql[i + 1] == close) {
                    v += close;
                    ++i;
                    continue;
                }
                ++i;
                return v;
            }
            v += sql[i];
        }
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            while (i < n && sql[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if ((c == u'N' || c == u'n') && i + 1 < n && sql[i + 1] == u'\'') {
            ++i;
            out.push_back({Token::Str, quoted(u'\'')});
        } else if (c == u'\'') {
            out.push_back({Token::Str, quoted(u'\'')});
        } else if (c == u'[') {
            out.push_back({Token::Ident, quoted(u']')});
        } else if (c == u'"') {
            out.push_back({Token::Ident, quoted(u'"')});
        } else if (c.isDigit()) {
            const qsizetype from = i;
            while (i < n && (sql[i].isDigit() || sql[i] == u'.'))
                ++i;
            out.push_back({Token::Num, sql.mid(from, i - from)});
        } else if (WordChar(c)) {
            const qsizetype from = i;
            while (i < n && WordChar(sql[i]))
                ++i;
            const QString w = sql.mid(from, i - from);
            out.push_back({w.startsWith(u'@') ? Token::Var : Token::Word, w});
        } else {
            static const QStringList pairs = {QStringLiteral("<>"), QStringLiteral(">="), QStringLiteral("<="),
                                              QStringLiteral("!="), QStringLiteral("+=")};
            const QString two = sql.mid(i, 2);
            if (pairs.contains(two)) {
                out.push_back({Token::Punct, two});
                i += 2;
            } else {
                out.push_back({Token::Punct, QString(c)});
                ++i;
            }
        }
    }
    out.push_back({Token::End, {}});
    return out;
}

// ---------------------------------------------------------------- values

struct Val {
    bool null = true;
    QString s;
    std::optional<QDateTime> date;
    static Val Of(QString v)
    {
        Val x;
        x.null = false;
        x.s = std::move(v);
        return x;
    }
    QString Str() const { return date ? date->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : s; }
};

struct Variable {
    Val value;
    int maxChars = -1; // -1: not cut
    bool table = false;
    QStringList rows;   // a table variable's names
};

struct CursorDef {
    bool all = true;
    QStringList names;  // the literals of the in list
    QString table;      // or the table variable it reads
    QStringList rows;
    int next = 0;
    bool open = false;
};

struct Scope {
    std::map<QString, Variable> vars; // by lower-case name
};

// LIKE as the server's case-insensitive collation reads it.
bool Like(const QString& value, const QString& pattern)
{
    QString re;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'%')
            re += QLatin1String(".*");
        else if (c == u'_')
            re += u'.';
        else if (c == u'[') {
            const qsizetype end = pattern.indexOf(u']', i + 1);
            if (end < 0) {
                re += QLatin1String("\\[");
            } else {
                QString set = pattern.mid(i + 1, end - i - 1);
                if (set.startsWith(u'^'))
                    set = u'^' + QRegularExpression::escape(set.mid(1));
                else
                    set = QRegularExpression::escape(set);
                re += u'[' + set + u']';
                i = end;
            }
        } else
            re += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(re),
                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption)
        .match(value)
        .hasMatch();
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The server's name order, as its case-insensitive collation sorts.
bool NameLess(const QString& a, const QString& b)
{
    const int ci = a.compare(b, Qt::CaseInsensitive);
    return ci != 0 ? ci < 0 : a < b;
}

} // namespace

// ---------------------------------------------------------------- the model

struct InstanceModel::Impl {
    mutable std::mutex mutex;
    std::vector<ModelDatabase> databases; // in name order
    std::map<QString, int> ids;           // database_id by lower-case name
    int nextId = 1;
    std::vector<BackupSetRow> history;
    std::vector<std::pair<QString, int>> refusedFolders;
    int inListLimit = 5000;
    QString serverName = QStringLiteral("TESTSRV");
    std::vector<ModelMessage> messages;
    std::vector<ShrinkAttempt> shrinks;

    ModelDatabase* Find(const QString& name)
    {
        for (ModelDatabase& d : databases)
            if (d.name == name)
                return &d;
        for (ModelDatabase& d : databases)
            if (SameName(d.name, name))
                return &d;
        return nullptr;
    }
    int IdOf(const QString& name)
    {
        auto [it, added] = ids.try_emplace(name.toLower(), nextId);
        if (added)
            ++nextId;
        return it->second;
    }
    void Sort()
    {
        std::stable_sort(databases.begin(), databases.end(),
                         [](const ModelDatabase& a, const ModelDatabase& b) { return NameLess(a.name, b.name); });
    }
};

namespace {

QString DataFileOf(const ModelDatabase& d)
{
    return d.dataFile.isEmpty() ? d.name : d.dataFile;
}
QString LogFileOf(const ModelDatabase& d)
{
    return d.logFile.isEmpty() ? d.name + QStringLiteral("_log") : d.logFile;
}

const QStringList kStatementWords = {
    "declare", "set", "select", "insert", "open", "close", "deallocate", "fetch", "while", "if", "else", "exec",
    "execute", "backup", "alter", "use", "dbcc", "print", "begin", "end", "raiserror", "return"};

// One run of a batch against the model: its reply, and where it stands.
class Engine {
public:
    Engine(InstanceModel::Impl& m) : m_(m) {}

    Script out;
    QString context = QStringLiteral("master");
    int fetchStatus = -1;
    bool statementError = false;
    std::map<QString, CursorDef> cursors;

    void Raise(const QString& database, std::int32_t number, std::uint8_t state, std::uint8_t severity,
               const QString& message)
    {
        out.push_back(severity > 10 ? Error(number, state, severity, message, m_.serverName)
                                    : Info(number, state, severity, message, m_.serverName));
        m_.messages.push_back({database, number, severity, message});
        if (severity > 10)
            statementError = true;
    }

    InstanceModel::Impl& m_;
};

class Batch {
public:
    Batch(Engine& e, std::vector<Token> tokens, Scope& scope, int level)
        : e_(e), m_(e.m_), t_(std::move(tokens)), scope_(scope), level_(level) {}

    // Refuses the batch as the compiler would, before anything runs; true
    // when it may run.
    bool Compile(const QString& turn)
    {
        for (std::size_t i = 0; i + 2 < t_.size(); ++i) {
            if (t_[i].Is("in") && t_[i + 1].Is("(") && t_[i + 2].kind == Token::Str) {
                int literals = 0;
                for (std::size_t j = i + 2; j < t_.size() && !t_[j].Is(")"); ++j)
                    literals += t_[j].kind == Token::Str ? 1 : 0;
                if (literals > m_.inListLimit) {
                    e_.Raise(turn, 8623, 1, 16, text::QueryPlanResources());
                    return false;
                }
            }
            if (t_[i].Is("values")) {
                int rows = 0, depth = 0;
                std::size_t j = i + 1;
                for (; j < t_.size(); ++j) {
                    if (t_[j].Is("("))
                        rows += depth++ == 0 ? 1 : 0;
                    else if (t_[j].Is(")"))
                        --depth;
                    else if (depth == 0 && !t_[j].Is(","))
                        break;
                }
                if (rows > 1000) {
                    e_.Raise(turn, 10738, 1, 15,
                             QStringLiteral("The number of row value expressions in the INSERT statement exceeds "
                                            "the maximum allowed number of 1000 row values."));
                    return false;
                }
            }
        }
        return true;
    }

    void RunAll()
    {
        while (Peek().kind != Token::End)
            Statement(true);
    }

private:
    // ------------------------------------------------ reading tokens
    const Token& Peek(std::size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
    const Token& Next()
    {
        const Token& t = Peek();
        if (p_ < t_.size() - 1)
            ++p_;
        return t;
    }
    bool Accept(const char* word)
    {
        if (!Peek().Is(word))
            return false;
        Next();
        return true;
    }
    void Expect(const char* word)
    {
        if (!Accept(word))
            Fail(QStringLiteral("'%1'").arg(QLatin1String(word)));
    }
    [[noreturn]] void Fail(const QString& expected) const
    {
        QStringList near;
        for (std::size_t i = p_; i < std::min(p_ + 8, t_.size()); ++i)
            near << t_[i].text;
        throw NotUnderstood(QStringLiteral("expected %1 at \"%2\"").arg(expected, near.join(u' ')));
    }
    QString Name() // a bracketed or plain name
    {
        const Token& t = Peek();
        if (t.kind != Token::Ident && t.kind != Token::Word)
            Fail(QStringLiteral("a name"));
        return Next().text;
    }

    Variable& VarRef(const QString& name)
    {
        const auto it = scope_.vars.find(name.toLower());
        if (it == scope_.vars.end())
            throw NotUnderstood(QStringLiteral("an undeclared variable %1").arg(name));
        return it->second;
    }
    void Assign(const QString& name, Val v)
    {
        Variable& var = VarRef(name);
        if (!v.null && var.maxChars >= 0 && !v.date)
            v.s.truncate(var.maxChars);
        var.value = std::move(v);
    }

    void EndStatement(DoneFlags flags = DoneFlags::Final, std::uint64_t count = 0, std::uint16_t curCmd = 0xC1)
    {
        if (e_.statementError)
            flags = flags | DoneFlags::Error;
        e_.out.push_back(level_ == 0 ? Done(flags, count, curCmd) : DoneInProc(flags, count, curCmd));
        e_.statementError = false;
    }

    // ------------------------------------------------ statements
    void Statement(bool run)
    {
        if (Accept(";"))
            return;
        const Token& k = Peek();
        if (k.kind != Token::Word)
            Fail(QStringLiteral("a statement"));
        if (Accept("begin")) {
            while (!Accept("end")) {
                if (Peek().kind == Token::End)
                    Fail(QStringLiteral("'end'"));
                Statement(run);
            }
        } else if (k.Is("declare")) {
            Declare(run);
        } else if (k.Is("set")) {
            Set(run);
        } else if (k.Is("select")) {
            Select(run);
        } else if (k.Is("insert")) {
            Insert(run);
        } else if (k.Is("open") || k.Is("close") || k.Is("deallocate")) {
            const QString op = Next().text.toLower();
            const QString name = Name().toLower();
            if (!run)
                return;
            auto it = e_.cursors.find(name);
            if (it == e_.cursors.end())
                throw NotUnderstood(QStringLiteral("a cursor %1 that was never declared").arg(name));
            if (op == u"open")
                OpenCursor(it->second);
            else if (op == u"close")
                it->second.open = false;
            else
                e_.cursors.erase(it);
        } else if (k.Is("fetch")) {
            Fetch(run);
        } else if (k.Is("while")) {
            While(run);
        } else if (k.Is("if")) {
            If(run);
        } else if (k.Is("exec") || k.Is("execute")) {
            Exec(run);
        } else if (k.Is("backup")) {
            Backup(run);
        } else if (k.Is("alter")) {
            Alter(run);
        } else if (k.Is("use")) {
            Next();
            const QString name = Name();
            if (run)
                Use(name);
        } else if (k.Is("dbcc")) {
            Dbcc(run);
        } else if (k.Is("print")) {
            Next();
            const Val v = Expr(run);
            if (run) {
                e_.Raise(e_.context, 0, 1, 0, v.null ? QString() : v.Str());
                EndStatement();
            }
        } else {
            Fail(QStringLiteral("a statement the model knows"));
        }
    }

    static int LengthOf(const QString& type, int declared)
    {
        const QString t = type.toLower();
        if (t == u"sysname")
            return 128;
        if (t == u"nvarchar" || t == u"varchar" || t == u"nchar" || t == u"char")
            return declared;
        return -1;
    }
    // A type and its length; -2 where none was written.
    std::pair<QString, int> Type()
    {
        const QString type = Name();
        int length = -2;
        if (Accept("(")) {
            if (Accept("max"))
                length = -1;
            else if (Peek().kind == Token::Num)
                length = Next().text.toInt();
            if (Accept(","))
                Next();
            Expect(")");
        }
        return {type, length};
    }

    void Declare(bool run)
    {
        Expect("declare");
        if (Peek().kind == Token::Word) {
            const QString name = Next().text.toLower();
            Expect("cursor");
            while (!Accept("for")) {
                if (Peek().kind != Token::Word)
                    Fail(QStringLiteral("'for'"));
                Next();
            }
            CursorDef c = CursorSelect();
            if (run)
                e_.cursors[name] = std::move(c);
            return;
        }
        do {
            if (Peek().kind != Token::Var)
                Fail(QStringLiteral("a variable"));
            const QString name = Next().text.toLower();
            Accept("as");
            Variable v;
            if (Accept("table")) {
                Expect("(");
                for (int depth = 1; depth > 0;) {
                    if (Peek().kind == Token::End)
                        Fail(QStringLiteral("')'"));
                    const Token& t = Next();
                    depth += t.Is("(") ? 1 : t.Is(")") ? -1 : 0;
                }
                v.table = true;
            } else {
                const auto [type, length] = Type();
                v.maxChars = LengthOf(type, length == -2 ? 1 : length);
                if (Accept("=")) {
                    const Val init = Expr(run);
                    if (run)
                        v.value = init;
                }
            }
            if (run)
                scope_.vars[name] = std::move(v);
        } while (Accept(","));
    }

    // select name from master..sysdatabases [where name in (...)] [order by name]
    CursorDef CursorSelect()
    {
        Expect("select");
        CursorDef c;
        bool catalogue = false;
        int depth = 0;
        while (Peek().kind != Token::End) {
            const Token& t = Peek();
            if (depth == 0 && t.kind == Token::Word && kStatementWords.contains(t.text.toLower()))
                break;
            if (t.Is(";") && depth == 0)
                break;
            if (t.Is("sysdatabases") || t.Is("databases"))
                catalogue = true;
            if (t.Is("in") && Peek(1).Is("(")) {
                Next();
                Next();
                ReadNameFilter(c.all, c.names, c.table);
                continue;
            }
            depth += t.Is("(") ? 1 : t.Is(")") ? -1 : 0;
            Next();
        }
        if (!catalogue)
            throw NotUnderstood(QStringLiteral("a cursor over the catalogue of databases"));
        return c;
    }

    // After "in (": literals, or "select name from @t", then ")".
    void ReadNameFilter(bool& all, QStringList& names, QString& table)
    {
        all = false;
        if (Accept("select")) {
            Name();
            Expect("from");
            if (Peek().kind != Token::Var)
                Fail(QStringLiteral("a table variable"));
            table = Next().text.toLower();
            Expect(")");
            return;
        }
        do {
            if (Peek().kind != Token::Str)
                Fail(QStringLiteral("a literal"));
            names << Next().text;
        } while (Accept(","));
        Expect(")");
    }

    QStringList FilterRows(bool all, const QStringList& names, const QString& table)
    {
        QStringList wanted = names;
        if (!table.isEmpty())
            wanted = VarRef(table).rows;
        QStringList rows;
        for (const ModelDatabase& d : m_.databases) {
            if (all || std::any_of(wanted.begin(), wanted.end(), [&](const QString& w) { return SameName(w, d.name); }))
                rows << d.name;
        }
        return rows;
    }

    void OpenCursor(CursorDef& c)
    {
        c.rows = FilterRows(c.all, c.names, c.table);
        c.next = 0;
        c.open = true;
    }

    void Fetch(bool run)
    {
        Expect("fetch");
        Accept("next");
        Accept("from");
        const QString name = Name().toLower();
        QStringList into;
        if (Accept("into")) {
            do {
                if (Peek().kind != Token::Var)
                    Fail(QStringLiteral("a variable"));
                into << Next().text;
            } while (Accept(","));
        }
        if (!run)
            return;
        auto it = e_.cursors.find(name);
        if (it == e_.cursors.end() || !it->second.open)
            throw NotUnderstood(QStringLiteral("a fetch from a cursor that is not open"));
        CursorDef& c = it->second;
        if (c.next >= c.rows.size()) {
            e_.fetchStatus = -1;
            return;
        }
        e_.fetchStatus = 0;
        if (!into.isEmpty())
            Assign(into.front(), Val::Of(c.rows[c.next]));
        ++c.next;
    }

    void Set(bool run)
    {
        Expect("set");
        if (Peek().kind != Token::Var) {
            // A session option: SET NOCOUNT ON, SET TEXTSIZE 2147483647 and the like.
            if (Peek().kind != Token::Word)
                Fail(QStringLiteral("a variable or an option"));
            Next();
            while (Peek().kind != Token::End && !Peek().Is(";") &&
                   !(Peek().kind == Token::Word && kStatementWords.contains(Peek().text.toLower())))
                Next();
            return;
        }
        const QString name = Next().text;
        if (Accept("+=")) {
            const Val add = Expr(run);
            if (run)
                Assign(name, Concat(VarRef(name).value, add));
            return;
        }
        Expect("=");
        const Val v = Expr(run);
        if (run)
            Assign(name, v);
    }

    void Insert(bool run)
    {
        Expect("insert");
        Accept("into");
        if (Peek().kind != Token::Var)
            Fail(QStringLiteral("a table variable"));
        const QString table = Next().text;
        if (Accept("(")) {
            Name();
            Expect(")");
        }
        Expect("values");
        QStringList rows;
        do {
            Expect("(");
            const Val v = Expr(run);
            Expect(")");
            if (run && !v.null)
                rows << v.Str();
        } while (Accept(","));
        if (run) {
            Variable& var = VarRef(table);
            if (!var.table)
                throw NotUnderstood(QStringLiteral("an insert into a variable that is not a table"));
            for (QString& r : rows)
                r.truncate(128);
            var.rows += rows;
            EndStatement(DoneFlags::Count, std::uint64_t(rows.size()), 0xC3);
        }
    }

    void While(bool run)
    {
        Expect("while");
        const std::size_t condition = p_;
        for (int turns = 0;; ++turns) {
            if (turns > 1000000)
                throw NotUnderstood(QStringLiteral("a loop that ends"));
            p_ = condition;
            const bool go = Condition(run);
            if (!run || !go) {
                Statement(false);
                return;
            }
            Statement(true);
        }
    }

    void If(bool run)
    {
        Expect("if");
        const bool go = Condition(run);
        Statement(run && go);
        if (Accept("else"))
            Statement(run && !go);
    }

    bool Condition(bool run)
    {
        bool value = AndCondition(run);
        while (Accept("or"))
            value = AndCondition(run) || value;
        return value;
    }
    bool AndCondition(bool run)
    {
        bool value = NotCondition(run);
        while (Accept("and"))
            value = NotCondition(run) && value;
        return value;
    }
    bool NotCondition(bool run)
    {
        if (Accept("not"))
            return !NotCondition(run);
        if (Peek().Is("(")) {
            // A parenthesised condition, or an expression in parentheses.
            const std::size_t at = p_;
            Next();
            try {
                const bool value = Condition(run);
                if (Accept(")"))
                    return value;
            } catch (const NotUnderstood&) {
            }
            p_ = at;
        }
        const Val a = Expr(run);
        if (Accept("is")) {
            const bool negated = Accept("not");
            Expect("null");
            return negated ? !a.null : a.null;
        }
        const Token op = Next();
        const Val b = Expr(run);
        if (a.null || b.null)
            return false;
        const int cmp = a.Str().compare(b.Str(), Qt::CaseInsensitive);
        if (op.Is("="))
            return cmp == 0;
        if (op.Is("<>") || op.Is("!="))
            return cmp != 0;
        Fail(QStringLiteral("a comparison the model knows"));
    }

    // ------------------------------------------------ expressions
    static Val Concat(const Val& a, const Val& b)
    {
        if (a.null || b.null)
            return {};
        return Val::Of(a.Str() + b.Str());
    }

    Val Expr(bool run)
    {
        Val v = Collated(run);
        while (Accept("+"))
            v = Concat(v, Collated(run));
        return v;
    }

    // A term with a collation of its own: the model compares as the batch
    // asks anyway (names exactly, replacements as written).
    Val Collated(bool run)
    {
        Val v = Term(run);
        if (Accept("collate"))
            Next();
        return v;
    }

    std::vector<Val> Args(bool run)
    {
        std::vector<Val> args;
        Expect("(");
        if (Accept(")"))
            return args;
        do
            args.push_back(Expr(run));
        while (Accept(","));
        Expect(")");
        return args;
    }

    Val Converted(const QString& type, int length, const Val& v, int style)
    {
        if (v.null)
            return v;
        QString s = v.s;
        if (v.date) {
            switch (style) {
            case 112:
                s = v.date->toString(QStringLiteral("yyyyMMdd"));
                break;
            case 126:
                s = v.date->toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
                break;
            case 121:
                s = v.date->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
                break;
            default:
                s = v.date->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                break;
            }
        }
        const int cut = LengthOf(type, length == -2 ? 30 : length);
        if (cut >= 0)
            s.truncate(cut);
        return Val::Of(s);
    }

    Val Term(bool run)
    {
        const Token& t = Peek();
        if (t.kind == Token::Str || t.kind == Token::Num)
            return Val::Of(Next().text);
        if (t.Is("-") && Peek(1).kind == Token::Num) {
            Next();
            return Val::Of(u'-' + Next().text);
        }
        if (t.kind == Token::Var) {
            const QString name = Next().text;
            if (name.compare(QLatin1String("@@FETCH_STATUS"), Qt::CaseInsensitive) == 0)
                return Val::Of(QString::number(e_.fetchStatus));
            if (!run)
                return Val::Of({});
            return VarRef(name).value;
        }
        if (Accept("(")) {
            const Val v = Expr(run);
            Expect(")");
            return v;
        }
        if (t.kind != Token::Word)
            Fail(QStringLiteral("an expression"));
        if (Accept("null"))
            return {};
        const QString f = Next().text.toLower();
        if (f == u"cast") {
            Expect("(");
            const Val v = Expr(run);
            Expect("as");
            const auto [type, length] = Type();
            Expect(")");
            return Converted(type, length, v, 0);
        }
        if (f == u"convert") {
            Expect("(");
            const auto [type, length] = Type();
            Expect(",");
            const Val v = Expr(run);
            int style = 0;
            if (Accept(","))
                style = Next().text.toInt();
            Expect(")");
            return Converted(type, length, v, style);
        }
        const std::vector<Val> a = Args(run);
        auto arg = [&](std::size_t i) -> const Val& {
            if (i >= a.size())
                throw NotUnderstood(QStringLiteral("%1 with more arguments").arg(f));
            return a[i];
        };
        auto anyNull = [&] { return std::any_of(a.begin(), a.end(), [](const Val& v) { return v.null; }); };
        if (f == u"getdate" || f == u"sysdatetime" || f == u"current_timestamp") {
            Val v = Val::Of({});
            v.date = QDateTime::currentDateTime();
            return v;
        }
        if (f == u"replace") {
            if (anyNull() || arg(2).null)
                return {};
            if (arg(1).Str().isEmpty())
                return arg(0);
            return Val::Of(QString(arg(0).Str()).replace(arg(1).Str(), arg(2).Str(), Qt::CaseInsensitive));
        }
        if (f == u"quotename") {
            if (arg(0).null || arg(0).Str().size() > 128)
                return {};
            const QString q = a.size() > 1 && !a[1].null ? a[1].Str() : QStringLiteral("[");
            if (q == u"'")
                return Val::Of(u'\'' + QString(arg(0).Str()).replace(u'\'', QLatin1String("''")) + u'\'');
            if (q == u"\"")
                return Val::Of(u'"' + QString(arg(0).Str()).replace(u'"', QLatin1String("\"\"")) + u'"');
            return Val::Of(u'[' + QString(arg(0).Str()).replace(u']', QLatin1String("]]")) + u']');
        }
        if (f == u"isnull" || f == u"coalesce") {
            for (const Val& v : a)
                if (!v.null)
                    return v;
            return {};
        }
        if (anyNull())
            return {};
        if (f == u"left")
            return Val::Of(arg(0).Str().left(arg(1).Str().toInt()));
        if (f == u"right")
            return Val::Of(arg(0).Str().right(arg(1).Str().toInt()));
        if (f == u"len") {
            QString s = arg(0).Str();
            while (s.endsWith(u' '))
                s.chop(1);
            return Val::Of(QString::number(s.size()));
        }
        if (f == u"ltrim")
            return Val::Of(QString(arg(0).Str()).remove(QRegularExpression(QStringLiteral("^ +"))));
        if (f == u"rtrim")
            return Val::Of(QString(arg(0).Str()).remove(QRegularExpression(QStringLiteral(" +$"))));
        if (f == u"upper")
            return Val::Of(arg(0).Str().toUpper());
        if (f == u"lower")
            return Val::Of(arg(0).Str().toLower());
        if (f == u"nchar" || f == u"char")
            return Val::Of(QString(QChar(char16_t(arg(0).Str().toInt()))));
        throw NotUnderstood(QStringLiteral("a function %1").arg(f));
    }

    // ------------------------------------------------ select
    std::size_t StatementEnd(std::size_t from) const
    {
        int depth = 0, cases = 0;
        std::size_t i = from;
        for (; i < t_.size() && t_[i].kind != Token::End; ++i) {
            const Token& t = t_[i];
            if (t.Is("("))
                ++depth;
            else if (t.Is(")"))
                --depth;
            else if (t.Is("case"))
                ++cases;
            else if (t.Is("end") && cases > 0) {
                --cases;
                continue;
            }
            if (depth > 0 || i == from)
                continue;
            if (t.Is(";"))
                break;
            if (t.kind == Token::Word && kStatementWords.contains(t.text.toLower()) && !(cases > 0 && t.Is("else")))
                break;
        }
        return i;
    }

    void Select(bool run)
    {
        Expect("select");
        if (Peek().kind == Token::Var && Peek(1).Is("=")) {
            AssigningSelect(run);
            return;
        }
        const std::size_t from = p_ - 1, end = StatementEnd(from);
        bool catalogue = false, history = false, files = false, where = false;
        for (std::size_t i = from; i < end; ++i) {
            catalogue |= t_[i].Is("sysdatabases") || t_[i].Is("databases");
            history |= t_[i].Is("backupset");
            files |= t_[i].Is("master_files");
            where |= t_[i].Is("where");
        }
        if (!catalogue)
            Fail(QStringLiteral("a query the model knows"));
        if (run)
            Records(from, end, history, files || where);
        p_ = end;
    }

    // The select list's aliases, in order: "x as alias", "d.name".
    QStringList Aliases(std::size_t from, std::size_t end) const
    {
        QStringList aliases;
        int depth = 0;
        QString current;
        for (std::size_t i = from + 1; i < end; ++i) {
            const Token& t = t_[i];
            if (depth == 0 && (t.Is(",") || t.Is("from"))) {
                aliases << current;
                current.clear();
                if (t.Is("from"))
                    break;
                continue;
            }
            depth += t.Is("(") ? 1 : t.Is(")") ? -1 : 0;
            if (depth == 0 && (t.kind == Token::Word || t.kind == Token::Ident) && !t.Is("as") && !t.Is("end"))
                current = t.text;
        }
        return aliases;
    }

    // The seconds of "<column> >= dateadd(second, -n, getdate())"; -1: none.
    qint64 Window(std::size_t from, std::size_t end, const char* column) const
    {
        for (std::size_t i = from; i + 7 < end; ++i) {
            if (!t_[i].Is(column) || !t_[i + 1].Is(">=") || !t_[i + 2].Is("dateadd"))
                continue;
            std::size_t j = i + 3;
            if (!t_[j].Is("(") || !t_[j + 1].Is("second") || !t_[j + 2].Is(","))
                continue;
            j += 3;
            const bool minus = t_[j].Is("-");
            if (minus)
                ++j;
            if (t_[j].kind != Token::Num)
                continue;
            const qint64 n = t_[j].text.toLongLong();
            return minus ? n : -n;
        }
        return -1;
    }

    void Records(std::size_t from, std::size_t end, bool history, bool filtered)
    {
        bool all = true;
        QStringList names;
        QString table;
        char type = 0;
        QString fileLike, fileEquals;
        for (std::size_t i = from; i + 2 < t_.size() && i < end; ++i) {
            // "name in (", or "name collate <collation> in (".
            const std::size_t in = t_[i].Is("name") && t_[i + 1].Is("collate") && i + 4 < t_.size() ? i + 3 : i + 1;
            if (all && t_[i].Is("name") && t_[in].Is("in") && t_[in + 1].Is("(")) {
                const std::size_t keep = p_;
                p_ = in + 2;
                ReadNameFilter(all, names, table);
                p_ = keep;
            }
            if (t_[i].Is("type") && t_[i + 1].Is("=") && t_[i + 2].kind == Token::Str && !t_[i + 2].text.isEmpty())
                type = char(t_[i + 2].text.at(0).toUpper().toLatin1());
            if (t_[i].Is("physical_device_name") && t_[i + 2].kind == Token::Str) {
                if (t_[i + 1].Is("like"))
                    fileLike = t_[i + 2].text;
                else if (t_[i + 1].Is("="))
                    fileEquals = t_[i + 2].text;
            }
        }
        if (filtered && all && history)
            throw NotUnderstood(QStringLiteral("a records query over the checked names"));
        const QStringList aliases = Aliases(from, end);
        const qint64 finishWindow = Window(from, end, "backup_finish_date");
        const qint64 startWindow = Window(from, end, "backup_start_date");
        const QDateTime now = QDateTime::currentDateTime();

        std::vector<Column> columns;
        for (const QString& a : aliases) {
            const QString l = a.toLower();
            const std::uint16_t width = l == u"name" ? 128 : l == u"file" ? 260 : 60;
            columns.push_back(NVarChar(a, width, !(l == u"name" && !history && !filtered)));
        }
        Script rows{ColMetadata(columns)};
        std::uint64_t count = 0;
        for (const QString& name : FilterRows(all, names, table)) {
            const ModelDatabase& d = *m_.Find(name);
            const BackupSetRow* found = nullptr;
            if (history) {
                for (const BackupSetRow& b : m_.history) {
                    if (b.database != d.name || (type && b.type != type))
                        continue;
                    if (finishWindow >= 0 && b.finish < now.addSecs(-finishWindow))
                        continue;
                    if (startWindow >= 0 && b.start < now.addSecs(-startWindow))
                        continue;
                    if (!fileLike.isEmpty() && !Like(b.file, fileLike))
                        continue;
                    if (!fileEquals.isEmpty() && !SameName(b.file, fileEquals))
                        continue;
                    if (!found || b.finish >= found->finish)
                        found = &b;
                }
            }
            std::vector<Value> cells;
            for (const QString& a : aliases) {
                const QString l = a.toLower();
                if (l == u"name")
                    cells.emplace_back(d.name);
                else if (l == u"file")
                    cells.push_back(found ? Value(found->file) : Value(Null));
                else if (l == u"size")
                    cells.push_back(found ? Value(QString::number(found->sizeBytes)) : Value(Null));
                else if (l == u"seconds")
                    cells.push_back(found ? Value(QString::number(found->start.secsTo(found->finish))) : Value(Null));
                else if (l == u"start" || l == u"started")
                    cells.push_back(found ? Value(found->start.toString(Qt::ISODateWithMs)) : Value(Null));
                else if (l == u"finish" || l == u"finished")
                    cells.push_back(found ? Value(found->finish.toString(Qt::ISODateWithMs)) : Value(Null));
                else if (l == u"chain_broken")
                    cells.emplace_back(d.recovery == RecoveryModel::Full && !d.logChain ? u"1" : u"0");
                else if (l == u"recovery_model")
                    cells.emplace_back(RecoveryModelName(d.recovery));
                else if (l == u"log_size_kb")
                    cells.emplace_back(QString::number(d.logPages * 8));
                else
                    cells.push_back(Value(Null));
            }
            rows.push_back(Row(std::move(cells)));
            ++count;
        }
        e_.out.insert(e_.out.end(), rows.begin(), rows.end());
        EndStatement(DoneFlags::Count, count);
    }

    // select @v = name from <db>.sys.database_files where file_id = n
    void AssigningSelect(bool run)
    {
        const QString var = Next().text;
        Expect("=");
        if (!Accept("name")) {
            const Val v = Expr(run);
            if (run) {
                Assign(var, v);
                EndStatement(DoneFlags::Final);
            }
            return;
        }
        Expect("from");
        const QString database = Name();
        Expect(".");
        Accept("sys");
        Expect(".");
        Expect("database_files");
        Expect("where");
        Expect("file_id");
        Expect("=");
        const int fileId = Next().text.toInt();
        if (!run)
            return;
        ModelDatabase* d = m_.Find(database);
        if (!d) {
            e_.Raise(database, 911, 1, 16,
                     QStringLiteral("Database '%1' does not exist. Make sure that the name is entered correctly.")
                         .arg(database));
        } else if (!Readable(*d)) {
            RaiseUnreadable(*d);
        } else if (fileId == 1 || fileId == 2) {
            Assign(var, Val::Of(fileId == 1 ? DataFileOf(*d) : LogFileOf(*d)));
            EndStatement(DoneFlags::Count, 1);
            return;
        }
        EndStatement(DoneFlags::Count, 0);
    }

    static bool Readable(const ModelDatabase& d)
    {
        return d.state != DatabaseState::Offline && d.state != DatabaseState::Restoring && d.ag != AgRole::Secondary;
    }
    void RaiseUnreadable(const ModelDatabase& d)
    {
        if (d.state == DatabaseState::Offline)
            e_.Raise(d.name, 942, 4, 14, text::Offline(d.name));
        else if (d.state == DatabaseState::Restoring)
            e_.Raise(d.name, 927, 2, 14, text::InRestore(d.name));
        else
            e_.Raise(d.name, 976, 1, 14,
                     QStringLiteral("The target database, '%1', is participating in an availability group and is "
                                    "currently not accessible for queries. Either data movement is suspended or the "
                                    "availability replica is not enabled for read access. To allow read-only access "
                                    "to this and other databases in the availability group, enable read access to "
                                    "one or more secondary availability replicas in the group.  For more "
                                    "information, see the ALTER AVAILABILITY GROUP statement in SQL Server Books "
                                    "Online.")
                         .arg(d.name));
    }

    // ------------------------------------------------ exec
    void Exec(bool run)
    {
        Next();
        if (Accept("(")) {
            const Val sql = Expr(run);
            Expect(")");
            if (run && !sql.null)
                RunText(sql.Str(), Scope{});
            return;
        }
        QString proc = Name();
        while (Accept("."))
            proc = Peek().Is(".") ? proc : Name();
        if (proc.compare(QLatin1String("sp_executesql"), Qt::CaseInsensitive) != 0) {
            if (run) {
                e_.Raise(e_.context, 2812, 62, 16, QStringLiteral("Could not find stored procedure '%1'.").arg(proc));
                EndStatement();
            }
            return;
        }
        const Val statement = Expr(run);
        Val params;
        std::vector<std::pair<QString, QString>> outputs; // inner name, outer variable
        std::vector<std::pair<QString, Val>> inputs;
        if (Accept(",")) {
            params = Expr(run);
            while (Accept(",")) {
                if (Peek().kind != Token::Var)
                    Fail(QStringLiteral("a parameter"));
                const QString inner = Next().text;
                Expect("=");
                const bool variable = Peek().kind == Token::Var;
                const QString outer = variable ? Peek().text : QString();
                const Val v = Expr(run);
                inputs.push_back({inner, v});
                if (Accept("output") || Accept("out")) {
                    if (!variable)
                        Fail(QStringLiteral("a variable for an output parameter"));
                    outputs.push_back({inner, outer});
                }
            }
        }
        if (!run)
            return;
        Scope inner;
        if (!params.null) {
            // "@a sysname output, @b int"
            const std::vector<Token> decl = Tokenize(params.Str());
            for (std::size_t i = 0; i < decl.size(); ++i) {
                if (decl[i].kind != Token::Var)
                    continue;
                Variable v;
                if (i + 1 < decl.size() && decl[i + 1].kind == Token::Word) {
                    int length = -2;
                    if (i + 4 < decl.size() && decl[i + 2].Is("(") && decl[i + 3].kind == Token::Num)
                        length = decl[i + 3].text.toInt();
                    v.maxChars = LengthOf(decl[i + 1].text, length == -2 ? 1 : length);
                }
                inner.vars[decl[i].text.toLower()] = v;
            }
        }
        for (auto& [name, v] : inputs) {
            auto it = inner.vars.find(name.toLower());
            if (it == inner.vars.end())
                throw NotUnderstood(QStringLiteral("a parameter %1 that the definition declares").arg(name));
            it->second.value = v;
        }
        if (!statement.null)
            RunText(statement.Str(), inner);
        // Output parameters come back whatever the inner batch did: a read
        // that failed leaves the value that went in.
        for (auto& [innerName, outer] : outputs)
            Assign(outer, inner.vars[innerName.toLower()].value);
        // The error bit stays with the inner statement that raised it.
        e_.out.push_back(DoneProc(DoneFlags::Final, 0, 0xE0));
        e_.statementError = false;
    }

    // Runs EXEC'd text in a scope of its own; the database it changes to
    // holds only inside it.
    void RunText(const QString& sql, Scope& scope)
    {
        const QString outer = e_.context;
        Batch inner(e_, Tokenize(sql), scope, level_ + 1);
        if (inner.Compile(outer))
            inner.RunAll();
        if (!SameName(e_.context, outer)) {
            e_.out.push_back(Raw(EnvChangeToken(1, outer, e_.context)));
            e_.context = outer;
        }
    }
    void RunText(const QString& sql, Scope&& scope)
    {
        Scope s = std::move(scope);
        RunText(sql, s);
    }

    // ------------------------------------------------ backup
    QString DatabaseRef(bool run)
    {
        if (Peek().kind == Token::Var) {
            const Val v = Expr(run);
            return v.null ? QString() : v.Str();
        }
        return Name();
    }

    void Backup(bool run)
    {
        Expect("backup");
        bool log = false;
        if (Accept("log"))
            log = true;
        else
            Expect("database");
        const QString database = DatabaseRef(run);
        Expect("to");
        QStringList files;
        do {
            if (!Accept("disk"))
                Fail(QStringLiteral("TO DISK"));
            Expect("=");
            const Val f = Expr(run);
            files << (f.null ? QString() : f.Str());
        } while (Accept(","));
        bool differential = false, copyOnly = false;
        int stats = 0;
        if (Accept("with")) {
            do {
                if (Peek().kind != Token::Word)
                    Fail(QStringLiteral("a backup option"));
                const QString option = Next().text.toLower();
                if (option == u"differential")
                    differential = true;
                else if (option == u"copy_only")
                    copyOnly = true;
                else if (option == u"stats")
                    stats = 10;
                if (Accept("=")) {
                    const Val v = Expr(run);
                    if (option == u"stats" && !v.null)
                        stats = v.Str().toInt();
                } else if (Peek().Is("(")) {
                    for (int depth = 0;;) {
                        const Token& t = Next();
                        depth += t.Is("(") ? 1 : t.Is(")") ? -1 : 0;
                        if (depth == 0 || t.kind == Token::End)
                            break;
                    }
                }
            } while (Accept(","));
        }
        if (!run)
            return;
        RunBackup(log, differential, copyOnly, stats, database, files);
        EndStatement(DoneFlags::Final, 0, 0);
    }

    int DeviceError(const QString& file) const
    {
        QString f = file;
        f.replace(u'/', u'\\');
        for (const auto& [folder, error] : m_.refusedFolders) {
            QString prefix = folder;
            prefix.replace(u'/', u'\\');
            if (!prefix.endsWith(u'\\'))
                prefix += u'\\';
            if (f.startsWith(prefix, Qt::CaseInsensitive))
                return error;
        }
        // The file's own name: what Windows refuses in one.
        const QString leaf = f.mid(f.lastIndexOf(u'\\') + 1);
        static const QString refused = QStringLiteral("<>:\"|?*");
        for (QChar c : leaf)
            if (c.unicode() < 32 || refused.contains(c))
                return 123;
        if (leaf.isEmpty())
            return 123;
        return 0;
    }

    void RunBackup(bool log, bool differential, bool copyOnly, int stats, const QString& name,
                   const QStringList& files)
    {
        ModelDatabase* d = m_.Find(name);
        const QString subject = d ? d->name : name;
        const QString statement = log ? QStringLiteral("BACKUP LOG") : QStringLiteral("BACKUP DATABASE");
        auto fail = [&](std::int32_t number, std::uint8_t state, std::uint8_t severity, const QString& message) {
            e_.Raise(subject, number, state, severity, message);
            e_.Raise(subject, 3013, 1, 16, text::BackupTerminating(log));
        };
        if (!d) {
            fail(911, 1, 16,
                 QStringLiteral("Database '%1' does not exist. Make sure that the name is entered correctly.").arg(name));
            return;
        }
        const bool secondary = d->ag == AgRole::Secondary || d->ag == AgRole::ReadableSecondary;
        if (SameName(d->name, QStringLiteral("tempdb")))
            return fail(3147, 3, 16, text::NotOnTempdb());
        if (d->state == DatabaseState::Offline)
            return fail(942, 4, 14, text::Offline(d->name));
        if (d->state == DatabaseState::Restoring)
            return fail(927, 2, 14, text::InRestore(d->name));
        if (d->state == DatabaseState::Snapshot)
            return fail(3002, 1, 16, text::NotOnSnapshot());
        if (d->state == DatabaseState::Standby)
            return fail(3036, 1, 16, text::InStandby(d->name));
        if (!d->mayBackUp)
            return fail(262, 1, 14, text::PermissionDenied(statement, d->name));
        if (SameName(d->name, QStringLiteral("master")) && (log || differential))
            return fail(3024, 1, 16, text::OnlyFullBackupOfMaster());
        if (secondary && (differential || (!log && !copyOnly) || (log && copyOnly)))
            return fail(3059, 1, 16, text::NotOnSecondary());
        if (log && d->recovery == RecoveryModel::Simple)
            return fail(4208, 1, 16, text::NotAllowedWhileSimple());
        if (log && !d->logChain)
            return fail(4214, 1, 16, text::NoCurrentDatabaseBackup());
        if (differential && !d->hasFullBackup)
            return fail(3035, 1, 16, text::NoDifferentialBase(d->name));
        for (const QString& f : files)
            if (const int error = DeviceError(f))
                return fail(3201, 1, 16, text::CannotOpenDevice(f, error));

        for (int percent = stats; stats > 0 && percent <= 100; percent += stats)
            e_.Raise(d->name, 3211, 1, 0, QStringLiteral("%1 percent processed.").arg(percent));
        const qint64 dataPages = log ? 0 : differential ? std::max<qint64>(1, d->dataPages / 8) : d->dataPages;
        const qint64 logPages = log ? std::max<qint64>(1, d->logUsedPages) : 2;
        auto processed = [&](qint64 pages, const QString& file) {
            e_.Raise(d->name, 4035, 1, 0,
                     QStringLiteral("Processed %1 pages for database '%2', file '%3' on file 1.")
                         .arg(pages)
                         .arg(d->name, file));
        };
        if (!log)
            processed(dataPages, DataFileOf(*d));
        processed(logPages, LogFileOf(*d));
        const qint64 pages = dataPages + logPages;
        const QString what = log ? statement : differential ? QStringLiteral("BACKUP DATABASE WITH DIFFERENTIAL") : statement;
        e_.Raise(d->name, 3014, 1, 0,
                 QStringLiteral("%1 successfully processed %2 pages in 0.100 seconds (%3 MB/sec).")
                     .arg(what)
                     .arg(pages)
                     .arg(double(pages) * 8192 / 1048576 / 0.1, 0, 'f', 3));
        const QDateTime now = QDateTime::currentDateTime();
        m_.history.push_back({d->name, log ? 'L' : differential ? 'I' : 'D', files.value(0), pages * 8192 + 4096, now,
                              now, copyOnly, true});
        if (!log && !differential && !copyOnly) {
            d->hasFullBackup = true;
            if (d->recovery != RecoveryModel::Simple)
                d->logChain = true;
        }
    }

    // ------------------------------------------------ alter, use, dbcc
    void Alter(bool run)
    {
        Expect("alter");
        Expect("database");
        const QString name = DatabaseRef(run);
        Expect("set");
        Expect("recovery");
        RecoveryModel model = RecoveryModel::Full;
        if (Accept("simple"))
            model = RecoveryModel::Simple;
        else if (Accept("bulk_logged"))
            model = RecoveryModel::BulkLogged;
        else
            Expect("full");
        if (Accept("with")) {
            if (Accept("rollback")) {
                if (!Accept("immediate")) {
                    Expect("after");
                    Next();
                    Accept("seconds");
                }
            } else {
                Expect("no_wait");
            }
        }
        if (!run)
            return;
        ModelDatabase* d = m_.Find(name);
        const QString subject = d ? d->name : name;
        auto fail = [&](std::int32_t number, std::uint8_t state, std::uint8_t severity, const QString& message) {
            e_.Raise(subject, number, state, severity, message);
            e_.Raise(subject, 5069, 1, 16, text::AlterFailed());
        };
        if (!d)
            fail(5011, 9, 14, text::MayNotAlter(name));
        else if (SameName(d->name, QStringLiteral("tempdb")))
            fail(5058, 1, 16, QStringLiteral("Option 'RECOVERY' cannot be set in database 'tempdb'."));
        else if (d->state == DatabaseState::Offline)
            fail(5011, 7, 14, text::MayNotAlter(d->name));
        else if (d->state == DatabaseState::Restoring)
            fail(5052, 1, 16, QStringLiteral("ALTER DATABASE is not permitted while a database is in the Restoring state."));
        else if (d->state == DatabaseState::Snapshot)
            fail(5093, 1, 16, QStringLiteral("The operation cannot be performed on a database snapshot."));
        else if (d->state == DatabaseState::ReadOnly || d->state == DatabaseState::Standby)
            fail(5004, 1, 16,
                 QStringLiteral("To use ALTER DATABASE, the database must be in a writable state in which a "
                                "checkpoint can be executed."));
        else if (!d->mayAlter)
            fail(5011, 9, 14, text::MayNotAlter(d->name));
        else if (d->ag != AgRole::None)
            fail(1468, 1, 16,
                 QStringLiteral("The operation cannot be performed on database \"%1\" because it is involved in a "
                                "database mirroring session or an availability group. Some operations are not "
                                "allowed on a database that is participating in a database mirroring session or in "
                                "an availability group.")
                     .arg(d->name));
        else {
            if (model == RecoveryModel::Simple && d->recovery != RecoveryModel::Simple) {
                d->logChain = false;
                // The checkpoint that follows truncates the log.
                d->logUsedPages = std::min<qint64>(d->logUsedPages, 8);
            }
            d->recovery = model;
        }
        EndStatement(DoneFlags::Final, 0, 0);
    }

    void Use(const QString& name)
    {
        ModelDatabase* d = m_.Find(name);
        if (!d)
            e_.Raise(name, 911, 1, 16,
                     QStringLiteral("Database '%1' does not exist. Make sure that the name is entered correctly.").arg(name));
        else if (!Readable(*d))
            RaiseUnreadable(*d);
        else if (!SameName(d->name, e_.context)) {
            e_.out.push_back(Raw(EnvChangeToken(1, d->name, e_.context)));
            e_.Raise(d->name, 5701, 1, 0, QStringLiteral("Changed database context to '%1'.").arg(d->name));
            e_.context = d->name;
        }
        EndStatement(DoneFlags::Final, 0, 0);
    }

    void Dbcc(bool run)
    {
        Expect("dbcc");
        Expect("shrinkfile");
        Expect("(");
        const Token file = Next();
        if (file.kind != Token::Str && file.kind != Token::Ident && file.kind != Token::Word && file.kind != Token::Num)
            Fail(QStringLiteral("a file"));
        while (Accept(","))
            Next();
        Expect(")");
        if (Accept("with"))
            Expect("no_infomsgs");
        if (!run)
            return;
        ModelDatabase* d = m_.Find(e_.context);
        const bool isLog = d && (file.kind == Token::Num ? file.text == u"2" : SameName(file.text, LogFileOf(*d)));
        const bool isData = d && (file.kind == Token::Num ? file.text == u"1" : SameName(file.text, DataFileOf(*d)));
        if (!d || (!isLog && !isData)) {
            e_.Raise(e_.context, 8985, 1, 16,
                     QStringLiteral("Could not locate file '%1' for database '%2' in sys.database_files. The file "
                                    "either does not exist, or was dropped.")
                         .arg(file.text, e_.context));
            m_.shrinks.push_back({e_.context, file.text, false});
            EndStatement();
            return;
        }
        if (d->state == DatabaseState::ReadOnly || d->state == DatabaseState::Standby ||
            d->state == DatabaseState::Snapshot) {
            e_.Raise(d->name, 3906, 1, 16,
                     QStringLiteral("Failed to update database \"%1\" because the database is read-only.").arg(d->name));
            m_.shrinks.push_back({d->name, file.text, false});
            EndStatement();
            return;
        }
        qint64 size = d->dataPages, used = d->dataPages, minimum = d->dataPages;
        if (isLog) {
            d->logPages = std::max({d->logMinimumPages, d->logUsedPages, std::min(d->logPages, d->logUsedPages)});
            size = d->logPages;
            used = d->logUsedPages;
            minimum = d->logMinimumPages;
        }
        m_.shrinks.push_back({d->name, file.text, true});
        e_.out.push_back(ColMetadata({Int(QStringLiteral("DbId")), Int(QStringLiteral("FileId")),
                                      Int(QStringLiteral("CurrentSize")), Int(QStringLiteral("MinimumSize")),
                                      Int(QStringLiteral("UsedPages")), Int(QStringLiteral("EstimatedPages"))}));
        e_.out.push_back(Row({m_.IdOf(d->name), isLog ? 2 : 1, std::int32_t(size), std::int32_t(minimum),
                              std::int32_t(used), std::int32_t(used)}));
        e_.Raise(d->name, 2528, 1, 10, text::DbccCompleted());
        EndStatement(DoneFlags::Count, 1, 0);
    }

    Engine& e_;
    InstanceModel::Impl& m_;
    std::vector<Token> t_;
    std::size_t p_ = 0;
    Scope& scope_;
    int level_ = 0;
};

} // namespace

InstanceModel::InstanceModel() : d_(std::make_unique<Impl>())
{
    for (const char* name : {"master", "tempdb", "model", "msdb"}) {
        ModelDatabase db;
        db.name = QString::fromLatin1(name);
        db.recovery = db.name == u"model" ? RecoveryModel::Full : RecoveryModel::Simple;
        if (db.name == u"master") {
            db.dataFile = QStringLiteral("master");
            db.logFile = QStringLiteral("mastlog");
        } else if (db.name == u"tempdb") {
            db.dataFile = QStringLiteral("tempdev");
            db.logFile = QStringLiteral("templog");
        } else if (db.name == u"model") {
            db.dataFile = QStringLiteral("modeldev");
            db.logFile = QStringLiteral("modellog");
        } else {
            db.dataFile = QStringLiteral("MSDBData");
            db.logFile = QStringLiteral("MSDBLog");
        }
        Add(db);
    }
}

InstanceModel::~InstanceModel() = default;

void InstanceModel::Add(ModelDatabase database)
{
    std::lock_guard lock(d_->mutex);
    d_->IdOf(database.name);
    for (ModelDatabase& d : d_->databases) {
        if (d.name == database.name) {
            d = std::move(database);
            return;
        }
    }
    d_->databases.push_back(std::move(database));
    d_->Sort();
}

void InstanceModel::Remove(const QString& name)
{
    std::lock_guard lock(d_->mutex);
    std::erase_if(d_->databases, [&](const ModelDatabase& d) { return d.name == name; });
}

void InstanceModel::Change(const QString& name, const std::function<void(ModelDatabase&)>& change)
{
    std::lock_guard lock(d_->mutex);
    ModelDatabase* d = d_->Find(name);
    if (!d)
        throw std::invalid_argument("no database " + name.toStdString() + " in the model");
    change(*d);
    d_->Sort();
}

std::optional<ModelDatabase> InstanceModel::Database(const QString& name) const
{
    std::lock_guard lock(d_->mutex);
    if (ModelDatabase* d = d_->Find(name))
        return *d;
    return std::nullopt;
}

std::vector<ModelDatabase> InstanceModel::Databases() const
{
    std::lock_guard lock(d_->mutex);
    return d_->databases;
}

QStringList InstanceModel::Names() const
{
    std::lock_guard lock(d_->mutex);
    QStringList names;
    for (const ModelDatabase& d : d_->databases)
        names << d.name;
    return names;
}

void InstanceModel::AddHistory(BackupSetRow row)
{
    std::lock_guard lock(d_->mutex);
    row.thisRun = false;
    d_->history.push_back(std::move(row));
}

std::vector<BackupSetRow> InstanceModel::History() const
{
    std::lock_guard lock(d_->mutex);
    return d_->history;
}

std::vector<BackupSetRow> InstanceModel::ThisRunBackups() const
{
    std::lock_guard lock(d_->mutex);
    std::vector<BackupSetRow> rows;
    std::copy_if(d_->history.begin(), d_->history.end(), std::back_inserter(rows),
                 [](const BackupSetRow& r) { return r.thisRun; });
    return rows;
}

void InstanceModel::RefuseFolder(const QString& folder, int osError)
{
    std::lock_guard lock(d_->mutex);
    d_->refusedFolders.push_back({folder, osError});
}

void InstanceModel::SetInListLimit(int literals)
{
    std::lock_guard lock(d_->mutex);
    d_->inListLimit = literals;
}

int InstanceModel::InListLimit() const
{
    std::lock_guard lock(d_->mutex);
    return d_->inListLimit;
}

void InstanceModel::SetServerName(const QString& name)
{
    std::lock_guard lock(d_->mutex);
    d_->serverName = name;
}

std::vector<ModelMessage> InstanceModel::Messages() const
{
    std::lock_guard lock(d_->mutex);
    return d_->messages;
}

std::vector<ModelMessage> InstanceModel::MessagesFor(const QString& database) const
{
    std::lock_guard lock(d_->mutex);
    std::vector<ModelMessage> out;
    for (const ModelMessage& m : d_->messages)
        if (m.database == database)
            out.push_back(m);
    return out;
}

std::vector<ShrinkAttempt> InstanceModel::Shrinks() const
{
    std::lock_guard lock(d_->mutex);
    return d_->shrinks;
}

void InstanceModel::ClearRecords()
{
    std::lock_guard lock(d_->mutex);
    d_->messages.clear();
    d_->shrinks.clear();
}

std::optional<Script> InstanceModel::Answer(const QString& sql)
{
    std::lock_guard lock(d_->mutex);
    Engine engine(*d_);
    try {
        Scope scope;
        Batch batch(engine, Tokenize(sql), scope, 0);
        if (!batch.Compile({})) {
            engine.out.push_back(Done(DoneFlags::Error));
            return engine.out;
        }
        batch.RunAll();
        // The batch's own end: a DONE, even where its last statement ran
        // inside EXEC'd text, whose ends are DONEINPROC.
        const auto last = std::find_if(engine.out.rbegin(), engine.out.rend(),
                                       [](const Step& s) { return s.kind == Step::Kind::Done; });
        if (last == engine.out.rend() || last->token != Done().token || last != engine.out.rbegin())
            engine.out.push_back(Done(DoneFlags::Final, 0, 0));
    } catch (const NotUnderstood& e) {
        engine.out.push_back(Error(50000, 1, 16,
                                   QStringLiteral("The instance model cannot read the batch: %1")
                                       .arg(QString::fromStdString(e.what())),
                                   d_->serverName));
        engine.out.push_back(Done(DoneFlags::Error));
    }
    return engine.out;
}

void InstanceModel::Attach(TdsTestServer& server)
{
    server.SetDatabases(Names());
    // What the server says of its machine is the server's host's to answer.
    server.SetBatchHandler(
        [this](const QString& sql) { return IsHostQuery(sql) ? std::optional<Script>() : Answer(sql); });
}

} // namespace orvandel::tds
