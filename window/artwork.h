#pragma once

#include <QImage>

// The program's own pictures, drawn here rather than kept as files: a lark over a page.
class Artwork {
public:
    // The "About..." picture: 64 x 46 pixels, 24-bit colour.
    static QImage aboutPicture();
    // The program's icon: `size` x `size` pixels (32 in the window) in 16 colours.
    static QImage icon(int size = 32);
};
