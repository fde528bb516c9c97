#pragma once
// The program's arguments as the operator typed them. Qt's own reading of
// argv drops a leading U+FEFF, so that "\ufeffSales" would reach the server
// as "Sales": a name must arrive exact, or not at all.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace orvandel::cli {

// arguments: each decoded whole with the locale's codec (UTF-8 on Debian),
// a leading U+FEFF kept. error: the first argument the codec cannot read,
// named, in the user's language; arguments is then empty.
struct DecodedArguments {
    QStringList arguments;
    QString error;
};
DecodedArguments DecodeArguments(const std::vector<QByteArray>& raw);

// An argument's bytes for a message: printable ASCII as it is, every other
// byte as \xNN, so that what could not be read is shown as it came.
QString EscapedBytes(const QByteArray& bytes);

} // namespace orvandel::cli
