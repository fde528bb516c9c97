#include "commands/report_table.h"

namespace orvandel {

namespace {

void AppendLine(QString& out, const QStringList& cells)
{
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i)
            out += QLatin1Char('\t');
        QString cell = cells.at(i);
        cell.replace(QLatin1Char('\t'), QLatin1Char(' '));
        cell.replace(QLatin1Char('\n'), QLatin1Char(' '));
        out += cell;
    }
    out += QLatin1Char('\n');
}

} // namespace

QString ReportTable::TabSeparated() const
{
    QString out;
    AppendLine(out, columns);
    for (const QStringList& row : rows)
        AppendLine(out, row);
    return out;
}

} // namespace orvandel
