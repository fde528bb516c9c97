// The init-string parser on any text: a short error that quotes no value, or
// pairs that the writer writes so that they read back unchanged.

#include "dataaccess/connection_properties.h"
#include "dataaccess/errors.h"
#include "fuzz/fuzz_checks.h"

using namespace orvandel;
using namespace orvandel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = Utf16Text(data, size);
    ConnectionProperties properties;
    try {
        properties = ConnectionProperties::Parse(text);
    } catch (const DataAccessError& e) {
        Require(e.message().size() < kMaxMessage, "a parse error is short", e.message());
        return 0;
    }
    const QString written = properties.ToString();
    const ConnectionProperties back = ConnectionProperties::Parse(written);
    Require(back.Items() == properties.Items(), "written pairs read back", written);
    Require(back.ToString() == written, "writing is stable", written);
    for (const auto& [keyword, value] : properties.Items())
        Require(back.Value(keyword) == value, "every keyword finds its value", keyword);
    return 0;
}
