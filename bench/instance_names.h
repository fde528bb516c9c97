#pragma once
// The database names of a full instance (32,767, the most one SQL Server
// instance holds), in name order: names of every length a name may have,
// some outside Latin-1.

#include <QStringList>

namespace orvandel::bench {

inline constexpr int kInstanceDatabases = 32767;

inline QStringList InstanceNames(int count = kInstanceDatabases)
{
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString name = QStringLiteral("db%1_").arg(i, 5, 10, QLatin1Char('0'));
        name += QString(i % 100, i % 7 == 0 ? QChar(0x6570) : QLatin1Char('x'));
        names << name.left(128);
    }
    names.sort();
    return names;
}

} // namespace orvandel::bench
