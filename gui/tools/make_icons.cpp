// Draws the application icon at 16 to 256 pixels: a black tile with
// a three-by-three patch of the palette, each size laid out on whole pixels.
//   make_icons OUTDIR   writes OUTDIR/tessivo-<size>.png
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

struct Layout {
    int size, margin, cell, gap;
};
// margin + 3 cells + 2 gaps + margin == size, so every cell edge is sharp.
constexpr Layout kLayouts[] = {{16, 1, 4, 1},  {24, 2, 6, 1},   {32, 2, 8, 2},    {48, 3, 12, 3},
                               {64, 4, 16, 4}, {128, 8, 32, 8}, {256, 16, 64, 16}};

// Red to yellow, magenta to green, violet to cyan: the hue circle around white.
const char *const kCells[3][3] = {{"#ff0000", "#ff8000", "#ffff00"},
                                  {"#ff0080", "#ffffff", "#00ff00"},
                                  {"#8000ff", "#0000ff", "#00ffff"}};

QImage draw(const Layout &l) {
    QImage image(l.size, l.size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);

    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    const qreal radius = l.size / 6.0;
    tile.addRoundedRect(QRectF(0, 0, l.size, l.size), radius, radius);
    p.fillPath(tile, Qt::black);

    p.setRenderHint(QPainter::Antialiasing, false);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            p.fillRect(l.margin + column * (l.cell + l.gap), l.margin + row * (l.cell + l.gap),
                       l.cell, l.cell, QColor(kCells[row][column]));
    return image;
}

} // namespace

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const Layout &l : kLayouts) {
        const QString path = out.filePath(QStringLiteral("tessivo-%1.png").arg(l.size));
        if (!draw(l).save(path)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
            return 1;
        }
    }
    return 0;
}
