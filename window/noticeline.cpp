#include "noticeline.h"

#include <QToolTip>

NoticeLine::NoticeLine(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    QPalette noticePalette = palette();
    noticePalette.setColor(QPalette::WindowText, QColor(150, 30, 0));
    setPalette(noticePalette);
}

void NoticeLine::set(Source source, const QString& brief, const QString& full)
{
    Notice& notice = m_notices.at(source);
    notice.brief = brief;
    notice.full = brief.isEmpty() ? QString() : full;
    redraw();
}

const NoticeLine::Notice* NoticeLine::shown() const
{
    for (const Notice& notice : m_notices) {
        if (!notice.brief.isEmpty())
            return &notice;
    }
    return nullptr;
}

QString NoticeLine::fullText() const
{
    const Notice* notice = shown();
    if (!notice)
        return {};
    return notice->full.isEmpty() ? notice->brief : notice->full;
}

void NoticeLine::redraw()
{
    const Notice* notice = shown();
    const QString brief = notice ? notice->brief : QString();
    const QString drawn = fontMetrics().elidedText(brief, Qt::ElideRight, width());
    const QString tip =
        notice && (drawn != brief || !notice->full.isEmpty()) ? fullText() : QString();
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
