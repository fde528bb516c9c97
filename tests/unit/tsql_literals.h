#pragma once
// Just enough T-SQL to read back what the batches say: string literals, the
// string expressions (+, QUOTENAME, REPLACE, variables) of the dynamic
// statements, the conditions a batch picks files by, and the blocks a batch
// is made of.

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tsql {

// Reads a literal ('…' or N'…') at pos; advances pos past it.
inline QString ReadLiteral(const QString& text, qsizetype& pos, bool* unicode = nullptr)
{
    bool n = false;
    if (pos < text.size() && (text[pos] == QLatin1Char('N') || text[pos] == QLatin1Char('n'))) {
        n = true;
        ++pos;
    }
    if (pos >= text.size() || text[pos] != QLatin1Char('\''))
        throw std::runtime_error("no literal at position " + std::to_string(pos));
    ++pos;
    QString value;
    while (true) {
        if (pos >= text.size())
            throw std::runtime_error("unterminated literal");
        if (text[pos] == QLatin1Char('\'')) {
            if (pos + 1 < text.size() && text[pos + 1] == QLatin1Char('\'')) {
                value += QLatin1Char('\'');
                pos += 2;
                continue;
            }
            ++pos;
            break;
        }
        value += text[pos++];
    }
    if (unicode)
        *unicode = n;
    return value;
}

struct Literal {
    QString value;
    bool unicode;
};

// The comma-separated literals of an "in" list.
inline std::vector<Literal> ReadLiteralList(const QString& text)
{
    std::vector<Literal> out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        bool unicode = false;
        QString v = ReadLiteral(text, pos, &unicode);
        out.push_back({v, unicode});
        if (pos < text.size()) {
            if (text[pos] != QLatin1Char(','))
                throw std::runtime_error("expected a comma");
            ++pos;
            if (pos == text.size())
                throw std::runtime_error("trailing comma");
        }
    }
    return out;
}

// The head that fills a table variable with names: its declaration, then
// "insert into @names (name) values (N'a'),(N'b')" statements. Gives the
// literals in order and the number of rows of each insert; throws where the
// text is anything else.
struct RowInserts {
    QString declaration;
    std::vector<Literal> rows;
    std::vector<int> perInsert;
};

inline RowInserts ReadRowInserts(const QString& head)
{
    static const QString insert = QStringLiteral(" insert into @names (name) values ");
    RowInserts out;
    qsizetype pos = head.indexOf(insert);
    if (pos < 0)
        throw std::runtime_error("no insert");
    out.declaration = head.left(pos);
    while (pos < head.size()) {
        if (!head.mid(pos).startsWith(insert))
            throw std::runtime_error("expected an insert at position " + std::to_string(pos));
        pos += insert.size();
        int rows = 0;
        for (;;) {
            if (pos >= head.size() || head[pos] != QLatin1Char('('))
                throw std::runtime_error("expected a row at position " + std::to_string(pos));
            ++pos;
            bool unicode = false;
            QString v = ReadLiteral(head, pos, &unicode);
            out.rows.push_back({v, unicode});
            if (pos >= head.size() || head[pos] != QLatin1Char(')'))
                throw std::runtime_error("expected ) at position " + std::to_string(pos));
            ++pos;
            ++rows;
            if (pos < head.size() && head[pos] == QLatin1Char(',')) {
                ++pos;
                continue;
            }
            break;
        }
        out.perInsert.push_back(rows);
    }
    return out;
}

inline QString QuoteName(const QString& name)
{
    QString doubled = name;
    doubled.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + doubled + QLatin1Char(']');
}

// The words of a batch outside its literals, lower-cased, each literal as
// "'" and each parenthesis or comma as itself; throws on a literal left open.
inline QStringList Words(const QString& batch)
{
    QStringList words;
    qsizetype pos = 0;
    while (pos < batch.size()) {
        const QChar c = batch[pos];
        if (c == u'\'' || ((c == u'N' || c == u'n') && pos + 1 < batch.size() && batch[pos + 1] == u'\''
                           && (pos == 0 || !batch[pos - 1].isLetterOrNumber()))) {
            ReadLiteral(batch, pos);
            words << QStringLiteral("'");
        } else if (c.isLetterOrNumber() || c == u'_' || c == u'@' || c == u'#') {
            const qsizetype start = pos;
            while (pos < batch.size() && (batch[pos].isLetterOrNumber() || batch[pos] == u'_' || batch[pos] == u'@'
                                          || batch[pos] == u'#'))
                ++pos;
            words << batch.mid(start, pos - start).toLower();
        } else {
            if (!c.isSpace())
                words << QString(c);
            ++pos;
        }
    }
    return words;
}

