/*
 * Command-line front end that writes the skin and its six markers at 1x and at 2x into a
 * directory, or saves a single preview picture. Exit status is 0 on success, 1 when a file cannot
 * be written and 2 for bad arguments.
 */
#include "SkinLayout.h"
#include "SkinPainter.h"
#include "SkinPreview.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTextStream>
#include <array>
#include <cstdio>

using namespace SkinLayout;

namespace
{

QString sized(const QString &name, int scale)
{
    return scale == 1 ? name + QLatin1String(".png") : name + QStringLiteral("@%1x.png").arg(scale);
}

bool save(const QImage &image, const QString &path)
{
    // No metadata that changes between runs: the same code must give the same bytes.
    QImage clean = image;
    // Fixed resolution values replace whatever the image carried.
    clean.setDotsPerMeterX(3780);
    clean.setDotsPerMeterY(3780);
    QImageWriter writer(path, "png");
    writer.setCompression(100);
    if (writer.write(clean))
        return true;
    std::fprintf(stderr, "skingen: cannot write %s: %s\n", qPrintable(path),
                 qPrintable(writer.errorString()));
    return false;
}

bool writeAssets(const QString &dir)
{
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "skingen: cannot create %s\n", qPrintable(dir));
        return false;
    }
    constexpr std::array<std::pair<Dot, const char *>, 2> dots{
        {{Dot::Red, "marker_red_"}, {Dot::Blue, "marker_blue_"}}};
    for (int scale : {1, 2}) {
        const SkinPainter painter(scale);
        if (!save(painter.skin(), dir + QLatin1Char('/') + sized(QStringLiteral("skin"), scale)))
            return false;
        for (const auto &[dot, prefix] : dots) {
            for (int i = 0; i < 3; ++i) {
                const QString name = QLatin1String(prefix) + QLatin1String(kCategoryNames[i]);
                const QImage marker = painter.marker(dot, static_cast<Category>(i));
                if (!save(marker, dir + QLatin1Char('/') + sized(name, scale)))
                    return false;
            }
        }
    }
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: skingen <outdir>\n"
                         "       skingen --preview <file.png> [--scale 2]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Drawing needs no display; fonts come from files, so the platform does not matter.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    // Takes either "--preview file.png" or "--preview file.png --scale N"; any other count is a
    // usage error.
    if (args.size() >= 2 && args[0] == QLatin1String("--preview")) {
        int scale = 1;
        if (args.size() == 4 && args[2] == QLatin1String("--scale"))
            scale = args[3].toInt();
        else if (args.size() != 2)
            return usage();
        // toInt gives 0 for text that is not a number, so a bad scale falls into this check too.
        if (scale != 1 && scale != 2)
            return usage();
        return save(renderSkinPreview(SkinPainter(scale)), args[1]) ? 0 : 1;
    }
    // A lone argument starting with '-' is refused rather than taken as a directory name.
    if (args.size() != 1 || args[0].startsWith(QLatin1Char('-')))
        return usage();
    return writeAssets(args[0]) ? 0 : 1;
}
