#include "tests/support/instance_model.h"
#include "tests/support/server_host.h"

#include "tests/support/cli_listing.h"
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
    case 2:
        why = QStringLiteral("The system cannot find the file specified.");
        break;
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
QString MarkedSuspect(const QString& database)
{
    return QStringLiteral("Database '%1' cannot be opened. It has been marked SUSPECT by recovery. See the SQL Server "
                          "errorlog for more information.")
        .arg(database);
}
QString RecoveryPending(const QString& database)
{
    return QStringLiteral("Database '%1' cannot be opened due to inaccessible files or insufficient memory or disk "
                          "space.  See the SQL Server errorlog for details.")
        .arg(database);
}

QString VerifyTerminating()
{
    return QStringLiteral("VERIFY DATABASE is terminating abnormally.");
}

QString BackupSetValid()
{
    return QStringLiteral("The backup set on file 1 is valid.");
}

QString BackupSetDamaged()
{
    return QStringLiteral("Damage to the backup set was detected.");
}

QString CompressionNotSupported(const QString& edition)
{
    return QStringLiteral("BACKUP DATABASE WITH COMPRESSION is not supported on %1.").arg(edition);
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

// The batch stops here: what was sent stays sent.
struct StopBatch {};

class NotUnderstood : public std::runtime_error {
public:
    explicit NotUnderstood(const QString& what) : std::runtime_error(what.toStdString()) {}
};

// A backup that waits for the client's attention: the rest of the batch
// never runs.
struct HeldBatch {};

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
    bool num = false;    // a number: + adds, comparisons are numeric
    bool binary = false; // of a binary collation: compared code unit for code unit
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
    // A table variable's columns (lower case) and its rows, each in their order.
    QStringList columns;
    std::vector<bool> binaryColumns;
    std::vector<Val> defaults;
    std::vector<std::vector<Val>> data;
};

struct CursorDef {
    bool all = true;
    QStringList names;  // the literals of the in list
    QString table;      // or the table variable it reads
    QStringList rows;
    // A cursor over a table variable's columns, in the order of one of them.
    QString source;
    QStringList columns;
    QString orderBy;
    std::vector<std::vector<Val>> tuples;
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
                // A range (0-9) stays one; every other character is itself.
                const auto escapeSet = [](const QString& chars) {
                    QString out;
                    for (QChar ch : chars)
                        out += ch == u'-' ? QString(ch) : QRegularExpression::escape(QString(ch));
                    return out;
                };
                if (set.startsWith(u'^'))
                    set = u'^' + escapeSet(set.mid(1));
                else
                    set = escapeSet(set);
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
    QString collation = QStringLiteral("SQL_Latin1_General_CP1_CI_AS");
    int majorVersion = 16;
    bool viewServerState = true;
    std::vector<ModelMessage> messages;
    std::vector<ShrinkAttempt> shrinks;
    QStringList holdPatterns;
    qint64 nextSetId = 1;
    QString noCompression;           // the edition that refuses it; empty: compression works
    QStringList damagedDatabases;    // whose backups from now on are damaged
    std::vector<ModelFile> files;
    QStringList lockedFiles;    // xp_delete_file is refused them
    QString silenceAfter;       // the database after whose backup the server waits for an attention
    QStringList deleteAttempts; // every path xp_delete_file was asked to delete

    ModelFile* FileAt(const QString& path)
    {
        for (ModelFile& f : files)
            if (SameName(f.path, path))
                return &f;
        return nullptr;
    }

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
    "execute", "backup", "restore", "update", "delete", "alter", "use", "dbcc", "print", "begin", "end", "raiserror",
    "return", "create", "drop"};

// One run of a batch against the model: its reply, and where it stands.
class Engine {
public:
    Engine(InstanceModel::Impl& m) : m_(m) {}

    Script out;
    QString context = QStringLiteral("master");
    int fetchStatus = -1;
    bool statementError = false;
    int error = 0;        // @@ERROR: the previous statement's last error
    int pendingError = 0; // the last error of the statement that runs
    qint64 rowCount = 0;  // @@ROWCOUNT: the previous statement's rows
    qint64 pendingRowCount = 0;
    std::map<QString, CursorDef> cursors;

