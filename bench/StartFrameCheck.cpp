// Checks that the start-up floor paints what the window's first frame shows: both are rendered
// before any event has run, and the number of pixels in which they differ is printed.
#include "bench/StartFrame.h"
#include "ui/Application.h"
#include "ui/Media.h"

#include <QImage>
#include <cstdio>

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TOne window;
    StartFrame floor;
    const QImage ours = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = floor.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (ours.size() != drawn.size())
        return 1;
    long differing = 0;
    for (int y = 0; y < ours.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(ours.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
        for (int x = 0; x < ours.width(); ++x)
            differing += a[x] != b[x];
    }
    if (argc > 1) {
        // With a file prefix: both frames saved, to look at where they differ.
        const QString prefix = QString::fromLocal8Bit(argv[1]);
        ours.save(prefix + QStringLiteral("-window.png"));
        drawn.save(prefix + QStringLiteral("-floor.png"));
    }
    std::printf("%ld\n", differing);
    return 0;
}
