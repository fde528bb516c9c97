#include "platform/font_config_warmup.h"

#include <system_error>

#ifdef ORVANDEL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace orvandel {

FontConfigWarmup::FontConfigWarmup()
{
#ifdef ORVANDEL_HAVE_FONTCONFIG
    // FcInit loads the configuration and the font caches into the library's
    // process-wide current configuration, which Qt's font database then uses.
    try {
        thread_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: the first text reads the configuration itself.
    }
#endif
}

FontConfigWarmup::~FontConfigWarmup() { Wait(); }

void FontConfigWarmup::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

} // namespace orvandel
