#include "cli/datalink_command.h"

#include "cli/secrets.h"
#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/datalink_model.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace orvandel::cli {

namespace {

struct DataLinkCommand {
    Q_DECLARE_TR_FUNCTIONS(DataLinkCommand)
};

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A value from a file of anyone's making reaches a terminal with its control
// characters spelled out.
QString Escaped(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString OdbcStringShown(const QString& odbc)
{
    try {
        return WriteOdbcConnectionString(ReadOdbcConnectionString(odbc, QString()), QString()).display;
    } catch (const DataAccessError&) {
        return DataLinkCommand::tr("(not shown: it cannot be read, and may hold a password)");
    }
}

} // namespace

bool IsDataLinkCommand(const QStringList& arguments)
{
    return !arguments.isEmpty() && arguments.front() == u"datalink";
}

ParsedDataLinkArguments ParseDataLinkArguments(const QStringList& arguments)
{
    ParsedDataLinkArguments out;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption file{QStringLiteral("file"), {}, QStringLiteral("FILE")};
    const QCommandLineOption show{QStringLiteral("show")};
    const QCommandLineOption provider{QStringLiteral("provider"), {}, QStringLiteral("PROVIDER")};
    const QCommandLineOption server{QStringLiteral("server"), {}, QStringLiteral("SERVER")};
    const QCommandLineOption user{QStringLiteral("user"), {}, QStringLiteral("USER")};
    const QCommandLineOption catalog{QStringLiteral("catalog"), {}, QStringLiteral("DATABASE")};
    const QCommandLineOption integrated{QStringLiteral("integrated")};
    const QCommandLineOption fromStdin{QStringLiteral("password-from-stdin")};
    const QCommandLineOption help{QStringLiteral("help")};
    parser.addOptions({file, show, provider, server, user, catalog, integrated, fromStdin, help});
    if (!parser.parse(QStringList{QStringLiteral("orvandel-cli")} + arguments)) {
        out.error = parser.errorText();
        return out;
    }
    if (parser.isSet(help)) {
        out.help = true;
        return out;
    }
    if (!parser.positionalArguments().isEmpty()) {
        out.error = DataLinkCommand::tr("Unexpected argument '%1'.").arg(parser.positionalArguments().front());
        return out;
    }
    for (const QCommandLineOption* option : {&file, &provider, &server, &user, &catalog})
        if (parser.values(*option).size() > 1) {
            out.error = DataLinkCommand::tr("--%1 may be given only once.").arg(option->names().constFirst());
            return out;
        }
    DataLinkRequest r;
    r.file = parser.value(file);
    r.show = parser.isSet(show);
    r.provider = parser.value(provider).trimmed();
    r.server = parser.value(server).trimmed();
    r.user = parser.value(user);
    r.catalog = parser.value(catalog).trimmed();
    r.integrated = parser.isSet(integrated);
    r.passwordFromStdin = parser.isSet(fromStdin);
    if (r.file.isEmpty()) {
        out.error = DataLinkCommand::tr("datalink needs --file, the data link file to write or show.");
        return out;
    }
    if (r.show) {
        if (parser.isSet(provider) || parser.isSet(server) || parser.isSet(user) || parser.isSet(catalog)
            || r.integrated || r.passwordFromStdin) {
            out.error = DataLinkCommand::tr("--show takes --file alone.");
            return out;
        }
        out.request = std::move(r);
        return out;
    }
    if (r.provider.isEmpty() || r.server.isEmpty()) {
        out.error = DataLinkCommand::tr("datalink needs --provider and --server to write a file (or --show).");
        return out;
    }
    const ProviderKind kind = KindOfProvider(r.provider);
    if (kind == ProviderKind::Unknown) {
        out.error = DataLinkCommand::tr("Unknown provider '%1': SQLOLEDB.1, SQLNCLI11, MSOLEDBSQL, MSOLEDBSQL19 or "
                                        "MSDASQL.1.")
                        .arg(r.provider);
        return out;
    }
    if (kind == ProviderKind::SqlServer && ParseServerAddress(r.server).problem != ServerAddress::Problem::None) {
        out.error = DataLinkCommand::tr("The server '%1' cannot be reached over TCP: write it as host, "
                                        "host\\instance or host,port.")
                        .arg(r.server);
        return out;
    }
    if (r.integrated && kind == ProviderKind::Odbc) {
        out.error = DataLinkCommand::tr("--integrated needs a SQL Server provider: MSDASQL logs on with a user "
                                        "name and password.");
        return out;
    }
    if (r.integrated && (!r.user.isEmpty() || r.passwordFromStdin)) {
        out.error = DataLinkCommand::tr("--integrated logs on with the Kerberos ticket: it takes no --user and no "
                                        "--password-from-stdin.");
        return out;
    }
    out.request = std::move(r);
    return out;
}

QString DataLinkInitString(const DataLinkRequest& request, const std::optional<QString>& password)
{
    DataLink link;
    link.provider = request.provider;
    link.dataSource = request.server;
    link.integratedSecurity = request.integrated;
    link.user = request.user;
    link.catalog = request.catalog;
    if (password) {
        link.password = *password;
        link.blankPassword = password->isEmpty();
        link.persistSecurityInfo = true;
    }
    return WriteDataLink(link).ToString();
}

QString DataLinkSettingsText(const QString& initString)
{
    const ConnectionProperties properties = ConnectionProperties::Parse(initString);
    QString out;
    for (const auto& [keyword, value] : properties.Items()) {
        QString shown = value;
        if (IsPasswordKeyword(keyword))
            shown = value.isEmpty() ? DataLinkCommand::tr("(empty)") : QStringLiteral("***");
        else if (keyword.compare(QStringLiteral("Extended Properties"), Qt::CaseInsensitive) == 0)
            shown = OdbcStringShown(value.trimmed());
        out += Escaped(keyword) + QStringLiteral(": ") + Escaped(shown) + u'\n';
    }
    return out;
}

std::optional<QString> ReadPasswordFromStdin(const std::function<void(const QByteArray&)>& err)
{
    QByteArray bytes;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved {};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        err(DataLinkCommand::tr("Password: ").toUtf8());
    }
    for (int c; (c = std::getchar()) != EOF;) {
        bytes.append(char(c));
        if ((terminal && c == '\n') || bytes.size() > kMaxPasswordFileBytes)
            break;
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err("\n");
    }
    const QString where = DataLinkCommand::tr("The standard input");
    if (bytes.size() > kMaxPasswordFileBytes) {
        bytes.fill('\0');
        err((DataLinkCommand::tr("%1 holds more than %2 bytes; it should hold the password alone.")
                 .arg(where, QString::number(kMaxPasswordFileBytes))
             + u'\n')
                .toUtf8());
        return std::nullopt;
    }
    Secret secret = PasswordFromBytes(bytes, where);
    bytes.fill('\0');
    if (!secret.error.isEmpty()) {
        err((secret.error + u'\n').toUtf8());
        return std::nullopt;
    }
    return secret.password;
}

