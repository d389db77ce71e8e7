#include "statuspanel.h"

#include <QFontMetrics>
#include <QLoggingCategory>

#include <algorithm>

namespace {
// What the line is given and what it draws, for whoever watches a real window (off unless
// QT_LOGGING_RULES turns "pagelark.statusline.debug" on).
Q_LOGGING_CATEGORY(statusLine, "pagelark.statusline", QtInfoMsg)

const QString Dots = QStringLiteral("…");

// `text` within `width`: whole, or as many of its words as fit with "…" after them; a first
// word that does not fit alone is cut at its end.
QString cutAfterWord(const QFontMetrics& metrics, const QString& text, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // The ends of words, each followed by a blank; the longest start that fits is found by
    // halving, since a longer start is never narrower.
    QList<qsizetype> ends;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i].isSpace() && !text[i - 1].isSpace())
            ends.append(i);
    }
    const auto drawn = [&](qsizetype end) {
        QString start = text.left(end);
        // A word's own mark of a pause goes with what is left out.
        while (!start.isEmpty() &&
               (start.back() == QLatin1Char(',') || start.back() == QLatin1Char(':') ||
                start.back() == QLatin1Char(';')))
            start.chop(1);
        return start + Dots;
    };
    const auto fits = std::partition_point(ends.cbegin(), ends.cend(), [&](qsizetype end) {
        return metrics.horizontalAdvance(drawn(end)) <= width;
    });
    if (fits == ends.cbegin())
        return metrics.elidedText(text, Qt::ElideRight, width);
    return drawn(*(fits - 1));
}
} // namespace

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setTextFormat(Qt::PlainText);
}

void StatusPanel::setStatus(const QString& text)
{
    m_status = text;
    qCDebug(statusLine).noquote() << "status:" << text;
    redraw();
}

void StatusPanel::setWaiting(const QString& text, const QString& address)
{
    m_waiting = text;
    m_waitingAddress = text.isEmpty() ? QString() : address;
    redraw();
}

QString StatusPanel::fittedWait(const QFontMetrics& metrics, const QString& address,
                                const QString& wait, int width)
{
    if (address.isEmpty())
        return cutAfterWord(metrics, wait, width);
    const QString joint = QStringLiteral(": ");
    QString whole = address + joint + wait;
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    // The address takes what the whole wait leaves, but never less than a third of the line
    // (less would name no site), nor more than it needs.
    const int jointWidth = metrics.horizontalAdvance(joint);
    const int addressWidth =
        std::min(metrics.horizontalAdvance(address),
                 std::max(width / 3, width - jointWidth - metrics.horizontalAdvance(wait)));
    const QString shownAddress = metrics.elidedText(address, Qt::ElideMiddle, addressWidth);
    return shownAddress + joint +
           cutAfterWord(metrics, wait,
                        width - metrics.horizontalAdvance(shownAddress) - jointWidth);
}

void StatusPanel::redraw()
{
    // A framed label sets its text in by half an "x" unless told otherwise.
    const int inset =
        indent() >= 0 ? indent() : fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    const int width = contentsRect().width() - 2 * margin() - inset;
    QString shown;
    QString drawn;
    if (m_waiting.isEmpty()) {
        shown = m_status;
        drawn = fontMetrics().elidedText(shown, Qt::ElideMiddle, width);
    } else {
        shown = m_waitingAddress.isEmpty() ? m_waiting
                                           : m_waitingAddress + QStringLiteral(": ") + m_waiting;
        drawn = fittedWait(fontMetrics(), m_waitingAddress, m_waiting, width);
    }
    const QString tip = drawn == shown ? QString() : shown;
    if (drawn != text() || tip != toolTip())
        qCDebug(statusLine).noquote() << "drawn:" << drawn << "| tooltip:" << tip;
    setText(drawn);
    setToolTip(tip);
}

void StatusPanel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    redraw();
}
