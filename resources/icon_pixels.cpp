// Build tool: writes a PNG's pixels as a C++ source that defines them as the
// program keeps them in memory (premultiplied ARGB values, row after row), so
// that the window icon needs neither an image decoder nor the resource system
// at start-up.
// Usage: icon_pixels <in.png> <size> <out.cpp>

#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: icon_pixels <in.png> <size> <out.cpp>\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || image.width() != size || image.height() != size) {
        std::fprintf(stderr, "icon_pixels: %s is not a %dx%d image\n", argv[1], size, size);
        return 1;
    }
    QByteArray text = "// Written at build time by icon_pixels from the rendering of MAINICON.svg.\n"
                      "#include \"platform/application.h\"\n"
                      "namespace orvandel {\n"
                      "const quint32 kMainIconPixels[] = {";
    for (int y = 0; y < size; ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x)
            text += (x % 8 == 0 ? "\n    " : " ") + QByteArray("0x") + QByteArray::number(row[x], 16).rightJustified(8, '0') + ",";
    }
    text += "\n};\n} // namespace orvandel\n";
    QFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        return 1;
    out.close();
    return out.error() == QFileDevice::NoError ? 0 : 1;
}