int RunDataLinkCommand(const QStringList& arguments, const DataLinkIo& io)
{
    const auto say = [&](const QString& text) { io.err((QStringLiteral("orvandel-cli: ") + text + u'\n').toUtf8()); };
    const ParsedDataLinkArguments parsed = ParseDataLinkArguments(arguments);
    if (parsed.help) {
        io.out(DataLinkUsage().toUtf8());
        return kSucceeded;
    }
    if (!parsed.request) {
        say(parsed.error);
        io.err(DataLinkUsage().toUtf8());
        return kUsage;
    }
    const DataLinkRequest& r = *parsed.request;
    try {
        if (r.show) {
            io.out(DataLinkSettingsText(ReadDataLinkFile(r.file)).toUtf8());
            return kSucceeded;
        }
        std::optional<QString> password;
        if (r.passwordFromStdin) {
            password = io.readPassword();
            if (!password)
                return kFailed;
        }
        SaveDataLinkFile(r.file, DataLinkInitString(r, password));
        if (password)
            password->fill(QChar(0));
        return kSucceeded;
    } catch (const DataAccessError& e) {
        say(e.message());
        return kFailed;
    }
}

QString DataLinkUsage()
{
    return DataLinkCommand::tr("Usage: orvandel-cli datalink --file FILE --provider PROVIDER --server SERVER\n"
                               "                            [--user USER] [--catalog DATABASE]\n"
                               "                            [--integrated] [--password-from-stdin]\n"
                               "       orvandel-cli datalink --file FILE --show\n"
                               "Writes a data link file (UTF-16LE, readable by its owner alone) or shows one,\n"
                               "its password masked. PROVIDER: SQLOLEDB.1, SQLNCLI11, MSOLEDBSQL, MSOLEDBSQL19,\n"
                               "or MSDASQL.1 with SERVER naming a data source of odbc.ini.\n");
}

} // namespace orvandel::cli