// What is wrong with the batch's blocks, or nothing: every literal closed,
// parentheses paired, every BEGIN and CASE closed by its END, and every
// cursor it declares opened, closed and deallocated, in that order, once.
inline QString BlockFault(const QString& batch)
{
    QStringList words;
    try {
        words = Words(batch);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    int parentheses = 0;
    QStringList open; // begin and case, innermost last
    QMap<QString, QStringList> cursors; // what was done with each, in order
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        const QString next = i + 1 < words.size() ? words[i + 1] : QString();
        if (w == u"(")
            ++parentheses;
        else if (w == u")" && --parentheses < 0)
            return QStringLiteral("a ) before its (, word %1").arg(i);
        else if (w == u"begin" || w == u"case")
            open << w;
        else if (w == u"end" && open.isEmpty())
            return QStringLiteral("an end without its begin, word %1").arg(i);
        else if (w == u"end")
            open.removeLast();
        else if (w == u"declare" && i + 2 < words.size() && words[i + 2] == u"cursor")
            cursors[next] << w;
        else if ((w == u"open" || w == u"close" || w == u"deallocate") && cursors.contains(next))
            cursors[next] << w;
    }
    if (parentheses != 0)
        return QStringLiteral("%1 ( left open").arg(parentheses);
    if (!open.isEmpty())
        return QStringLiteral("%1 left open").arg(open.join(u' '));
    for (auto c = cursors.begin(); c != cursors.end(); ++c)
        if (c.value() != QStringList{"declare", "open", "close", "deallocate"})
            return QStringLiteral("cursor %1: %2").arg(c.key(), c.value().join(u' '));
    return {};
}

// A value as the server holds it: text (nvarchar, or varchar where a literal
// has no N), an integer, a datetime, or NULL.
struct Value {
    enum class Type { Null, Text, Int, DateTime };
    Type type = Type::Null;
    QString text;
    bool unicode = true;
    qint64 number = 0;
    QDateTime time;

    static Value Text(QString t, bool n = true) { Value v; v.type = Type::Text; v.text = std::move(t); v.unicode = n; return v; }
    static Value Int(qint64 i) { Value v; v.type = Type::Int; v.number = i; return v; }
    static Value Time(QDateTime t) { Value v; v.type = Type::DateTime; v.time = std::move(t); return v; }
    bool IsNull() const { return type == Type::Null; }
};

// yyyymmdd hh:mi:ss, the one text form of a time the evaluator reads; the
// server's datetime starts in 1753.
inline QDateTime ReadTime(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyyMMdd HH:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    if (!t.isValid() || t.date().year() < 1753 || t.toString(QStringLiteral("yyyyMMdd HH:mm:ss")) != text)
        return {};
    return t;
}

// T-SQL LIKE under a binary collation: %, _, [set], [^set] with ranges,
// each character compared as its code unit.
inline bool Like(QStringView text, QStringView pattern)
{
    if (pattern.isEmpty())
        return text.isEmpty();
    const QChar p = pattern.front();
    if (p == u'%') {
        for (qsizetype i = 0; i <= text.size(); ++i)
            if (Like(text.sliced(i), pattern.sliced(1)))
                return true;
        return false;
    }
    if (text.isEmpty())
        return false;
    if (p == u'_')
        return Like(text.sliced(1), pattern.sliced(1));
    if (p == u'[') {
        const qsizetype close = pattern.indexOf(u']', 1);
        if (close < 0)
            throw std::runtime_error("unclosed [ in a LIKE pattern");
        QStringView set = pattern.sliced(1, close - 1);
        const bool negate = set.startsWith(u'^');
        if (negate)
            set = set.sliced(1);
        bool in = false;
        for (qsizetype i = 0; i < set.size(); ++i) {
            if (i + 2 < set.size() && set[i + 1] == u'-') {
                in |= text.front() >= set[i] && text.front() <= set[i + 2];
                i += 2;
            } else {
                in |= text.front() == set[i];
            }
        }
        return in != negate && Like(text.sliced(1), pattern.sliced(close + 1));
    }
    return text.front() == p && Like(text.sliced(1), pattern.sliced(1));
}

