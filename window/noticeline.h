#pragma once

#include <QLabel>

class Notices;

// The line under the record navigator: it draws the notice said (Notices), its brief text cut
// to the line's width, and its whole text as the tooltip where the line does not show it all.
// A notice of something done or of trouble has a mark before its words (a tick, a warning
// sign) as well as a colour of its own; the mark drawn is the line's "mark" property.
class NoticeLine : public QLabel {
    Q_OBJECT
public:
    explicit NoticeLine(const Notices& notices, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();

    const Notices& m_notices;
};
