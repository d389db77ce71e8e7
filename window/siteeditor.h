#pragma once

#include "newrecords.h"
#include "notices.h"
#include "sitelist.h"
#include "waitingedits.h"

#include <QObject>
#include <array>
#include <functional>
#include <optional>

// What the fields of the "Sites" tab do to the site list, with no display of its own (Form1
// shows what it says). Text typed into URL or OutFile is kept here until its edit is finished
// (the field left, Enter, the record left, a run started, the window closed), so that no other
// program or run ever reads a half-typed value; a tick is stored at once; a record added with
// "&Add" reaches the file with its first field; an edit that meets another program's lock
// waits (WaitingEdits) and shows as not saved. What became of each is said in Notices.
// While an edit is not finished the tab keeps its record: the run may move the cursor on
// meanwhile, and the tab follows once the edit is finished, so that every key typed goes into
// the record the edit began in.
class SiteEditor : public QObject {
    Q_OBJECT
public:
    // How long a store waits on another program's lock before it lets the edit wait instead:
    // short enough that typing never stalls.
    static constexpr int BusyTimeoutMs = 50;

    SiteEditor(SiteList& sites, Notices& notices, QObject* parent = nullptr);

    // Takes the current record as the one the fields show: when it is another than before,
    // what was said of that one goes, the line tells the current record's last result, and
    // what was typed there is stored. An edit not finished keeps its record shown instead when
    // the cursor moves under it (the run moves it), and the line says so. True when a record
    // (stored or new) is shown, so that the fields take input.
    bool takeCurrent();
    // The cursor has moved on from the record shown, which an edit not finished keeps.
    bool keepsShownRecord() const { return m_kept; }
    // The row of the record the fields show, or -1 for none or a new record.
    int shownRow() const;
    // The user moves to another record (the navigator, its keys, "&Add"): `move` moves the
    // cursor from the record shown, which an edit may have kept while the run moved it on.
    void moveFromShown(const std::function<void()>& move);
    // What the fields show of the current record: what waits on a lock over what is stored,
    // and what is typed over both; `unsaved` marks the fields whose value waits on a lock.
    struct Shown {
        SiteRecord record;
        std::array<bool, SiteRecord::FieldCount> unsaved{};
    };
    Shown shown();
    // While records change under a deletion the fields keep what they show.
    bool holdsFields() const { return m_holdFields; }

    // Text typed into URL or OutFile, and a tick of Append or StripHTML.
    void type(SiteRecord::Field field, const QString& text);
    void tick(SiteRecord::Field field, bool ticked);
    // Stores what was typed into the record it was typed in, found by its rowid; a record the
    // edit kept shown gives way to the current one.
    void finishTyping();
    // "&Add" and "&Delete": a new record made current, written only with its first field; or
    // the current record deleted (a new one not kept), and the first record shown.
    void add();
    void deleteCurrent();
    // Stores what was typed, then tries the edits that wait on a lock once more, waiting up
    // to `busyMs` for it: what the window does before the program ends.
    void storeEdits(int busyMs);
    bool hasWaitingEdits() const { return !m_waiting.isEmpty(); }
    // Which new record is current, or 0 when none is.
    qint64 newKey() const { return m_new.newKey(); }

    // A run starts, reading the list as stored; and it has ended, saying where the list
    // stands when it left no record current.
    void runStarting();
    void runEnded();
    // The run cannot keep the records' last results, or only older ones, as `why` says.
    void runResultsTrouble(const QString& why);
    // Another file has taken the list's name while a run goes on with the list it began with.
    void listReplacedDuringRun();

signals:
    // What the fields show has changed, and with it perhaps whether they take input.
    void shownChanged();

private:
    struct TypedEdit {
        SiteRecord shown;  // the record as stored when the typing began
        SiteRecord wanted; // with what was typed
        qint64 newKey = 0; // typed into a new record not stored yet (NewRecords::newKey())
    };
    // Makes what is typed belong to the record shown, storing what was typed elsewhere first;
    // false when no record is shown.
    bool startTyping();
    // Whether the edit under way keeps its record shown while the cursor leaves it: not for
    // a move of the user's, nor once that record is gone from the list.
    bool keepsEdit() const;
    // The fields show the current record from now on (`rowId`, or the new record `newKey`),
    // and what was typed elsewhere is stored.
    void showCursorRecord(qint64 rowId, qint64 newKey);
    // The cursor goes back to the record kept shown, which shows as current again.
    void backToShown();
    // Says where the run is while an edit keeps the tab on its record.
    void noteMovedOn();
    // A record added with "&Add" reaches the file with its first field, its ticks with it; one
    // left with neither URL nor OutFile is not kept: it would end every later run.
    void storeNewRecord(const TypedEdit& typed);
    void newStored(qint64 key, qint64 rowId);
    void editEnded(const SiteRecord& shown, SiteList::StoreResult result);
    // What the line says of an edit just stored: where it went, what it can only fail at.
    void noteStored(const SiteRecord& shown);
    // Says where an edit of the record `shown` was stored when that record is not the one
    // shown now; false when it is.
    bool noteStoredElsewhere(const SiteRecord& shown);
    // Warns of what the record stored with rowid `rowId` (the one shown) can only fail at in a
    // run, or clears the warning when there is nothing.
    void noteStoredWarnings(qint64 rowId);
    // What the line says of the list when no record is current after a run.
    void noteRunEnded();
    // The line tells the current record's last result, as the state file holds it now.
    void noteLastResult();
    // Why the records' last results cannot be kept (an empty `why` clears it).
    void noteResultsTrouble(const QString& why);
    // The list opened the file that took its name.
    void noteReopened(bool currentGone);
    // What became of an edit, an addition or a deletion; empty texts clear it.
    void setNotice(const QString& brief, const QString& full = {},
                   Notices::Tone tone = Notices::Tone::Plain);
    // Tells that a store or a deletion was refused, with the store's reason.
    void noteRefused(const QString& what);

    SiteList& m_sites;
    SiteCursor& m_cursor;
    Notices& m_notices;
    WaitingEdits m_waiting;
    NewRecords m_new;
    std::optional<TypedEdit> m_typed;
    bool m_holdFields = false;
    // A run ended with no record current, and none has been chosen since.
    bool m_runLeftNoRecord = false;
    // The record whose fields are shown (its rowid), so that a notice about what was done
    // there goes when another record shows.
    qint64 m_shownRowId = -1;
    qint64 m_shownNewKey = 0; // or the new record shown
    // The cursor has left the record shown, which an edit not finished keeps.
    bool m_kept = false;
    // The user moves the cursor: an edit under way is finished, not kept.
    bool m_userMoves = false;
    // The record shown as the line last spoke of it, and whether a reload came since.
    SiteRecord m_shownRecord;
    bool m_resultsToRead = false;
    // A run said why results cannot be kept; it stands until the next run.
    bool m_runTroubleSaid = false;
};