    void Raise(const QString& database, std::int32_t number, std::uint8_t state, std::uint8_t severity,
               const QString& message)
    {
        out.push_back(severity > 10 ? Error(number, state, severity, message, m_.serverName)
                                    : Info(number, state, severity, message, m_.serverName));
        m_.messages.push_back({database, number, severity, message});
        if (severity > 10) {
            statementError = true;
            pendingError = number;
        }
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
        if (run) {
            e_.error = e_.pendingError;
            e_.pendingError = 0;
            e_.rowCount = e_.pendingRowCount;
            e_.pendingRowCount = 0;
        }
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
        } else if (k.Is("restore")) {
            Restore(run);
        } else if (k.Is("update")) {
            Update(run);
        } else if (k.Is("delete")) {
            Delete(run);
        } else if (k.Is("alter")) {
            Alter(run);
        } else if (k.Is("use")) {
            Next();
            const QString name = Name();
            if (run)
                Use(name);
        } else if (k.Is("dbcc")) {
            Dbcc(run);
        } else if (k.Is("create")) {
            CreateDatabase(run);
        } else if (k.Is("drop")) {
            DropDatabase(run);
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
                TableColumns(v);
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

    // After "table (": each column's name, its collation and its default,
    // up to the closing ")"; table constraints are passed over.
    void TableColumns(Variable& v)
    {
        bool first = true;
        for (int depth = 1; depth > 0;) {
            if (Peek().kind == Token::End)
                Fail(QStringLiteral("')'"));
            if (first && depth == 1) {
                first = false;
                const Token& t = Peek();
                if ((t.kind == Token::Word || t.kind == Token::Ident) && !t.Is("primary") && !t.Is("unique")
                    && !t.Is("constraint") && !t.Is("check")) {
                    v.columns << Next().text.toLower();
                    v.binaryColumns.push_back(false);
                    v.defaults.push_back({});
                }
                continue;
            }
            const Token& t = Next();
            if (depth == 1 && t.Is("collate") && !v.columns.isEmpty())
                v.binaryColumns.back() = Peek().text.endsWith(QLatin1String("BIN2"), Qt::CaseInsensitive)
                    || Peek().text.endsWith(QLatin1String("BIN"), Qt::CaseInsensitive);
            else if (depth == 1 && t.Is("default") && !v.columns.isEmpty() && (Peek().kind == Token::Num || Peek().kind == Token::Str))
                v.defaults.back() = Peek().kind == Token::Num ? Number(Peek().text.toLongLong()) : Val::Of(Peek().text);
            if (t.Is(","))
                first = depth == 1;
            depth += t.Is("(") ? 1 : t.Is(")") ? -1 : 0;
        }
    }

    static Val Number(qint64 n)
    {
        Val v = Val::Of(QString::number(n));
        v.num = true;
        return v;
    }

    // ------------------------------------------------ rows of table variables
    struct RowRef {
        QString alias;        // lower case; the table's own name where none was given
        Variable* table = nullptr;
        std::size_t row = 0;
    };
    std::vector<RowRef> rowContext_;

    // "@t [alias]" of a from or a join.
    std::pair<QString, QString> TableAndAlias()
    {
        if (Peek().kind != Token::Var)
            Fail(QStringLiteral("a table variable"));
        const QString table = Next().text.toLower();
        QString alias = table;
        Accept("as");
        if (Peek().kind == Token::Word && !Peek().Is("join") && !Peek().Is("inner") && !Peek().Is("on")
            && !Peek().Is("where") && !Peek().Is("option") && !Peek().Is("order") && !Peek().Is("set")
            && !kStatementWords.contains(Peek().text.toLower()))
            alias = Next().text.toLower();
        return {table, alias};
    }

    Variable& TableRef(const QString& name)
    {
        Variable& v = VarRef(name);
        if (!v.table)
            throw NotUnderstood(QStringLiteral("a table variable %1").arg(name));
        return v;
    }

    // The value of alias.column (alias empty: the first table that has it)
    // in the rows being read; null while nothing runs.
    Val ColumnValue(const QString& alias, const QString& column, bool run) const
    {
        if (!run)
            return {};
        const QString a = alias.toLower(), c = column.toLower();
        for (const RowRef& r : rowContext_) {
            if (!a.isEmpty() && r.alias != a)
                continue;
            const qsizetype i = r.table->columns.indexOf(c);
            if (i < 0)
                continue;
            Val v = r.table->data[r.row][std::size_t(i)];
            v.binary = v.binary || r.table->binaryColumns[std::size_t(i)];
            return v;
        }
        if (!run)
            return {};
        throw NotUnderstood(QStringLiteral("a column %1.%2").arg(alias, column));
    }

    // "[from @a a [join @b b on <condition>]] [where <condition>] [option (...)]":
    // calls take(refs) for each pair of rows the conditions hold for.
    void ForEachRow(bool run, const std::function<void(const std::vector<RowRef>&)>& take)
    {
        std::vector<std::pair<QString, QString>> tables;
        if (Accept("from")) {
            tables.push_back(TableAndAlias());
            Accept("inner");
            if (Accept("join"))
                tables.push_back(TableAndAlias());
        }
        std::size_t on = 0, where = 0;
        if (tables.size() > 1) {
            Expect("on");
            on = p_;
            Condition(false);
        }
        if (Accept("where")) {
            where = p_;
            Condition(false);
        }
        if (Accept("option")) {
            Expect("(");
            while (!Accept(")"))
                Next();
        }
        const std::size_t end = p_;
        if (!run)
            return;
        std::vector<Variable*> vars;
        for (const auto& [table, alias] : tables)
            vars.push_back(&TableRef(table));
        const auto holds = [&](std::size_t at) {
            if (at == 0)
                return true;
            p_ = at;
            return Condition(true);
        };
        const std::vector<RowRef> saved = rowContext_;
        const auto visit = [&](std::vector<RowRef> refs) {
            rowContext_ = refs;
            if (holds(on) && holds(where))
                take(refs);
        };
        if (vars.size() == 1) {
            for (std::size_t i = 0; i < vars[0]->data.size(); ++i)
                visit({{tables[0].second, vars[0], i}});
        } else if (vars.size() == 2) {
            for (std::size_t i = 0; i < vars[0]->data.size(); ++i)
                for (std::size_t j = 0; j < vars[1]->data.size(); ++j)
                    visit({{tables[0].second, vars[0], i}, {tables[1].second, vars[1], j}});
        }
        rowContext_ = saved;
        p_ = end;
    }

    // update <@t | alias> set col = expr [, ...] [from ... join ...] [where ...]
    void Update(bool run)
    {
        Expect("update");
        QString target;
        if (Peek().kind == Token::Var)
            target = Next().text.toLower();
        else
            target = Name().toLower();
        Expect("set");
        std::vector<std::pair<QString, std::size_t>> sets; // column, where its expression starts
        do {
            const QString column = Name().toLower();
            Expect("=");
            sets.push_back({column, p_});
            Expr(false);
        } while (Accept(","));
        const std::size_t after = p_;
        std::vector<std::pair<Variable*, std::size_t>> changed;
        std::vector<std::vector<Val>> values;
        const bool plain = !Peek().Is("from");
        if (plain && run) {
            // The target's own rows, as though it were named in a from.
            Variable& v = TableRef(target);
            const std::vector<RowRef> saved = rowContext_;
            std::size_t where = 0;
            if (Accept("where")) {
                where = p_;
                Condition(false);
            }
            const std::size_t end = p_;
            for (std::size_t i = 0; i < v.data.size(); ++i) {
                rowContext_ = {{target, &v, i}};
                p_ = where;
                if (where == 0 || Condition(true)) {
                    std::vector<Val> row;
                    for (const auto& [column, at] : sets) {
                        p_ = at;
                        row.push_back(Expr(true));
                    }
                    changed.push_back({&v, i});
                    values.push_back(std::move(row));
                }
            }
            rowContext_ = saved;
            p_ = end;
        } else if (plain) {
            if (Accept("where"))
                Condition(false);
        } else {
            p_ = after;
            ForEachRow(run, [&](const std::vector<RowRef>& refs) {
                for (const RowRef& r : refs)
                    if (r.alias == target) {
                        std::vector<Val> row;
                        const std::size_t back = p_;
                        for (const auto& [column, at] : sets) {
                            p_ = at;
                            row.push_back(Expr(true));
                        }
                        p_ = back;
                        changed.push_back({r.table, r.row});
                        values.push_back(std::move(row));
                    }
            });
        }
        if (!run)
            return;
        for (std::size_t k = 0; k < changed.size(); ++k) {
            auto [table, row] = changed[k];
            for (std::size_t c = 0; c < sets.size(); ++c) {
                const qsizetype i = table->columns.indexOf(sets[c].first);
                if (i < 0)
                    throw NotUnderstood(QStringLiteral("a column %1 to set").arg(sets[c].first));
                table->data[row][std::size_t(i)] = values[k][c];
            }
        }
        e_.pendingRowCount = qint64(changed.size());
        EndStatement(DoneFlags::Count, std::uint64_t(changed.size()), 0xC5);
    }

    // delete [from] @t
    void Delete(bool run)
    {
        Expect("delete");
        Accept("from");
        if (Peek().kind != Token::Var)
            Fail(QStringLiteral("a table variable"));
        const QString table = Next().text;
        if (!run)
            return;
        Variable& v = TableRef(table);
        const std::size_t n = v.data.size();
        v.data.clear();
        v.rows.clear();
        e_.pendingRowCount = qint64(n);
        EndStatement(DoneFlags::Count, std::uint64_t(n), 0xC4);
    }

    // exists (select * from @t [alias] [where ...])
    bool Exists(bool run)
    {
        Expect("(");
        Expect("select");
        while (!Peek().Is("from") && Peek().kind != Token::End)
            Next();
        bool any = false;
        ForEachRow(run, [&](const std::vector<RowRef>&) { any = true; });
        Expect(")");
        return any;
    }

    // The folder's entries as xp_dirtree lists them with depth 1 and files:
    // (subdirectory, depth, file), a folder beneath it as one row with file 0.
    std::vector<std::vector<Val>> DirTree(const QString& folder) const
    {
        QString prefix = folder;
        prefix.replace(u'/', u'\\');
        if (!prefix.endsWith(u'\\'))
            prefix += u'\\';
        std::vector<std::vector<Val>> rows;
        QStringList folders;
        // A folder the server's account cannot read lists as empty.
        for (const auto& [refused, error] : m_.refusedFolders) {
            QString r = refused;
            r.replace(u'/', u'\\');
            if (!r.endsWith(u'\\'))
                r += u'\\';
            if (SameName(r, prefix))
                return rows;
        }
        for (const ModelFile& f : m_.files) {
            QString path = f.path;
            path.replace(u'/', u'\\');
            if (!path.startsWith(prefix, Qt::CaseInsensitive))
                continue;
            const QString rest = path.mid(prefix.size());
            const qsizetype cut = rest.indexOf(u'\\');
            if (cut < 0) {
                rows.push_back({Val::Of(rest), Number(1), Number(1)});
            } else if (!folders.contains(rest.left(cut), Qt::CaseInsensitive)) {
                folders << rest.left(cut);
                rows.push_back({Val::Of(rest.left(cut)), Number(1), Number(0)});
            }
        }
        return rows;
    }

    // exec master.dbo.xp_delete_file 0, <path>: a backup file goes; any other
    // file stays, and nothing is said of it. A locked file gives the
    // procedure's error.
    void DeleteFile(const QString& path)
    {
        if (m_.lockedFiles.contains(path, Qt::CaseInsensitive)) {
            e_.Raise(e_.context, 22049, 1, 16,
                     QStringLiteral("xp_delete_file() returned error 5, 'Access is denied.'"));
            return;
        }
        m_.deleteAttempts << path;
        const auto it = std::find_if(m_.files.begin(), m_.files.end(),
                                     [&](const ModelFile& f) { return SameName(f.path, path); });
        if (it != m_.files.end() && it->backup)
            m_.files.erase(it);
    }

    // select name from master..sysdatabases [where name in (...)] [order by name]
    CursorDef CursorSelect()
    {
        Expect("select");
        CursorDef c;
        // select a[, b] from @t [order by a]
        for (std::size_t i = p_; i < t_.size() && t_[i].kind != Token::End; ++i) {
            if (t_[i].Is("from")) {
                if (i + 1 < t_.size() && t_[i + 1].kind == Token::Var) {
                    do
                        c.columns << Name().toLower();
                    while (Accept(","));
                    Expect("from");
                    c.source = Next().text.toLower();
                    if (Accept("order")) {
                        Expect("by");
                        c.orderBy = Name().toLower();
                    }
                    return c;
                }
                break;
            }
        }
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
        if (!c.source.isEmpty()) {
            Variable& v = TableRef(c.source);
            std::vector<qsizetype> at;
            for (const QString& column : c.columns) {
                at.push_back(v.columns.indexOf(column));
                if (at.back() < 0)
                    throw NotUnderstood(QStringLiteral("a column %1 of %2").arg(column, c.source));
            }
            std::vector<std::vector<Val>> rows = v.data;
            if (!c.orderBy.isEmpty()) {
                const qsizetype key = v.columns.indexOf(c.orderBy);
                if (key < 0)
                    throw NotUnderstood(QStringLiteral("an order by %1").arg(c.orderBy));
                const bool binary = v.binaryColumns[std::size_t(key)];
                std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
                    const QString& x = a[std::size_t(key)].s;
                    const QString& y = b[std::size_t(key)].s;
                    return binary ? x < y : NameLess(x, y);
                });
            }
            c.tuples.clear();
            for (const auto& row : rows) {
                std::vector<Val> tuple;
                for (qsizetype i : at)
                    tuple.push_back(row[std::size_t(i)]);
                c.tuples.push_back(std::move(tuple));
            }
            c.next = 0;
            c.open = true;
            return;
        }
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
        if (!c.source.isEmpty()) {
            if (std::size_t(c.next) >= c.tuples.size()) {
                e_.fetchStatus = -1;
                return;
            }
            e_.fetchStatus = 0;
            for (qsizetype i = 0; i < into.size() && std::size_t(i) < c.tuples[std::size_t(c.next)].size(); ++i)
                Assign(into.at(i), c.tuples[std::size_t(c.next)][std::size_t(i)]);
            ++c.next;
            return;
        }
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
        QStringList columns;
        if (Accept("(")) {
            do
                columns << Name().toLower();
            while (Accept(","));
            Expect(")");
        }
        if (Peek().Is("exec") || Peek().Is("execute") || Peek().Is("select")) {
            InsertRows(run, table, columns);
            return;
        }
        Expect("values");
        QStringList rows;
        std::vector<std::vector<Val>> tuples;
        do {
            Expect("(");
            std::vector<Val> tuple;
            do
                tuple.push_back(Expr(run));
            while (Accept(","));
            Expect(")");
            if (run && !tuple.front().null)
                rows << tuple.front().Str();
            tuples.push_back(std::move(tuple));
        } while (Accept(","));
        if (run) {
            Variable& var = VarRef(table);
            if (!var.table)
                throw NotUnderstood(QStringLiteral("an insert into a variable that is not a table"));
            for (QString& r : rows)
                r.truncate(128);
            var.rows += rows;
            for (std::vector<Val>& t : tuples)
                AddRow(var, columns, std::move(t));
            e_.pendingRowCount = qint64(tuples.size());
            EndStatement(DoneFlags::Count, std::uint64_t(tuples.size()), 0xC3);
        }
    }

    // A row of the named columns (none: all, in their order), the others
    // their defaults.
    static void AddRow(Variable& var, const QStringList& columns, std::vector<Val> values)
    {
        if (var.columns.isEmpty())
            return;
        std::vector<Val> row = var.defaults;
        const QStringList& into = columns.isEmpty() ? var.columns : columns;
        for (qsizetype c = 0; c < into.size() && std::size_t(c) < values.size(); ++c) {
            const qsizetype i = var.columns.indexOf(into.at(c));
            if (i < 0)
                throw NotUnderstood(QStringLiteral("a column %1 to insert into").arg(into.at(c)));
            Val v = std::move(values[std::size_t(c)]);
            v.binary = var.binaryColumns[std::size_t(i)];
            row[std::size_t(i)] = std::move(v);
        }
        var.data.push_back(std::move(row));
    }

    // insert into @t (cols) exec master.sys.xp_dirtree <folder>, 1, 1
    // insert into @t (cols) select <expr>, ... from @a a join @b b on ... [option (...)]
    void InsertRows(bool run, const QString& table, const QStringList& columns)
    {
        std::vector<std::vector<Val>> rows;
        if (Accept("exec") || Accept("execute")) {
            QString proc = Name();
            while (Accept("."))
                proc = Peek().Is(".") ? proc : Name();
            std::vector<Val> args;
            do
                args.push_back(Expr(run));
            while (Accept(","));
            if (proc.compare(QLatin1String("xp_dirtree"), Qt::CaseInsensitive) != 0)
                throw NotUnderstood(QStringLiteral("an insert from %1").arg(proc));
            if (!run)
                return;
            if (args.size() != 3 || args[1].Str() != u"1" || args[2].Str() != u"1")
                throw NotUnderstood(QStringLiteral("xp_dirtree other than depth 1 with files"));
            if (!args[0].null)
                rows = DirTree(args[0].Str());
        } else {
            Expect("select");
            std::vector<std::size_t> exprs;
            do {
                exprs.push_back(p_);
                Expr(false);
            } while (Accept(","));
            ForEachRow(run, [&](const std::vector<RowRef>&) {
                const std::size_t back = p_;
                std::vector<Val> row;
                for (std::size_t at : exprs) {
                    p_ = at;
                    row.push_back(Expr(true));
                }
                p_ = back;
                rows.push_back(std::move(row));
            });
        }
        if (!run)
            return;
        Variable& var = TableRef(table);
        for (std::vector<Val>& r : rows)
            AddRow(var, columns, std::move(r));
        e_.pendingRowCount = qint64(rows.size());
        EndStatement(DoneFlags::Count, std::uint64_t(rows.size()), 0xC3);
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
        if (Accept("exists"))
            return Exists(run);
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
        const bool notLike = Peek().Is("not") && Peek(1).Is("like");
        if (notLike)
            Next();
        const Token op = Next();
        const Val b = Expr(run);
        if (a.null || b.null)
            return false;
        if (op.Is("like"))
            return Like(a.Str(), b.Str()) != notLike;
        const int cmp = Compare(a, b);
        if (op.Is("="))
            return cmp == 0;
        if (op.Is("<>") || op.Is("!="))
            return cmp != 0;
        if (op.Is("<"))
            return cmp < 0;
        if (op.Is(">"))
            return cmp > 0;
        if (op.Is("<="))
            return cmp <= 0;
        if (op.Is(">="))
            return cmp >= 0;
        Fail(QStringLiteral("a comparison the model knows"));
    }

    // As the server compares: times as times, a number with a number, text
    // under a binary collation code unit for code unit, other text without
    // case and without trailing blanks.
    static int Compare(const Val& a, const Val& b)
    {
        if (a.date && b.date)
            return *a.date < *b.date ? -1 : *b.date < *a.date ? 1 : 0;
        if (a.num || b.num) {
            bool okA = false, okB = false;
            const qint64 x = a.s.toLongLong(&okA), y = b.s.toLongLong(&okB);
            if (okA && okB)
                return x < y ? -1 : x > y ? 1 : 0;
        }
        QString x = a.Str(), y = b.Str();
        while (x.endsWith(u' '))
            x.chop(1);
        while (y.endsWith(u' '))
            y.chop(1);
        if (a.binary || b.binary)
            return x < y ? -1 : y < x ? 1 : 0;
        return x.compare(y, Qt::CaseInsensitive);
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
        Val v = Product(run);
        for (;;) {
            if (Accept("+")) {
                const Val b = Product(run);
                v = v.num && b.num ? Arithmetic(v, b, u'+') : Concat(v, b);
            } else if (Accept("-")) {
                v = Arithmetic(v, Product(run), u'-');
            } else {
                return v;
            }
        }
    }

    Val Product(bool run)
    {
        Val v = Collated(run);
        for (;;) {
            if (Accept("*"))
                v = Arithmetic(v, Collated(run), u'*');
            else if (Accept("/"))
                v = Arithmetic(v, Collated(run), u'/');
            else
                return v;
        }
    }

    static Val Arithmetic(const Val& a, const Val& b, char16_t op)
    {
        if (a.null || b.null)
            return {};
        const qint64 x = a.s.toLongLong(), y = b.s.toLongLong();
        switch (op) {
        case u'+':
            return Number(x + y);
        case u'-':
            return Number(x - y);
        case u'*':
            return Number(x * y);
        default:
            if (y == 0)
                throw NotUnderstood(QStringLiteral("a division by zero"));
            return Number(x / y);
        }
    }

    // A term with a collation of its own: the model compares as the batch
    // asks anyway (names exactly, replacements as written).
    Val Collated(bool run)
    {
        Val v = Term(run);
        if (Accept("collate"))
            v.binary = Next().text.contains(QLatin1String("BIN"), Qt::CaseInsensitive);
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
        if (IsTimeType(type)) {
            if (v.date)
                return v;
            const std::optional<QDateTime> t = ReadTime(v.s);
            if (!t)
                throw NotUnderstood(QStringLiteral("a conversion of '%1' to a time").arg(v.s));
            Val out = Val::Of({});
            out.date = t;
            return out;
        }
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

    // After "case": when <condition> then <expr> ... [else <expr>] end.
    Val Case(bool run)
    {
        Val out;
        bool found = false;
        // Only the branch taken is evaluated: a CASE guards what its WHEN
        // rules out (a CONVERT of a text that is no time).
        while (Accept("when")) {
            const bool holds = Condition(run && !found);
            Expect("then");
            const bool take = run && holds && !found;
            const Val v = Expr(take);
            if (take) {
                out = v;
                found = true;
            }
        }
        if (Accept("else")) {
            const bool take = run && !found;
            const Val v = Expr(take);
            if (take)
                out = v;
        }
        Expect("end");
        return out;
    }

    static bool IsTimeType(const QString& type)
    {
        const QString t = type.toLower();
        return t == u"datetime" || t == u"datetime2" || t == u"smalldatetime";
    }

    // A time as the server reads "yyyymmdd hh:mi:ss" or "yyyy-mm-dd hh:mi:ss"
    // in every language, from 1753 on (datetime's range).
    static std::optional<QDateTime> ReadTime(const QString& text)
    {
        for (const char* format : {"yyyyMMdd HH:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyyMMdd"}) {
            const QDateTime t = QDateTime::fromString(text, QLatin1String(format));
            if (t.isValid() && t.date().year() >= 1753)
                return t;
        }
        return std::nullopt;
    }

    Val Term(bool run)
    {
        const Token& t = Peek();
        if (t.kind == Token::Str)
            return Val::Of(Next().text);
        if (t.kind == Token::Num) {
            Val v = Val::Of(Next().text);
            v.num = !v.s.contains(u'.');
            return v;
        }
        if (t.Is("-") && Peek(1).kind == Token::Num) {
            Next();
            Val v = Val::Of(u'-' + Next().text);
            v.num = !v.s.contains(u'.');
            return v;
        }
        if (t.kind == Token::Var) {
            const QString name = Next().text;
            if (name.compare(QLatin1String("@@FETCH_STATUS"), Qt::CaseInsensitive) == 0)
                return Val::Of(QString::number(e_.fetchStatus));
            if (name.compare(QLatin1String("@@ERROR"), Qt::CaseInsensitive) == 0)
                return Number(e_.error);
            if (name.compare(QLatin1String("@@ROWCOUNT"), Qt::CaseInsensitive) == 0)
                return Number(e_.rowCount);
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
        if (Accept("case"))
            return Case(run);
        // alias.column, or a column alone, of the rows being read.
        if ((Peek(1).Is(".") && (Peek(2).kind == Token::Word || Peek(2).kind == Token::Ident)
             && !Peek(3).Is("(") && !Peek(3).Is("."))
            || (!Peek(1).Is("(") && !Peek(1).Is(".") && !t.Is("current_timestamp"))) {
            QString alias, column = Next().text;
            if (Accept(".")) {
                alias = column;
                column = Next().text;
            }
            return ColumnValue(alias, column, run);
        }
        const QString f = Next().text.toLower();
        if (f == u"dateadd") {
            Expect("(");
            const QString part = Next().text.toLower();
            Expect(",");
            const Val n = Expr(run);
            Expect(",");
            const Val d = Expr(run);
            Expect(")");
            if (n.null || d.null || !d.date)
                return {};
            Val out = Val::Of({});
            const qint64 k = n.s.toLongLong();
            if (part == u"day" || part == u"dd" || part == u"d")
                out.date = d.date->addDays(k);
            else if (part == u"second" || part == u"ss" || part == u"s")
                out.date = d.date->addSecs(k);
            else
                throw NotUnderstood(QStringLiteral("dateadd of %1").arg(part));
            return out;
        }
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
        if (f == u"isdate") {
            if (arg(0).null)
                return Number(0);
            return Number(arg(0).date || ReadTime(arg(0).Str()) ? 1 : 0);
        }
        if (anyNull())
            return {};
        if (f == u"datalength")
            return Number(arg(0).num ? 4 : 2 * arg(0).Str().size());
        if (f == u"substring") {
            const qint64 from = arg(1).s.toLongLong(), length = arg(2).s.toLongLong();
            if (length < 0)
                throw NotUnderstood(QStringLiteral("substring of a negative length"));
            const qint64 first = std::max<qint64>(from, 1), last = from + length; // last: one past
            Val v = Val::Of(last <= first ? QString() : arg(0).Str().mid(first - 1, last - first));
            v.binary = arg(0).binary;
            return v;
        }
        if (f == u"stuff") {
            const QString s = arg(0).Str();
            const qint64 from = arg(1).s.toLongLong(), length = arg(2).s.toLongLong();
            if (from < 1 || from > s.size() || length < 0)
                return {};
            return Val::Of(s.left(from - 1) + arg(3).Str() + s.mid(from - 1 + length));
        }
        if (f == u"left" || f == u"right") {
            if (arg(1).s.toLongLong() < 0)
                throw NotUnderstood(QStringLiteral("%1 of a negative length").arg(f));
            Val v = Val::Of(f == u"left" ? arg(0).Str().left(arg(1).Str().toInt())
                                         : arg(0).Str().right(arg(1).Str().toInt()));
            v.binary = arg(0).binary;
            return v;
        }
        if (f == u"left")
            return Val::Of(arg(0).Str().left(arg(1).Str().toInt()));
        if (f == u"right")
            return Val::Of(arg(0).Str().right(arg(1).Str().toInt()));
        if (f == u"len") {
            QString s = arg(0).Str();
            while (s.endsWith(u' '))
                s.chop(1);
            return Number(s.size());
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
        if (ScratchQuery(from, end, run)) {
            p_ = end;
            return;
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
            // select @a = x, @b = y: every expression is read before any is assigned.
            std::vector<std::pair<QString, Val>> assignments{{var, Expr(run)}};
            while (Accept(",")) {
                if (Peek().kind != Token::Var)
                    Fail(QStringLiteral("a variable"));
                const QString next = Next().text;
                Expect("=");
                assignments.push_back({next, Expr(run)});
            }
            if (run) {
                for (auto& [name, value] : assignments)
                    Assign(name, std::move(value));
                e_.pendingRowCount = 1;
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
        if (proc.compare(QLatin1String("xp_delete_file"), Qt::CaseInsensitive) == 0) {
            std::vector<Val> args;
            do
                args.push_back(Expr(run));
            while (Accept(","));
            if (!run)
                return;
            if (args.size() != 2 || args[0].Str() != u"0")
                throw NotUnderstood(QStringLiteral("xp_delete_file other than of one backup file"));
            if (!args[1].null)
                DeleteFile(args[1].Str());
            e_.out.push_back(DoneProc(e_.statementError ? DoneFlags::Error : DoneFlags::Final, 0, 0xE0));
            e_.statementError = false;
            return;
        }
        if (ScratchProcedure(proc, run))
            return;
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
        bool differential = false, copyOnly = false, compression = false;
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
                else if (option == u"compression")
                    compression = true;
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
        const std::size_t before = m_.history.size();
        RunBackup(log, differential, copyOnly, compression, stats, database, files);
        EndStatement(DoneFlags::Final, 0, 0);
        if (m_.history.size() > before && !m_.silenceAfter.isEmpty() && SameName(m_.history.back().database, m_.silenceAfter)) {
            e_.out.push_back(SilenceUntilAttention());
            throw StopBatch{};
        }
    }

    // RESTORE VERIFYONLY FROM DISK = <expr> [WITH options]
    void Restore(bool run)
    {
        Expect("restore");
        if (!Accept("verifyonly"))
            Fail(QStringLiteral("VERIFYONLY"));
        Expect("from");
        if (!Accept("disk"))
            Fail(QStringLiteral("FROM DISK"));
        Expect("=");
        const Val f = Expr(run);
        if (Accept("with")) {
            do {
                if (Peek().kind != Token::Word)
                    Fail(QStringLiteral("a restore option"));
                Next();
                if (Accept("="))
                    Expr(run);
            } while (Accept(","));
        }
        if (!run)
            return;
        const QString path = f.null ? QString() : f.Str();
        QString database = e_.context;
        for (const BackupSetRow& row : m_.history)
            if (SameName(row.file, path))
                database = row.database;
        const ModelFile* file = m_.FileAt(path);
        if (!file) {
            e_.Raise(database, 3201, 2, 16, text::CannotOpenDevice(path, 2));
            e_.Raise(database, 3013, 1, 16, text::VerifyTerminating());
        } else if (!file->backup) {
            e_.Raise(database, 3241, 0, 16,
                     QStringLiteral("The media family on device '%1' is incorrectly formed. SQL Server cannot process "
                                    "this media family.")
                         .arg(path));
            e_.Raise(database, 3013, 1, 16, text::VerifyTerminating());
        } else if (file->damaged) {
            e_.Raise(database, 3189, 1, 16, text::BackupSetDamaged());
            e_.Raise(database, 3013, 1, 16, text::VerifyTerminating());
        } else {
            e_.Raise(database, 3262, 1, 0, text::BackupSetValid());
        }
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

    void RunBackup(bool log, bool differential, bool copyOnly, bool compression, int stats, const QString& name,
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
        if (d->state == DatabaseState::Suspect)
            return fail(926, 1, 14, text::MarkedSuspect(d->name));
        if (d->state == DatabaseState::RecoveryPending)
            return fail(945, 2, 14, text::RecoveryPending(d->name));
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
        if (compression && !m_.noCompression.isEmpty())
            return fail(1844, 1, 16, text::CompressionNotSupported(m_.noCompression));
        HoldIfSlow(*d, stats);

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
        m_.history.back().setId = m_.nextSetId++;
        const bool damaged = std::any_of(m_.damagedDatabases.begin(), m_.damagedDatabases.end(),
                                         [&](const QString& n) { return SameName(n, d->name); });
        for (const QString& f : files) {
            if (ModelFile* old = m_.FileAt(f))
                *old = {f, now, true, damaged};
            else
                m_.files.push_back({f, now, true, damaged});
        }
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
        if (Peek().Is("modify")) {
            ModifyFile(name, run);
            return;
        }
        Expect("set");
        if (Peek().Is("single_user") || Peek().Is("multi_user")) {
            UserAccess(name, run);
            return;
        }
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

    // ------------------------------------------------ scratch databases
    // What a suite sends to make databases of its own and to take them away
    // again, and its queries of what the server holds of them.
    static bool SystemDatabase(const QString& name)
    {
        for (const char* system : {"master", "model", "msdb", "tempdb"})
            if (SameName(name, QLatin1String(system)))
                return true;
        return false;
    }

    void CreateDatabase(bool run)
    {
        Expect("create");
        Expect("database");
        const QString name = Name();
        if (Accept("collate"))
            Next();
        if (!run)
            return;
        if (m_.Find(name)) {
            e_.Raise(name, 1801, 3, 16,
                     QStringLiteral("Database '%1' already exists. Choose a different database name.").arg(name));
        } else {
            // A copy of model: its recovery model, no backup yet, so no base
            // for a differential and no log chain.
            ModelDatabase db;
            db.name = name;
            if (const ModelDatabase* model = m_.Find(QStringLiteral("model")))
                db.recovery = model->recovery;
            db.hasFullBackup = false;
            db.logChain = false;
            db.logUsedPages = 96;
            db.created = QDateTime::currentDateTime();
            m_.IdOf(name);
            m_.databases.push_back(std::move(db));
            m_.Sort();
        }
        EndStatement(DoneFlags::Final, 0, 0);
    }

    void DropDatabase(bool run)
    {
        Expect("drop");
        Expect("database");
        QStringList names;
        do
            names << Name();
        while (Accept(","));
        if (!run)
            return;
        for (const QString& name : names) {
            ModelDatabase* d = m_.Find(name);
            if (!d)
                e_.Raise(name, 3701, 1, 11,
                         QStringLiteral("Cannot drop the database '%1', because it does not exist or you do not have "
                                        "permission.")
                             .arg(name));
            else if (SystemDatabase(d->name))
                e_.Raise(d->name, 3708, 1, 16,
                         QStringLiteral("Cannot drop the database '%1' because it is a system database.").arg(d->name));
            else
                std::erase_if(m_.databases, [&](const ModelDatabase& x) { return &x == d; });
        }
        EndStatement(DoneFlags::Final, 0, 0);
    }

    void AlterFailed(const QString& database, std::int32_t number, std::uint8_t state, const QString& message)
    {
        e_.Raise(database, number, state, number == 5011 ? 14 : 16, message);
        e_.Raise(database, 5069, 1, 16, text::AlterFailed());
    }

    // After "ALTER DATABASE <name> SET": SINGLE_USER or MULTI_USER.
    void UserAccess(const QString& name, bool run)
    {
        Next();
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
        if (!m_.Find(name))
            AlterFailed(name, 5011, 9, text::MayNotAlter(name));
        EndStatement(DoneFlags::Final, 0, 0);
    }

    // After "ALTER DATABASE <name>": MODIFY FILE (NAME = ..., NEWNAME = ... | SIZE = ...).
    void ModifyFile(const QString& name, bool run)
    {
        Expect("modify");
        Expect("file");
        Expect("(");
        QString file, newName;
        qint64 sizeKb = -1;
        do {
            const QString key = Name().toLower();
            Expect("=");
            if (key == u"size" || key == u"maxsize" || key == u"filegrowth") {
                if (Peek().kind != Token::Num)
                    Fail(QStringLiteral("a size"));
                const double n = Next().text.toDouble();
                qint64 unit = 1024;
                if (Accept("kb"))
                    unit = 1;
                else if (Accept("gb"))
                    unit = 1024 * 1024;
                else
                    Accept("mb");
                if (key == u"size")
                    sizeKb = qint64(n * double(unit));
            } else if (key == u"name" || key == u"newname") {
                const QString value = Peek().kind == Token::Str ? Next().text : Name();
                (key == u"name" ? file : newName) = value;
            } else {
                Fail(QStringLiteral("NAME, NEWNAME or SIZE"));
            }
        } while (Accept(","));
        Expect(")");
        if (!run)
            return;
        ModelDatabase* d = m_.Find(name);
        if (!d) {
            AlterFailed(name, 5011, 9, text::MayNotAlter(name));
        } else {
            const bool isLog = SameName(file, LogFileOf(*d));
            if (!isLog && !SameName(file, DataFileOf(*d))) {
                AlterFailed(d->name, 5041, 1, QStringLiteral("MODIFY FILE failed. File '%1' does not exist.").arg(file));
            } else if (sizeKb >= 0 && sizeKb / 8 <= (isLog ? d->logPages : d->dataPages)) {
                AlterFailed(d->name, 5039, 1,
                            QStringLiteral("MODIFY FILE failed. Specified size is less than or equal to current size."));
            } else {
                if (!newName.isEmpty()) {
                    (isLog ? d->logFile : d->dataFile) = newName;
                    e_.Raise(d->name, 5021, 1, 10, QStringLiteral("The file name '%1' has been set.").arg(newName));
                }
                if (sizeKb >= 0)
                    (isLog ? d->logPages : d->dataPages) = sizeKb / 8;
            }
        }
        EndStatement(DoneFlags::Final, 0, 0);
    }

    // A backup of a database the test made slow starts, then waits.
    void HoldIfSlow(const ModelDatabase& d, int stats)
    {
        if (std::none_of(m_.holdPatterns.begin(), m_.holdPatterns.end(),
                         [&](const QString& p) { return Like(d.name, p); }))
            return;
        if (stats > 0)
            e_.Raise(d.name, 3211, 1, 0, QStringLiteral("%1 percent processed.").arg(stats));
        e_.out.push_back(SilenceUntilAttention());
        throw HeldBatch{};
    }

    static QString StateName(DatabaseState state)
    {
        switch (state) {
        case DatabaseState::Offline:
            return QStringLiteral("OFFLINE");
        case DatabaseState::Restoring:
            return QStringLiteral("RESTORING");
        default:
            return QStringLiteral("ONLINE");
        }
    }

    // The seconds of "create_date < dateadd(hour|day|minute|second, -n, getdate())"; -1: none.
    qint64 AgeLimit(std::size_t from, std::size_t end) const
    {
        for (std::size_t i = from; i + 8 < end; ++i) {
            if (!t_[i].Is("create_date") || !t_[i + 1].Is("<") || !t_[i + 2].Is("dateadd") || !t_[i + 3].Is("(")
                || !t_[i + 5].Is(",") || !t_[i + 6].Is("-") || t_[i + 7].kind != Token::Num)
                continue;
            const qint64 n = t_[i + 7].text.toLongLong();
            const Token& unit = t_[i + 4];
            if (unit.Is("day"))
                return n * 86400;
            if (unit.Is("hour"))
                return n * 3600;
            if (unit.Is("minute"))
                return n * 60;
            if (unit.Is("second"))
                return n;
            Fail(QStringLiteral("a unit of dateadd the model knows"));
        }
        return -1;
    }

    // A query whose name column is compared with LIKE: over msdb's backupset,
    // sys.master_files or sys.databases. False for any other.
    bool ScratchQuery(std::size_t from, std::size_t end, bool run)
    {
        QString pattern;
        bool found = false, history = false;
        for (std::size_t i = from; i < end; ++i) {
            history |= t_[i].Is("backupset");
            if (!found && i + 2 < end && (t_[i].Is("name") || t_[i].Is("database_name")) && t_[i + 1].Is("like")
                && t_[i + 2].kind == Token::Str) {
                pattern = t_[i + 2].text;
                found = true;
            }
        }
        if (!found || !run)
            return found;
        const qint64 olderThan = AgeLimit(from, end);
        const QStringList aliases = Aliases(from, end);
        std::vector<Column> columns;
        for (const QString& a : aliases) {
            const QString l = a.toLower();
            columns.push_back(NVarChar(a, l == u"name" || l == u"file" || l == u"log_name" ? 260 : 60));
        }
        Script rows{ColMetadata(columns)};
        std::uint64_t count = 0;
        const QDateTime now = QDateTime::currentDateTime();
        if (history) {
            for (const BackupSetRow& b : m_.history) {
                if (!Like(b.database, pattern))
                    continue;
                std::vector<Value> cells;
                for (const QString& a : aliases) {
                    const QString l = a.toLower();
                    if (l == u"name")
                        cells.emplace_back(b.database);
                    else if (l == u"file")
                        cells.emplace_back(b.file);
                    else if (l == u"type")
                        cells.emplace_back(QString(QChar(b.type)));
                    else if (l == u"copy_only")
                        cells.emplace_back(b.copyOnly ? u"1" : u"0");
                    else if (l == u"id")
                        cells.emplace_back(QString::number(b.setId));
                    else
                        cells.push_back(Value(Null));
                }
                rows.push_back(Row(std::move(cells)));
                ++count;
            }
        } else {
            for (const ModelDatabase& d : m_.databases) {
                if (!Like(d.name, pattern))
                    continue;
                // A database with no date is as old as the instance.
                if (olderThan >= 0 && d.created.isValid() && d.created >= now.addSecs(-olderThan))
                    continue;
                std::vector<Value> cells;
                for (const QString& a : aliases) {
                    const QString l = a.toLower();
                    if (l == u"name")
                        cells.emplace_back(d.name);
                    else if (l == u"recovery_model")
                        cells.emplace_back(RecoveryModelName(d.recovery));
                    else if (l == u"state")
                        cells.emplace_back(StateName(d.state));
                    else if (l == u"created")
                        cells.push_back(d.created.isValid() ? Value(d.created.toString(Qt::ISODateWithMs)) : Value(Null));
                    else if (l == u"log_chain")
                        cells.emplace_back(d.logChain ? u"1" : u"0");
                    else if (l == u"log_name")
                        cells.emplace_back(LogFileOf(d));
                    else if (l == u"pages")
                        cells.emplace_back(QString::number(d.logPages));
                    else
                        cells.push_back(Value(Null));
                }
                rows.push_back(Row(std::move(cells)));
                ++count;
            }
        }
        e_.out.insert(e_.out.end(), rows.begin(), rows.end());
        EndStatement(DoneFlags::Count, count);
        return true;
    }

    // sp_delete_database_backuphistory and xp_delete_file of one file; false
    // for any other procedure.
    bool ScratchProcedure(const QString& proc, bool run)
    {
        const bool history = proc.compare(QLatin1String("sp_delete_database_backuphistory"), Qt::CaseInsensitive) == 0;
        const bool deleteFile = proc.compare(QLatin1String("xp_delete_file"), Qt::CaseInsensitive) == 0;
        if (!history && !deleteFile)
            return false;
        std::vector<Val> args;
        const Token& first = Peek();
        if (first.kind == Token::Str || first.kind == Token::Num || first.kind == Token::Var || first.Is("-")) {
            do {
                if (Peek().kind == Token::Var && Peek(1).Is("=")) {
                    Next();
                    Next();
                }
                args.push_back(Expr(run));
            } while (Accept(","));
        }
        if (!run)
            return true;
        if (history) {
            if (args.empty() || args[0].null)
                throw NotUnderstood(QStringLiteral("sp_delete_database_backuphistory without a database"));
            const QString database = args[0].Str();
            std::erase_if(m_.history, [&](const BackupSetRow& b) { return SameName(b.database, database); });
        } else {
            if (args.size() != 2 || args[1].null)
                throw NotUnderstood(QStringLiteral("xp_delete_file other than of one file"));
            DeleteFile(args[1].Str());
        }
        e_.out.push_back(DoneProc(DoneFlags::Final, 0, 0xE0));
        e_.statementError = false;
        return true;
    }

    Engine& e_;
    InstanceModel::Impl& m_;
    std::vector<Token> t_;
    std::size_t p_ = 0;
    Scope& scope_;
    int level_ = 0;
};

// orvandel-cli's listing: one row per database from its state, through the
// branch the batch takes on this version with this permission.
Script AnswerCliListing(InstanceModel::Impl& m, const QString& sql)
{
    const auto refuse = [&](Script errors) {
        for (const Step& e : errors)
            if (e.kind == Step::Kind::Message)
                m.messages.push_back({QString(), e.number, e.severity, e.text});
        errors.push_back(Done(DoneFlags::Error));
        return errors;
    };
    if (m.majorVersion < 11) {
        // Compiled whole before it runs: names of later versions count
        // outside literals only, as dynamic text is compiled when it runs.
        for (const Token& t : Tokenize(sql)) {
            if (t.kind != Token::Word && t.kind != Token::Ident)
                continue;
            if (t.text.compare(QLatin1String("replica_id"), Qt::CaseInsensitive) == 0)
                return refuse({Error(207, 1, 16, QStringLiteral("Invalid column name 'replica_id'."), m.serverName)});
            if (t.text.contains(QLatin1String("dm_hadr_availability_replica_states"), Qt::CaseInsensitive))
                return refuse({Error(208, 1, 16,
                                     QStringLiteral("Invalid object name 'sys.dm_hadr_availability_replica_states'."),
                                     m.serverName)});
            if (t.text.contains(QLatin1String("fn_hadr_backup_is_preferred_replica"), Qt::CaseInsensitive))
                return refuse({Error(4121, 1, 16,
                                     QStringLiteral("Cannot find either column \"sys\" or the user-defined function "
                                                    "or aggregate \"sys.fn_hadr_backup_is_preferred_replica\", or "
                                                    "the name is ambiguous."),
                                     m.serverName)});
        }
    } else if (!m.viewServerState && !sql.contains(QLatin1String("has_perms_by_name"), Qt::CaseInsensitive)) {
        // A text that reads the views without asking first is refused when it runs.
        return refuse({Error(300, 1, 14,
                             QStringLiteral("VIEW SERVER STATE permission was denied on object 'server', database "
                                            "'master'."),
                             m.serverName),
                       Error(297, 1, 16, QStringLiteral("The user does not have permission to perform this action."),
                             m.serverName)});
    }
    const bool roles = m.majorVersion >= 11 && m.viewServerState;
    std::vector<ListingRow> rows;
    for (const ModelDatabase& d : m.databases) {
        ListingRow r;
        r.name = d.name;
        r.recovery = RecoveryModelName(d.recovery);
        switch (d.state) {
        case DatabaseState::Online:
            break;
        case DatabaseState::Offline:
            r.state = QStringLiteral("OFFLINE");
            break;
        case DatabaseState::Restoring:
            r.state = QStringLiteral("RESTORING");
            break;
        case DatabaseState::RecoveryPending:
            r.state = QStringLiteral("RECOVERY_PENDING");
            break;
        case DatabaseState::Suspect:
            r.state = QStringLiteral("SUSPECT");
            break;
        case DatabaseState::Standby:
            r.standby = true;
            r.readOnly = true;
            break;
        case DatabaseState::Snapshot:
            r.snapshot = true;
            r.readOnly = true;
            break;
        case DatabaseState::ReadOnly:
            r.readOnly = true;
            break;
        }
        if (d.ag != AgRole::None && m.majorVersion >= 11) {
            if (!roles)
                r.role = QStringLiteral("UNKNOWN");
            else {
                r.role = d.ag == AgRole::Primary ? QStringLiteral("PRIMARY") : QStringLiteral("SECONDARY");
                r.preferred = d.preferredBackupReplica;
            }
        }
        rows.push_back(std::move(r));
    }
    return CliListingReply(rows, m.collation, m.majorVersion >= 11 ? ListingBranch::Dynamic : ListingBranch::Direct);
}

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
    row.setId = d_->nextSetId++;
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

void InstanceModel::RefuseCompression(const QString& edition)
{
    std::lock_guard lock(d_->mutex);
    d_->noCompression = edition;
}

void InstanceModel::DamageBackupsOf(const QString& database)
{
    std::lock_guard lock(d_->mutex);
    d_->damagedDatabases << database;
}

void InstanceModel::AddFile(ModelFile file)
{
    std::lock_guard lock(d_->mutex);
    if (ModelFile* old = d_->FileAt(file.path))
        *old = std::move(file);
    else
        d_->files.push_back(std::move(file));
}

std::vector<ModelFile> InstanceModel::Files() const
{
    std::lock_guard lock(d_->mutex);
    return d_->files;
}

void InstanceModel::SilenceAfterBackupOf(const QString& database)
{
    std::lock_guard lock(d_->mutex);
    d_->silenceAfter = database;
}

void InstanceModel::LockFile(const QString& path)
{
    std::lock_guard lock(d_->mutex);
    d_->lockedFiles << path;
}

QStringList InstanceModel::DeleteAttempts() const
{
    std::lock_guard lock(d_->mutex);
    return d_->deleteAttempts;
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

void InstanceModel::HoldBackupsOf(const QString& likePattern)
{
    std::lock_guard lock(d_->mutex);
    d_->holdPatterns << likePattern;
}

QStringList InstanceModel::BackupFilesOnDisk() const
{
    std::lock_guard lock(d_->mutex);
    QStringList paths;
    for (const ModelFile& f : d_->files)
        if (f.backup)
            paths << f.path;
    return paths;
}

void InstanceModel::SetServerName(const QString& name)
{
    std::lock_guard lock(d_->mutex);
    d_->serverName = name;
}

void InstanceModel::SetCollation(const QString& collation)
{
    std::lock_guard lock(d_->mutex);
    d_->collation = collation;
}

void InstanceModel::SetMajorVersion(int major)
{
    std::lock_guard lock(d_->mutex);
    d_->majorVersion = major;
}

void InstanceModel::SetViewServerState(bool held)
{
    std::lock_guard lock(d_->mutex);
    d_->viewServerState = held;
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
    d_->deleteAttempts.clear();
}

std::optional<Script> InstanceModel::Answer(const QString& sql)
{
    std::lock_guard lock(d_->mutex);
    if (IsCliListing(sql))
        return AnswerCliListing(*d_, sql);
    Engine engine(*d_);
    try {
        Scope scope;
        Batch batch(engine, Tokenize(sql), scope, 0);
        if (!batch.Compile({})) {
            engine.out.push_back(Done(DoneFlags::Error));
            return engine.out;
        }
        try {
            batch.RunAll();
        } catch (const HeldBatch&) {
            return engine.out;
        }
        // The batch's own end: a DONE, even where its last statement ran
        // inside EXEC'd text, whose ends are DONEINPROC.
        const auto last = std::find_if(engine.out.rbegin(), engine.out.rend(),
                                       [](const Step& s) { return s.kind == Step::Kind::Done; });
        if (last == engine.out.rend() || last->token != Done().token || last != engine.out.rbegin())
            engine.out.push_back(Done(DoneFlags::Final, 0, 0));
    } catch (const StopBatch&) {
        // The batch's end stands for all it would send after the silence, so
        // that what came before carries DONE_MORE; an attention ends the
        // reply before it.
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
