/*
 * Paints one scene for two uses and reduces each result to the colours that use needs. The scene
 * is placed by fractions of the area it is given, so both pictures share one set of coordinates.
 * It leaves its background unpainted, so each caller fills the image first, and ends the painter
 * before converting.
 */
#include "artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace {
// A page with a folded corner and lines of text, and a lark in flight above its corner.
void drawScene(QPainter& painter, const QRectF& area)
{
    const qreal w = area.width(), h = area.height();
    // Maps fractions of the area to pixels: in an area 60 by 46 starting at x = 2, at(0.5, 0.5) is
    // (32, 23).
    auto at = [&](qreal x, qreal y) { return QPointF(area.left() + x * w, area.top() + y * h); };

    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath page;
    page.moveTo(at(0.14, 0.12));
    page.lineTo(at(0.60, 0.12));
    page.lineTo(at(0.76, 0.30));
    page.lineTo(at(0.76, 0.94));
    page.lineTo(at(0.14, 0.94));
    page.closeSubpath();
    // The floor keeps the outline a full pixel wide: a width of 60 gives 1.5, but 32 would give
    // 0.8.
    painter.setPen(QPen(QColor(0x30, 0x30, 0x50), qMax(1.0, w / 40)));
    painter.setBrush(Qt::white);
    painter.drawPath(page);
    // Left open, as filling closes the shape by itself and the page's outline already drew the
    // slanted edge.
    QPainterPath fold;
    fold.moveTo(at(0.60, 0.12));
    fold.lineTo(at(0.60, 0.30));
    fold.lineTo(at(0.76, 0.30));
    painter.setBrush(QColor(0xd0, 0xd8, 0xe8));
    painter.drawPath(fold);

    painter.setPen(QPen(QColor(0x20, 0x60, 0xc0), qMax(1.0, h / 24)));
    for (int line = 0; line < 5; ++line) {
        // Rows run from 0.42 to 0.86, above the page's lower edge at 0.94.
        const qreal y = 0.42 + line * 0.11;
        painter.drawLine(at(0.22, y), at(line % 2 ? 0.56 : 0.68, y));
    }

    // The lark: a brown body with swept wings and a short beak.
    QPainterPath bird;
    bird.moveTo(at(0.58, 0.36));
    bird.quadTo(at(0.70, 0.02), at(0.98, 0.06));
    bird.quadTo(at(0.82, 0.18), at(0.80, 0.28));
    bird.quadTo(at(0.92, 0.30), at(0.97, 0.40));
    bird.quadTo(at(0.78, 0.44), at(0.58, 0.36));
    painter.setPen(QPen(QColor(0x5a, 0x3a, 0x1a), qMax(1.0, w / 64)));
    painter.setBrush(QColor(0xb0, 0x7a, 0x3a));
    painter.drawPath(bird);
    painter.setBrush(QColor(0xf0, 0xc0, 0x20));
    painter.setPen(Qt::NoPen);
    QPainterPath beak;
    beak.moveTo(at(0.58, 0.36));
    beak.lineTo(at(0.50, 0.38));
    beak.lineTo(at(0.58, 0.40));
    beak.closeSubpath();
    painter.drawPath(beak);
}
} // namespace

QImage Artwork::aboutPicture()
{
    QImage image(64, 46, QImage::Format_RGB32);
    image.fill(QColor(0xe8, 0xf0, 0xfa));
    QPainter painter(&image);
    // Two pixels stay plain on either side, 2 + 60 + 2 = 64.
    drawScene(painter, QRectF(2, 0, 60, 46));
    painter.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

QImage Artwork::icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawScene(painter, QRectF(0, 0, size, size));
    painter.end();
    // Sixteen colours: the scene's own, transparency among them.
    const QList<QRgb> palette = {
        qRgba(0, 0, 0, 0),      qRgb(0xff, 0xff, 0xff), qRgb(0x30, 0x30, 0x50),
        qRgb(0xd0, 0xd8, 0xe8), qRgb(0x20, 0x60, 0xc0), qRgb(0x90, 0xb0, 0xe0),
        qRgb(0x5a, 0x3a, 0x1a), qRgb(0xb0, 0x7a, 0x3a), qRgb(0xd8, 0xb0, 0x80),
        qRgb(0xf0, 0xc0, 0x20), qRgb(0x80, 0x80, 0x90), qRgb(0xb0, 0xb0, 0xc0),
        qRgb(0x60, 0x90, 0xd0), qRgb(0x80, 0x58, 0x30), qRgb(0xe8, 0xe8, 0xf0),
        qRgb(0x00, 0x00, 0x00)};
    // Each pixel takes its closest palette entry, undithered, so smoothed edges end up either
    // opaque or fully transparent.
    return image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
}
