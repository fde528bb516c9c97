// Build tool: writes a PNG's pixels as the program keeps them in memory
// (32-bit premultiplied ARGB, this machine's byte order, row after row), so
// that the window icon needs no image decoder at start-up.
// Usage: icon_pixels <in.png> <size> <out>

#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: icon_pixels <in.png> <size> <out>\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || image.width() != size || image.height() != size) {
        std::fprintf(stderr, "icon_pixels: %s is not a %dx%d image\n", argv[1], size, size);
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    for (int y = 0; y < size; ++y)
        if (out.write(reinterpret_cast<const char*>(image.constScanLine(y)), qint64(size) * 4) != qint64(size) * 4)
            return 1;
    out.close();
    return out.error() == QFileDevice::NoError ? 0 : 1;
}
