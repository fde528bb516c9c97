#include "app/window_fonts.h"

#include "platform/font_config.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace orvandel {

namespace {

// The designed face where the system has it, else the nearest face it has:
// fontconfig alone would pick something wider than the layout allows. The
// face is settled once, here: a font that names a missing face sends every
// text layout through the fallback search again.
// The substitutes lead with the designed face's other names (SimSun for 宋体),
// so a plain look-up in the list of families does, without asking fontconfig
// to resolve aliases.
QString InstalledFace(const QString& designed, const QStringList& substitutes)
{
#ifndef _WIN32
    const QStringList installed = QFontDatabase::families();
    if (!installed.contains(designed, Qt::CaseInsensitive)) {
        for (const QString& face : substitutes)
            if (installed.contains(face, Qt::CaseInsensitive))
                return face;
    }
#else
    Q_UNUSED(substitutes);
#endif
    return designed;
}

const QString& WindowFace()
{
    static const QString face = InstalledFace(QStringLiteral("宋体"),
        {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    return face;
}

// As the system's font configuration asks for the window's face. The links'
// font takes it too: their Chinese is drawn in that face, and Qt hints a
// face that stands in for missing characters as it hints the font itself.
QFont::HintingPreference WindowHinting()
{
    static const QFont::HintingPreference hinting = ConfiguredHinting(WindowFace(), 13);
    return hinting;
}

} // namespace

QFont WindowFont()
{
    QFont font(WindowFace());
    font.setPixelSize(13);
    font.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
    font.setHintingPreference(WindowHinting());
    return font;
}

QFont LinkFont()
{
    static const QString face = InstalledFace(QStringLiteral("Tahoma"),
        {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow")});
    QFont font(face);
    font.setPixelSize(11);
    font.setHintingPreference(WindowHinting());
    return font;
}

} // namespace orvandel
