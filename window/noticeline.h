#pragma once

#include <QLabel>
#include <array>

// The line under the record navigator that tells the user what became of their own actions
// and where the list stands. Several things may have something to say at once; the line shows
// the first of them in the order of Source, and the next one as soon as that is cleared.
class NoticeLine : public QLabel {
    Q_OBJECT
public:
    enum Source {
        Edit,       // what became of an edit, an addition or a deletion (a lock included)
        RunWait,    // a run waits for another run of the same list to end, or to try a page again
        RunEnded,   // a run has ended and left no record current
        LastResult, // what the current record's last run gave
        SourceCount
    };

    explicit NoticeLine(QWidget* parent = nullptr);

    // `brief` is drawn (cut to the line's width), `full` is the tooltip and what text()
    // reports; an empty `full` means the brief text says it all. An empty `brief` clears.
    void set(Source source, const QString& brief, const QString& full = {});
    void clear(Source source) { set(source, {}); }
    // The whole text of the notice shown, or empty when the line says nothing.
    QString fullText() const;
    bool has(Source source) const { return !m_notices.at(source).brief.isEmpty(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Notice {
        QString brief;
        QString full;
    };
    const Notice* shown() const;
    void redraw();

    std::array<Notice, SourceCount> m_notices;
};
