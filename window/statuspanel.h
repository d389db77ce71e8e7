#pragma once

#include <QLabel>

class QFontMetrics;

// The one panel of the status bar. It keeps the status text whole; a text wider than the
// panel is drawn with its start and its end and "…" between (an address keeps its host and
// its last part), and the whole text is then the tooltip.
class StatusPanel : public QLabel {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget* parent = nullptr);

    void setStatus(const QString& text);
    QString status() const { return m_status; }
    // A wait the run is in, shown in the status's place until it is cleared (empty), so that
    // it is seen on every tab; the status itself is kept and comes back. A wait of a record
    // names its `address` first, cut in its middle as the status's are; the wait's own words
    // are cut after a whole word, never inside one.
    void setWaiting(const QString& text, const QString& address = {});

    // `address` (if any) and `wait` drawn within `width` as above.
    static QString fittedWait(const QFontMetrics& metrics, const QString& address,
                              const QString& wait, int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();

    QString m_status;
    QString m_waiting;
    QString m_waitingAddress;
};
