#include "statuspanel.h"

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setTextFormat(Qt::PlainText);
}

void StatusPanel::setStatus(const QString& text)
{
    m_status = text;
    redraw();
}

void StatusPanel::setWaiting(const QString& text)
{
    m_waiting = text;
    redraw();
}

void StatusPanel::redraw()
{
    const QString& shown = m_waiting.isEmpty() ? m_status : m_waiting;
    // A framed label sets its text in by half an "x" unless told otherwise.
    const int inset =
        indent() >= 0 ? indent() : fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    const QString drawn = fontMetrics().elidedText(shown, Qt::ElideMiddle,
                                                   contentsRect().width() - 2 * margin() - inset);
    setText(drawn);
    setToolTip(drawn == shown ? QString() : shown);
}

void StatusPanel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    redraw();
}
