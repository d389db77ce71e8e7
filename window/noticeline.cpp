/*
 * Shows the notice that comes first in Notices as a label's text, with a colour and a drawn mark
 * for its tone. Each Notices::changed runs redraw, which sets the margin, palette, "mark"
 * property, text and tooltip together. A resize runs it too, since both the cut of the words and
 * the room for the mark depend on the widget's size. paintEvent lets QLabel draw the words, then
 * adds the mark from the property and palette redraw left, without asking Notices again.
 */
#include "noticeline.h"

#include "notices.h"

#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {
const QColor DoneColour(0, 110, 20);
const QColor TroubleColour(150, 30, 0);

// Plain gives an empty string, which paintEvent takes as no mark to draw.
QString markOf(Notices::Tone tone)
{
    switch (tone) {
    case Notices::Tone::Done:
        return QStringLiteral("done");
    case Notices::Tone::Trouble:
        return QStringLiteral("trouble");
    case Notices::Tone::Plain:
        break;
    }
    return {};
}
} // namespace

NoticeLine::NoticeLine(const Notices& notices, QWidget* parent) : QLabel(parent), m_notices(notices)
{
    // Notices quote URLs and other typed text, which QLabel's automatic format could take for rich
    // text.
    setTextFormat(Qt::PlainText);
    connect(&m_notices, &Notices::changed, this, &NoticeLine::redraw);
}

void NoticeLine::redraw()
{
    const QString brief = m_notices.brief();
    const Notices::Tone tone = brief.isEmpty() ? Notices::Tone::Plain : m_notices.tone();
    // Room for the mark before the words, a square of the line's height.
    const int markWidth = tone == Notices::Tone::Plain ? 0 : height() + 2;
    // Set before the text is cut, because contentsRect() below is what the margin leaves: at
    // height 20 the mark takes 22 pixels of the width.
    setContentsMargins(markWidth, 0, 0, 0);
    // Begun afresh from the parent's palette each time, so that the colour of an earlier notice
    // does not stay on a plain one.
    QPalette noticePalette = parentWidget() ? parentWidget()->palette() : QPalette();
    if (tone != Notices::Tone::Plain)
        noticePalette.setColor(QPalette::WindowText,
                               tone == Notices::Tone::Done ? DoneColour : TroubleColour);
    setPalette(noticePalette);
    setProperty("mark", markOf(tone));

    const QString drawn = fontMetrics().elidedText(brief, Qt::ElideRight, contentsRect().width());
    const QString tip = !brief.isEmpty() && (drawn != brief || !m_notices.full().isEmpty())
                            ? m_notices.fullText()
                            : QString();
    // A tooltip on show would go on telling the old notice.
    if (tip != toolTip() && underMouse())
        QToolTip::hideText();
    setText(drawn);
    setToolTip(tip);
    update();
}

void NoticeLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    redraw();
}

void NoticeLine::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    const QString mark = property("mark").toString();
    if (mark.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At height 20 the side is 16 and the box spans 1 to 17 across, which leaves 5 pixels before
    // the words at 22.
    const qreal side = height() - 4;
    const QRectF box(1, (height() - side) / 2, side, side);
    const QColor colour = palette().color(QPalette::WindowText);
    if (mark == QLatin1String("done")) {
        // A tick.
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF{{box.left() + side * 0.15, box.top() + side * 0.55},
                                       {box.left() + side * 0.4, box.top() + side * 0.8},
                                       {box.left() + side * 0.85, box.top() + side * 0.2}});
        return;
    }
    // A warning sign: a filled triangle with an exclamation mark cut out of it.
    QPainterPath triangle;
    triangle.moveTo(box.center().x(), box.top());
    triangle.lineTo(box.right(), box.bottom());
    triangle.lineTo(box.left(), box.bottom());
    triangle.closeSubpath();
    painter.fillPath(triangle, colour);
    painter.setPen(QPen(palette().color(QPalette::Window), 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(box.center().x(), box.top() + side * 0.35),
                     QPointF(box.center().x(), box.top() + side * 0.7));
    painter.drawPoint(QPointF(box.center().x(), box.top() + side * 0.85));
}
