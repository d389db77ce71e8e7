#pragma once

#include <QLabel>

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
    // it is seen on every tab; the status itself is kept and comes back.
    void setWaiting(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();

    QString m_status;
    QString m_waiting;
};
