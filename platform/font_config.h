#pragma once
// The system's font configuration, where there is one (fontconfig).
//
// Where the system reads its font configuration when the first text is laid
// out (fontconfig parses every one of its files: several milliseconds on a
// fast machine), that reading is begun on a thread of its own at the start of
// main, so that it overlaps the connection to the display and is done by the
// time the window's first text needs it. Elsewhere it does nothing.

#include <QFont>
#include <QString>

#include <thread>

namespace orvandel {

class FontConfigWarmup {
public:
    FontConfigWarmup();
    ~FontConfigWarmup();
    FontConfigWarmup(const FontConfigWarmup&) = delete;
    FontConfigWarmup& operator=(const FontConfigWarmup&) = delete;

    // Waits until the configuration has been read: call it before the first
    // font is used, so that the reading is not done twice.
    void Wait();

private:
    std::thread thread_;
};

// The hinting the configuration asks for the face at that size: no hinting
// where it says so (fonts-wqy-microhei ships such a rule for its faces,
// which Qt 6.4 passes over, hinting them lightly with FreeType's
// auto-hinter), else the default. Elsewhere: the default.
QFont::HintingPreference ConfiguredHinting(const QString& family, int pixelSize);

} // namespace orvandel
