// Writes the program's icon (32 x 32, 16 colours) as a PNG file for desktop menus.
#include "artwork.h"

#include <QGuiApplication>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    return Artwork::icon().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
