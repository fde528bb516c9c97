#include "cli/arguments.h"

#include <QCoreApplication>
#include <QStringDecoder>

namespace orvandel::cli {

namespace {

struct Arguments {
    Q_DECLARE_TR_FUNCTIONS(Arguments)
};

} // namespace

QString EscapedBytes(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F)
            text += QChar(b);
        else
            text += QStringLiteral("\\x") + QString::number(b, 16).toUpper().rightJustified(2, u'0');
    }
    return text;
}

DecodedArguments DecodeArguments(const std::vector<QByteArray>& raw)
{
    DecodedArguments out;
    out.arguments.reserve(qsizetype(raw.size()));
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A decoder of its own for each, stateless: a BOM is a character of
        // this argument, not a mark of a stream, and a sequence cut short at
        // its end is an error, not bytes kept for more.
        QStringDecoder decoder(QStringConverter::System, 
                               QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
        QString text = decoder.decode(raw[i]);
        if (decoder.hasError()) {
            out.error = i == 0 ? Arguments::tr("Argument 1, '%1', is not valid text in the locale's encoding.")
                                     .arg(EscapedBytes(raw[i]))
                               : Arguments::tr("Argument %1, '%2' after '%3', is not valid text in the locale's "
                                               "encoding.")
                                     .arg(i + 1)
                                     .arg(EscapedBytes(raw[i]), EscapedBytes(raw[i - 1]));
            out.arguments.clear();
            return out;
        }
        out.arguments << std::move(text);
    }
    return out;
}

} // namespace orvandel::cli
