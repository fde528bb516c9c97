// From any init string to the driver's connection string: the data link's
// password never shows in the display text, nor in any refusal, whatever the
// other settings hold.

#include "dataaccess/connection_properties.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"
#include "dataaccess/tls_config.h"
#include "fuzz/fuzz_checks.h"

using namespace orvandel;
using namespace orvandel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = Utf16Text(data, size);
    // Not in the input, so that finding it anywhere means the password leaked.
    const QString secret = QStringLiteral("Pw\u00B6 7q}};x");
    if (text.contains(QStringLiteral("Pw\u00B6")))
        return 0;
    ConnectionProperties init;
    try {
        init = ConnectionProperties::Parse(text);
    } catch (const DataAccessError&) {
        return 0;
    }
    init.Set(QStringLiteral("Password"), secret.left(8 + static_cast<qsizetype>(size % 4)));
    const QString password = *init.Value(QStringLiteral("Password"));
    const QString shown = password.left(6); // "Pw¶ 7q": enough of it to see a leak
    OdbcTarget target;
    try {
        target = ResolveTarget(init, QStringLiteral("x.udl"));
    } catch (const DataLinkError& e) {
        Require(!e.message().contains(shown), "a refusal shows no password", e.message());
        return 0;
    }
    Require(!target.connectionStringForDisplay.contains(shown), "the display shows no password",
            target.connectionStringForDisplay);
    const bool integrated = init.Value(QStringLiteral("Integrated Security"))
                                .value_or(QString())
                                .trimmed()
                                .compare(QStringLiteral("SSPI"), Qt::CaseInsensitive)
        == 0;
    // An MSDASQL string with a PWD= of its own keeps it instead.
    if (target.via == OdbcTarget::Via::Driver && !target.NamesOdbcDriver() && !integrated)
        Require(target.connectionString.contains(QStringLiteral("PWD={") + password + QStringLiteral("};")),
                "the driver gets the password whole", target.connectionString);
    if (NeedsCertificateCheck(target)) {
        try {
            FreeTdsConfSection(QStringLiteral("s"), target);
        } catch (const DataLinkError& e) {
            Require(!e.message().contains(shown), "a certificate refusal shows no password", e.message());
        }
    }
    return 0;
}
