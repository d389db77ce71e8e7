#include "noticeline.h"

#include "notices.h"

#include <QToolTip>

NoticeLine::NoticeLine(const Notices& notices, QWidget* parent) : QLabel(parent), m_notices(notices)
{
    setTextFormat(Qt::PlainText);
    QPalette noticePalette = palette();
    noticePalette.setColor(QPalette::WindowText, QColor(150, 30, 0));
    setPalette(noticePalette);
    connect(&m_notices, &Notices::changed, this, &NoticeLine::redraw);
}

void NoticeLine::redraw()
{
    const QString brief = m_notices.brief();
    const QString drawn = fontMetrics().elidedText(brief, Qt::ElideRight, width());
    const QString tip = !brief.isEmpty() && (drawn != brief || !m_notices.full().isEmpty())
                            ? m_notices.fullText()
                            : QString();
    // A tooltip on show would go on telling the old notice.
    if (tip != toolTip() && underMouse())
        QToolTip::hideText();
    setText(drawn);
    setToolTip(tip);
}

void NoticeLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    redraw();
}
