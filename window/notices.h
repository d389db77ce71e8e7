#pragma once

#include <QObject>
#include <QString>
#include <array>

// What the line under the record navigator says (NoticeLine draws it): what became of the
// user's own actions and where the list stands. Several things may have something to say at
// once; the line says the first of them in the one order set in notices.cpp, and the next one
// as soon as that is cleared.
class Notices : public QObject {
    Q_OBJECT
public:
    enum Source {
        Edit,         // what became of an edit, an addition or a deletion (a lock included)
        ListReplaced, // another file took the list's name, and what became of edits there
        RunMovedOn,   // the run moved on while an edit stayed on the record it began in
        Stored,       // what the record shown, as just stored, can only fail at in a run
        RunWait,      // a run waits for another run of the same list to end, or to try a page again
        ResultsTrouble, // the records' last results cannot be kept, or only older ones
        RunEnded,       // a run has ended and left no record current
        LastResult,     // what the current record's last run gave
        SourceCount
    };
    // How a notice looks beside its words, so that the line never tells by colour alone.
    enum class Tone {
        Plain,  // where the list stands: no mark
        Done,   // what the user asked for was done, or the record's last run went well
        Trouble // not done, or done with something to mend
    };

    using QObject::QObject;

    // `brief` fits the line, `full` says it in full; an empty `full` means the brief text says
    // it all. An empty `brief` clears. Without a tone, the source's usual one.
    void set(Source source, const QString& brief, const QString& full = {});
    void set(Source source, Tone tone, const QString& brief, const QString& full = {});
    void clear(Source source) { set(source, {}); }
    // The notice said: its brief text, its full text as given, and its whole text (the full
    // one, or else the brief); all empty when the line says nothing.
    QString brief() const;
    QString full() const;
    QString fullText() const;
    Tone tone() const;
    bool has(Source source) const { return !m_notices.at(source).brief.isEmpty(); }
    // The sources in the order the line says them, first first.
    static const std::array<Source, SourceCount>& order();

signals:
    // Told at every set(), whether or not the notice said is another.
    void changed();

private:
    struct Notice {
        QString brief;
        QString full;
        Tone tone = Tone::Plain;
    };
    const Notice* shown() const;

    std::array<Notice, SourceCount> m_notices;
};
