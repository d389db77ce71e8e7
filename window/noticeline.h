#pragma once

#include <QLabel>

class Notices;

// The line under the record navigator: it draws the notice said (Notices), its brief text cut
// to the line's width, and its whole text as the tooltip where the line does not show it all.
class NoticeLine : public QLabel {
    Q_OBJECT
public:
    explicit NoticeLine(const Notices& notices, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();

    const Notices& m_notices;
};
