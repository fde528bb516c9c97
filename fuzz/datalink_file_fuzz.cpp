// The .udl decoder on any bytes: a clear refusal, or an init string that the
// init-string parser reads, and that writer and reader give back unchanged.

#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"
#include "fuzz/fuzz_checks.h"

using namespace orvandel;
using namespace orvandel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QStringLiteral("/etc/orvandel/MSSQL.udl");
    QString init;
    try {
        init = DecodeDataLinkFile(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), path);
    } catch (const DataLinkError& e) {
        Require(e.message().startsWith(QStringLiteral("Data link file \"/etc/orvandel/MSSQL.udl\" ")),
                "a refusal names the file", e.message());
        Require(e.message().size() < kMaxMessage, "a refusal is short", e.message());
        return 0;
    }
    // What the writer makes of the decoded text comes back byte for byte.
    try {
        Require(DecodeDataLinkFile(EncodeDataLinkFile(init), path) == init, "the file gives its init string back", init);
    } catch (const DataLinkError& e) {
        Require(init.contains(u'\r'), "only a line break inside a line is refused by the writer", e.message());
    }

    ConnectionProperties properties;
    try {
        properties = ConnectionProperties::Parse(init);
    } catch (const DataAccessError& e) {
        Require(e.message().size() < kMaxMessage, "a parse error is short", e.message());
        return 0;
    }
    const QString written = properties.ToString();
    Require(ConnectionProperties::Parse(written).Items() == properties.Items(), "written pairs read back", written);
    return 0;
}