// Evaluates expressions and conditions as the server would, over the
// variables given (names such as "@dbname", or "f.name" for a row's column):
// literals, numbers, variables, + - * /, "collate" (binary collations only,
// under which texts compare code unit for code unit), CASE WHEN … THEN …
// [ELSE …] END, QUOTENAME, REPLACE, NCHAR, DATALENGTH, LEFT, RIGHT, SUBSTRING,
// STUFF, ISDATE, CONVERT (datetime from yyyymmdd hh:mi:ss; VARCHAR style 120
// from a datetime), DATEADD(day, …), GETDATE() (the time given); conditions
// of comparisons, [NOT] LIKE and AND. As on the server, "=" and "<" pad the
// shorter text with blanks, LEFT and SUBSTRING refuse a negative length and
// CONVERT a text that is no time; NULL makes a comparison false.
class Evaluator {
public:
    explicit Evaluator(QMap<QString, QString> variables, QDateTime now = {})
        : vars_(std::move(variables)), now_(std::move(now)) {}

    QString Evaluate(const QString& expression)
    {
        Start(expression);
        const Value v = Sum();
        Finish();
        if (v.type == Value::Type::Int)
            return QString::number(v.number);
        if (v.type != Value::Type::Text)
            throw std::runtime_error("not a text: " + expression.toStdString());
        return v.text;
    }

