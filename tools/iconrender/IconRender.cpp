// Renders an SVG drawing into a square picture for the programs' resources, at build time:
//   torv_iconrender <drawing.svg> <picture.png|picture.ico> <size in pixels>
// The format follows the output's suffix. Exit status 0 on success, 1 with a message otherwise.

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The toolkit's start-up remarks about the build host (no runtime folder, ...) are not the build's.
    qputenv("QT_LOGGING_RULES", "default.warning=false");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool sizeOk = false;
    const int size = args.size() == 4 ? args.at(3).toInt(&sizeOk) : 0;
    if (!sizeOk || size <= 0 || size > 1024) {
        std::fprintf(stderr, "usage: torv_iconrender <drawing.svg> <picture.png|picture.ico> <size>\n");
        return 1;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "torv_iconrender: %s is not a readable SVG drawing\n", qPrintable(args.at(1)));
        return 1;
    }
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    QImageWriter writer(args.at(2));
    if (!writer.write(picture)) {
        std::fprintf(stderr, "torv_iconrender: cannot write %s: %s\n", qPrintable(args.at(2)),
                     qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
