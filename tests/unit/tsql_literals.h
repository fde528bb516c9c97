#pragma once
// Just enough T-SQL to read back what the batches say: string literals, and the
// string expressions (+, QUOTENAME, REPLACE, variables) of the dynamic statements.

#include <QMap>
#include <QString>
#include <QStringList>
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

// Evaluates a string expression of literals, variables, QUOTENAME(x),
// REPLACE(x, y, z) and NCHAR(n) joined by "+", as the server would. A term may
// carry "collate <name>"; only binary collations are known, under which
// REPLACE compares code points, as QString::replace does.
class Evaluator {
public:
    explicit Evaluator(QMap<QString, QString> variables) : vars_(std::move(variables)) {}

    QString Evaluate(const QString& expression)
    {
        text_ = expression;
        pos_ = 0;
        QString v = Sum();
        Skip();
        if (pos_ != text_.size())
            throw std::runtime_error("unparsed rest: " + text_.mid(pos_).toStdString());
        return v;
    }

private:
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
    QString Sum()
    {
        QString v = Collated();
        while (Eat(QLatin1Char('+')))
            v += Collated();
        return v;
    }
    QString Collated()
    {
        QString v = Term();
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
    QString Word()
    {
        Skip();
        qsizetype start = pos_;
        while (pos_ < text_.size() && (text_[pos_].isLetterOrNumber() || text_[pos_] == QLatin1Char('_')
                                       || text_[pos_] == QLatin1Char('@')))
            ++pos_;
        return text_.mid(start, pos_ - start);
    }
    QString Term()
    {
        Skip();
        if (pos_ < text_.size() && (text_[pos_] == QLatin1Char('\'')
                                    || (text_[pos_] == QLatin1Char('N') && pos_ + 1 < text_.size()
                                        && text_[pos_ + 1] == QLatin1Char('\''))))
            return ReadLiteral(text_, pos_);
        const QString word = Word();
        bool number = false;
        word.toUInt(&number);
        if (number)
            return word;
        if (word.startsWith(QLatin1Char('@'))) {
            if (!vars_.contains(word))
                throw std::runtime_error("unknown variable " + word.toStdString());
            return vars_.value(word);
        }
        if (!Eat(QLatin1Char('(')))
            throw std::runtime_error("expected ( after " + word.toStdString());
        QStringList args{Sum()};
        while (Eat(QLatin1Char(',')))
            args << Sum();
        if (!Eat(QLatin1Char(')')))
            throw std::runtime_error("expected )");
        if (word.compare(QLatin1String("QUOTENAME"), Qt::CaseInsensitive) == 0 && args.size() == 1)
            return QuoteName(args[0]);
        if (word.compare(QLatin1String("REPLACE"), Qt::CaseInsensitive) == 0 && args.size() == 3)
            return QString(args[0]).replace(args[1], args[2]);
        if (word.compare(QLatin1String("NCHAR"), Qt::CaseInsensitive) == 0 && args.size() == 1)
            return QString(QChar(char16_t(args[0].toUInt())));
        throw std::runtime_error("unknown function " + word.toStdString());
    }

    QMap<QString, QString> vars_;
    QString text_;
    qsizetype pos_ = 0;
};

} // namespace tsql