    bool Holds(const QString& condition)
    {
        Start(condition);
        const bool holds = Condition();
        Finish();
        return holds;
    }

private:
    void Start(const QString& text)
    {
        text_ = text;
        pos_ = 0;
    }
    void Finish()
    {
        Skip();
        if (pos_ != text_.size())
            throw std::runtime_error("unparsed rest: " + text_.mid(pos_).toStdString());
    }
    void Skip()
    {
        while (pos_ < text_.size() && text_[pos_].isSpace())
            ++pos_;
    }
    bool Eat(QChar c)
    {
        Skip();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool EatWord(const char* word)
    {
        const qsizetype before = pos_;
        if (Word().compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
        pos_ = before;
        return false;
    }
    void Expect(const char* word)
    {
        if (!EatWord(word))
            throw std::runtime_error(std::string("expected ") + word + " at: " + text_.mid(pos_).toStdString());
    }
    QString Word()
    {
        Skip();
        qsizetype start = pos_;
        while (pos_ < text_.size() && (text_[pos_].isLetterOrNumber() || text_[pos_] == QLatin1Char('_')
                                       || text_[pos_] == QLatin1Char('@') || text_[pos_] == QLatin1Char('.')))
            ++pos_;
        return text_.mid(start, pos_ - start);
    }

    bool Condition()
    {
        bool holds = Comparison();
        while (EatWord("and"))
            holds = Comparison() && holds;
        return holds;
    }
    static qint64 AsInt(const Value& v)
    {
        if (v.type == Value::Type::Int)
            return v.number;
        bool ok = false;
        const qint64 n = v.text.trimmed().toLongLong(&ok);
        if (v.type != Value::Type::Text || !ok)
            throw std::runtime_error("conversion failed: " + v.text.toStdString());
        return n;
    }
    // <0, 0, >0 as the server orders a and b.
    static int Compare(const Value& a, const Value& b)
    {
        if (a.type == Value::Type::DateTime || b.type == Value::Type::DateTime) {
            if (a.type != b.type)
                throw std::runtime_error("a datetime compared with another type");
            return a.time < b.time ? -1 : (b.time < a.time ? 1 : 0);
        }
        if (a.type == Value::Type::Int || b.type == Value::Type::Int) {
            const qint64 x = AsInt(a), y = AsInt(b);
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        QString x = a.text, y = b.text;
        const qsizetype size = std::max(x.size(), y.size());
        x = x.leftJustified(size, u' ');
        y = y.leftJustified(size, u' ');
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    bool Comparison()
    {
        const Value a = Sum();
        const bool negated = EatWord("not");
        if (EatWord("like")) {
            const Value pattern = Sum();
            if (skipping_ || a.IsNull() || pattern.IsNull())
                return false;
            return Like(a.text, pattern.text) != negated;
        }
        if (negated)
            throw std::runtime_error("expected like after not");
        Skip();
        QString op;
        while (pos_ < text_.size() && QStringView(u"<>=").contains(text_[pos_]))
            op += text_[pos_++];
        const Value b = Sum();
        if (skipping_ || a.IsNull() || b.IsNull())
            return false;
        const int c = Compare(a, b);
        if (op == u"=")
            return c == 0;
        if (op == u"<>")
            return c != 0;
        if (op == u"<")
            return c < 0;
        if (op == u">")
            return c > 0;
        if (op == u"<=")
            return c <= 0;
        if (op == u">=")
            return c >= 0;
        throw std::runtime_error("expected a comparison, found: " + op.toStdString());
    }
    Value Sum()
    {
        Value v = Product();
        for (;;) {
            if (Eat(QLatin1Char('+'))) {
                const Value w = Product();
                if (skipping_ || v.IsNull() || w.IsNull())
                    v = Value{};
                else if (v.type == Value::Type::Int || w.type == Value::Type::Int)
                    v = Value::Int(AsInt(v) + AsInt(w));
                else
                    v = Value::Text(v.text + w.text, v.unicode || w.unicode);
            } else if (Eat(QLatin1Char('-'))) {
                const Value w = Product();
                v = skipping_ || v.IsNull() || w.IsNull() ? Value{} : Value::Int(AsInt(v) - AsInt(w));
            } else {
                return v;
            }
        }
    }
    Value Product()
    {
        Value v = Collated();
        for (;;) {
            if (Eat(QLatin1Char('*'))) {
                const Value w = Collated();
                v = skipping_ || v.IsNull() || w.IsNull() ? Value{} : Value::Int(AsInt(v) * AsInt(w));
            } else if (Eat(QLatin1Char('/'))) {
                const Value w = Collated();
                v = skipping_ || v.IsNull() || w.IsNull() ? Value{} : Value::Int(AsInt(v) / AsInt(w));
            } else {
                return v;
            }
        }
    }
    Value Collated()
    {
        Value v = Unary();
        const qsizetype before = pos_;
        if (Word().compare(QLatin1String("collate"), Qt::CaseInsensitive) != 0) {
            pos_ = before;
            return v;
        }
        const QString collation = Word();
        if (!collation.endsWith(QLatin1String("_BIN2"), Qt::CaseInsensitive))
            throw std::runtime_error("a collation whose comparisons are not known: " + collation.toStdString());
        return v;
    }
    Value Unary()
    {
        if (Eat(QLatin1Char('-'))) {
            const Value v = Unary();
            return skipping_ || v.IsNull() ? Value{} : Value::Int(-AsInt(v));
        }
        return Term();
    }
    Value Term()
    {
        Skip();
        if (pos_ < text_.size() && (text_[pos_] == QLatin1Char('\'')
                                    || ((text_[pos_] == QLatin1Char('N') || text_[pos_] == QLatin1Char('n'))
                                        && pos_ + 1 < text_.size() && text_[pos_ + 1] == QLatin1Char('\'')))) {
            bool unicode = false;
            QString literal = ReadLiteral(text_, pos_, &unicode);
            return Value::Text(std::move(literal), unicode);
        }
        if (Eat(QLatin1Char('('))) {
            const Value v = Sum();
            if (!Eat(QLatin1Char(')')))
                throw std::runtime_error("expected )");
            return v;
        }
        const QString word = Word();
        if (word.isEmpty())
            throw std::runtime_error("expected a term at: " + text_.mid(pos_).toStdString());
        bool number = false;
        const qint64 n = word.toLongLong(&number);
        if (number)
            return Value::Int(n);
        if (word.compare(QLatin1String("case"), Qt::CaseInsensitive) == 0)
            return Case();
        if (word.startsWith(QLatin1Char('@')) || word.contains(QLatin1Char('.'))) {
            if (!vars_.contains(word))
                throw std::runtime_error("unknown variable " + word.toStdString());
            return Value::Text(vars_.value(word));
        }
        if (!Eat(QLatin1Char('(')))
            throw std::runtime_error("expected ( after " + word.toStdString());
        const QString f = word.toUpper();
        std::vector<Value> args;
        if (f == u"CONVERT" || f == u"DATEADD") {
            args.push_back(Value::Text(Word().toLower()));
            if (!Eat(QLatin1Char(',')))
                throw std::runtime_error("expected , after the first argument of " + f.toStdString());
        }
        if (!Eat(QLatin1Char(')'))) {
            args.push_back(Sum());
            while (Eat(QLatin1Char(',')))
                args.push_back(Sum());
            if (!Eat(QLatin1Char(')')))
                throw std::runtime_error("expected )");
        }
        return Call(f, args);
    }
    // As the server does, evaluates only the branch it takes: the others are
    // read, not computed, so that a LEFT the WHEN guards cannot fail.
    Value Case()
    {
        std::optional<Value> chosen;
        const auto branch = [&](bool take) {
            skipping_ += take ? 0 : 1;
            const Value v = Sum();
            skipping_ -= take ? 0 : 1;
            if (take)
                chosen = v;
        };
        while (EatWord("when")) {
            const bool holds = Condition();
            Expect("then");
            branch(holds && !chosen && !skipping_);
        }
        if (EatWord("else"))
            branch(!chosen && !skipping_);
        Expect("end");
        return chosen ? *chosen : Value{};
    }
    static void Arity(const QString& f, const std::vector<Value>& args, std::size_t n)
    {
        if (args.size() != n)
            throw std::runtime_error(f.toStdString() + " takes " + std::to_string(n) + " arguments");
    }
    Value Call(const QString& f, const std::vector<Value>& a)
    {
        if (skipping_)
            return {};
        const auto anyNull = [&] {
            return std::any_of(a.begin(), a.end(), [](const Value& v) { return v.IsNull(); });
        };
        if (f == u"QUOTENAME") {
            Arity(f, a, 1);
            return Value::Text(QuoteName(a[0].text));
        }
        if (f == u"REPLACE") {
            Arity(f, a, 3);
            return Value::Text(QString(a[0].text).replace(a[1].text, a[2].text), a[0].unicode);
        }
        if (f == u"NCHAR") {
            Arity(f, a, 1);
            return Value::Text(QString(QChar(char16_t(AsInt(a[0])))));
        }
        if (f == u"DATALENGTH") {
            Arity(f, a, 1);
            if (anyNull())
                return {};
            if (a[0].type == Value::Type::Int)
                return Value::Int(4);
            return Value::Int(a[0].text.size() * (a[0].unicode ? 2 : 1));
        }
        if (f == u"LEFT" || f == u"RIGHT") {
            Arity(f, a, 2);
            if (anyNull())
                return {};
            const qint64 n = AsInt(a[1]);
            if (n < 0)
                throw std::runtime_error("Invalid length parameter passed to the " + f.toLower().toStdString()
                                         + " function.");
            return Value::Text(f == u"LEFT" ? a[0].text.left(n) : a[0].text.right(n), a[0].unicode);
        }
        if (f == u"SUBSTRING") {
            Arity(f, a, 3);
            if (anyNull())
                return {};
            const qint64 start = AsInt(a[1]), length = AsInt(a[2]);
            if (length < 0)
                throw std::runtime_error("Invalid length parameter passed to the substring function.");
            const qint64 from = std::max<qint64>(start, 1), to = std::min<qint64>(start + length, a[0].text.size() + 1);
            return Value::Text(to > from ? a[0].text.mid(from - 1, to - from) : QString(), a[0].unicode);
        }
        if (f == u"STUFF") {
            Arity(f, a, 4);
            if (anyNull())
                return {};
            const qint64 start = AsInt(a[1]), length = AsInt(a[2]);
            if (start <= 0 || start > a[0].text.size() || length < 0)
                return {};
            return Value::Text(a[0].text.left(start - 1) + a[3].text + a[0].text.mid(start - 1 + length),
                               a[0].unicode || a[3].unicode);
        }
        if (f == u"ISDATE") {
            Arity(f, a, 1);
            return Value::Int(!a[0].IsNull() && ReadTime(a[0].text).isValid() ? 1 : 0);
        }
        if (f == u"CONVERT") {
            if (a.size() < 2 || a.size() > 3)
                throw std::runtime_error("CONVERT takes 2 or 3 arguments");
            if (a[1].IsNull())
                return {};
            const QString type = a[0].text;
            if (type == u"datetime" && a.size() == 2 && a[1].type == Value::Type::Text) {
                const QDateTime t = ReadTime(a[1].text);
                if (!t.isValid())
                    throw std::runtime_error("Conversion failed when converting date and/or time from character "
                                             "string: " + a[1].text.toStdString());
                return Value::Time(t);
            }
            if (type == u"varchar" && a.size() == 3 && a[1].type == Value::Type::DateTime && AsInt(a[2]) == 120)
                return Value::Text(a[1].time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), false);
            throw std::runtime_error("a conversion the evaluator does not know: " + type.toStdString());
        }
        if (f == u"DATEADD") {
            Arity(f, a, 3);
            if (a[0].text != u"day" || a[2].type != Value::Type::DateTime)
                throw std::runtime_error("DATEADD knows days added to a datetime only");
            return Value::Time(a[2].time.addDays(AsInt(a[1])));
        }
        if (f == u"GETDATE") {
            Arity(f, a, 0);
            if (!now_.isValid())
                throw std::runtime_error("GETDATE() without a time given");
            return Value::Time(now_);
        }
        throw std::runtime_error("unknown function " + f.toStdString());
    }

    QMap<QString, QString> vars_;
    QDateTime now_;
    int skipping_ = 0; // inside a branch of CASE not taken
    QString text_;
    qsizetype pos_ = 0;
};

} // namespace tsql
