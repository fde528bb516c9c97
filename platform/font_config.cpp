#include "platform/font_config.h"

#include <system_error>

#ifdef ORVANDEL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#endif

namespace orvandel {

FontConfigWarmup::FontConfigWarmup()
{
#ifdef ORVANDEL_HAVE_FONTCONFIG
    // FcInit loads the configuration and the font caches into the library's
    // process-wide current configuration, which Qt's font database then uses.
    try {
        thread_ = std::thread([] {
            FcInit();
#ifdef __GLIBC__
            // The memory the parsing used and freed lies in this thread's own
            // arena, which nothing else will use: hand it back.
            malloc_trim(0);
#endif
        });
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

QFont::HintingPreference ConfiguredHinting(const QString& family, int pixelSize)
{
#ifdef ORVANDEL_HAVE_FONTCONFIG
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return QFont::PreferDefaultHinting;
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    FcBool hinting = FcTrue;
    if (match) {
        FcPatternGetBool(match, FC_HINTING, 0, &hinting);
        FcPatternDestroy(match);
    }
    return hinting ? QFont::PreferDefaultHinting : QFont::PreferNoHinting;
#else
    Q_UNUSED(family);
    Q_UNUSED(pixelSize);
    return QFont::PreferDefaultHinting;
#endif
}

} // namespace orvandel
