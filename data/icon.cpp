// Writes the program's icon at the sizes desktop menus ask for, each drawn at its own size, as
// FOLDER/NxN/apps/pagelark.png (the layout of an icon theme).
#include "artwork.h"

#include <QDir>
#include <QGuiApplication>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const QString apps = QStringLiteral("%1x%1/apps").arg(size);
        if (!folder.mkpath(apps) ||
            !Artwork::icon(size).save(folder.filePath(apps + QStringLiteral("/pagelark.png")),
                                      "PNG"))
            return 1;
    }
    return 0;
}
