#include "dataaccess/datalink_model.h"

#include "dataaccess/errors.h"

#include <QRegularExpression>

namespace orvandel {

ProviderKind KindOfProvider(const QString& provider)
{
    const QString p = provider.trimmed();
    if (p.isEmpty() || p.section(u'.', 0, 0).compare(QStringLiteral("MSDASQL"), Qt::CaseInsensitive) == 0)
        return ProviderKind::Odbc;
    QString base = p;
    if (base.endsWith(QStringLiteral(".1")))
        base.chop(2);
    return SqlServerProviderNames().contains(base, Qt::CaseInsensitive) ? ProviderKind::SqlServer
                                                                         : ProviderKind::Unknown;
}

const QStringList& SqlServerProviderNames()
{
    static const QStringList names{
        QStringLiteral("SQLOLEDB"),  QStringLiteral("SQLNCLI"),    QStringLiteral("SQLNCLI10"),
        QStringLiteral("SQLNCLI11"), QStringLiteral("MSOLEDBSQL"), QStringLiteral("MSOLEDBSQL19"),
    };
    return names;
}

bool EncryptsByDefault(const QString& provider)
{
    return provider.trimmed().section(u'.', 0, 0).compare(QStringLiteral("MSOLEDBSQL19"), Qt::CaseInsensitive) == 0;
}

const QStringList& DataSourceKeywords()
{
    static const QStringList keywords{QStringLiteral("Data Source"), QStringLiteral("Server"),
                                      QStringLiteral("Address"), QStringLiteral("Addr"),
                                      QStringLiteral("Network Address")};
    return keywords;
}

std::optional<QString> DataSourceOf(const ConnectionProperties& init)
{
    for (const QString& keyword : DataSourceKeywords())
        if (auto value = init.Value(keyword))
            return value;
    return std::nullopt;
}

bool UsesIntegratedSecurity(const ConnectionProperties& init)
{
    return init.Value(QStringLiteral("Integrated Security"))
               .value_or(QString())
               .trimmed()
               .compare(QStringLiteral("SSPI"), Qt::CaseInsensitive)
        == 0;
}

std::optional<int> ReadConnectTimeout(const std::optional<QString>& value)
{
    if (!value || value->trimmed().isEmpty())
        return kDefaultConnectTimeout;
    bool ok = false;
    const int seconds = value->trimmed().toInt(&ok);
    if (!ok || seconds < 0)
        return std::nullopt;
    return seconds;
}

std::optional<bool> ReadFlag(const QString& value)
{
    const QString s = value.trimmed().toLower();
    if (s == u"true" || s == u"yes" || s == u"1" || s == u"mandatory" || s == u"strict")
        return true;
    if (s == u"false" || s == u"no" || s == u"0" || s == u"optional")
        return false;
    return std::nullopt;
}

EncryptionSetting ReadEncryption(const ConnectionProperties& init, const QString& provider)
{
    EncryptionSetting e;
    for (const char* keyword : {"Encrypt", "Use Encryption for Data"}) {
        const auto value = init.Value(QString::fromLatin1(keyword));
        if (!value)
            continue;
        e.keyword = QString::fromLatin1(keyword);
        const std::optional<bool> on = ReadFlag(*value);
        e.readable = on.has_value();
        e.mode = !on.value_or(false) ? Encryption::No
            : value->trimmed().compare(QStringLiteral("strict"), Qt::CaseInsensitive) == 0 ? Encryption::Strict
                                                                                             : Encryption::Yes;
        return e;
    }
    e.mode = EncryptsByDefault(provider) ? Encryption::Yes : Encryption::No;
    return e;
}

ServerAddress ParseServerAddress(const QString& dataSource)
{
    ServerAddress a;
    using Problem = ServerAddress::Problem;
    QString s = dataSource.trimmed();
    bool sharedMemory = false;
    static const QRegularExpression prefix(QStringLiteral("^([A-Za-z]+):"));
    if (const auto m = prefix.match(s); m.hasMatch()) {
        const QString protocol = m.captured(1).toLower();
        if (protocol == u"np" || protocol == u"admin" || protocol == u"via") {
            a.problem = Problem::OtherProtocol;
            return a;
        }
        // Shared memory only reaches this machine; TCP to the loopback does the same.
        sharedMemory = protocol == u"lpc";
        if (protocol == u"tcp" || sharedMemory)
            s = s.mid(m.capturedLength()).trimmed();
    }
    if (const qsizetype comma = s.lastIndexOf(u','); comma >= 0) {
        a.portText = s.mid(comma + 1).trimmed();
        bool ok = false;
        const int port = a.portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            a.problem = Problem::BadPort;
            return a;
        }
        a.port = port;
        s = s.left(comma).trimmed();
    }
    if (const qsizetype slash = s.indexOf(u'\\'); slash >= 0) {
        a.instance = s.mid(slash + 1).trimmed();
        s = s.left(slash).trimmed();
        if (a.instance.isEmpty()) {
            a.problem = Problem::EmptyInstance;
            return a;
        }
    }
    if (s.startsWith(u'[') && s.endsWith(u']'))
        s = s.mid(1, s.size() - 2);
    if (s.isEmpty()) {
        a.problem = Problem::NoServer;
        return a;
    }
    if (s.compare(QStringLiteral("(localdb)"), Qt::CaseInsensitive) == 0) {
        a.problem = Problem::LocalDb;
        return a;
    }
    if (sharedMemory || s == u"." || s.compare(QStringLiteral("(local)"), Qt::CaseInsensitive) == 0
        || s.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        s = QStringLiteral("127.0.0.1");
    a.host = s;
    if (a.port == 0 && a.instance.isEmpty())
        a.port = 1433;
    return a;
}

bool IsOdbcPasswordKeyword(const QString& keyword)
{
    return keyword.compare(QStringLiteral("PWD"), Qt::CaseInsensitive) == 0
        || keyword.compare(QStringLiteral("Password"), Qt::CaseInsensitive) == 0;
}

std::vector<OdbcPair> ReadOdbcConnectionString(const QString& cs, const QString& path)
{
    const auto refuse = [&](qsizetype at, const QString& what) {
        const QString subject = path.isEmpty() ? QStringLiteral("The connection string")
                                               : QStringLiteral("Data link file \"%1\"").arg(path);
        throw DataLinkError(QStringLiteral("%1 has an ODBC connection string in Extended Properties that cannot be "
                                           "used: at character %2, %3.")
                                .arg(subject)
                                .arg(at + 1)
                                .arg(what));
    };
    std::vector<OdbcPair> pairs;
    const qsizetype n = cs.size();
    qsizetype i = 0;
    QString previous;
    while (i < n) {
        while (i < n && (cs[i] == u';' || cs[i] == u' ' || cs[i] == u'\t'))
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && cs[i] != u'=' && cs[i] != u';')
            ++i;
        if (i >= n || cs[i] == u';')
            refuse(start, previous.isEmpty() ? QStringLiteral("text without \"=\"")
                                             : QStringLiteral("text without \"=\" follows the value of %1")
                                                   .arg(ShortForMessage(previous)));
        OdbcPair pair;
        pair.begin = start;
        pair.keyword = cs.mid(start, i - start).trimmed();
        if (pair.keyword.isEmpty())
            refuse(start, QStringLiteral("a value without a keyword"));
        pair.secret = IsOdbcPasswordKeyword(pair.keyword);
        ++i;
        if (i < n && cs[i] == u'{') {
            const qsizetype close = cs.indexOf(u'}', i + 1);
            if (close < 0)
                refuse(start,
                       QStringLiteral("the value of %1 has no closing \"}\"").arg(ShortForMessage(pair.keyword)));
            qsizetype after = close + 1;
            while (after < n && (cs[after] == u' ' || cs[after] == u'\t'))
                ++after;
            if (after < n && cs[after] != u';')
                refuse(start, QStringLiteral("the value of %1 holds \"}\" inside its braces, which drivers read in "
                                             "different ways")
                                  .arg(ShortForMessage(pair.keyword)));
            pair.value = cs.mid(i + 1, close - i - 1);
            pair.form = OdbcPair::Form::Braced;
            pair.end = after;
            i = after;
        } else {
            qsizetype end = cs.indexOf(u';', i);
            if (end < 0)
                end = n;
            pair.value = cs.mid(i, end - i);
            pair.form = OdbcPair::Form::Plain;
            pair.end = end;
            i = end;
        }
        previous = pair.keyword;
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

bool OdbcStringHoldsPassword(const QString& cs)
{
    for (const OdbcPair& pair : ReadOdbcConnectionString(cs, QString()))
        if (pair.secret)
            return true;
    return false;
}

QString OdbcStringWithoutPassword(const QString& cs)
{
    QStringList kept;
    for (const OdbcPair& pair : ReadOdbcConnectionString(cs, QString()))
        if (!pair.secret)
            kept << cs.mid(pair.begin, pair.end - pair.begin);
    QString out = kept.join(u';');
    if (cs.trimmed().endsWith(u';') && !out.isEmpty())
        out += u';';
    return out;
}

} // namespace orvandel
