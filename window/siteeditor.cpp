#include "siteeditor.h"

#include "lastresults.h"
#include "recordwarnings.h"

#include <QDir>
#include <QStringList>

namespace {
QString whichRecord(const SiteRecord& record)
{
    if (record.url && !record.url->isEmpty())
        return QStringLiteral("the record for %1").arg(*record.url);
    return QStringLiteral("a record without URL");
}

bool sameFields(const SiteRecord& a, const SiteRecord& b)
{
    return a.rowId == b.rowId && a.url == b.url && a.outFileStored() == b.outFileStored() &&
           a.append == b.append && a.stripHtml == b.stripHtml;
}
} // namespace

SiteEditor::SiteEditor(SiteList& sites, Notices& notices, QObject* parent)
    : QObject(parent), m_sites(sites), m_cursor(sites.cursor()), m_notices(notices),
      m_waiting(sites), m_new(sites, m_waiting)
{
    connect(&m_waiting, &WaitingEdits::waitingEditEnded, this, &SiteEditor::editEnded);
    connect(&m_new, &NewRecords::newStored, this, &SiteEditor::newStored);
    connect(&m_sites, &SiteList::changedElsewhere, this, [this](bool currentGone) {
        // A record kept shown is not the current one; its own end is told when it is stored.
        if (currentGone && !m_kept)
            setNotice(QStringLiteral("The record shown was deleted by another program."),
                      QStringLiteral("Another program deleted the record that was shown; the "
                                     "Sites tab shows the list as it is now."));
    });
    connect(&m_sites, &SiteList::reopened, this, &SiteEditor::noteReopened);
    // Every reload may bring another last result for the record shown: a run elsewhere, or
    // the record as another program left it.
    connect(&m_sites, &SiteList::reloaded, this, [this] { m_resultsToRead = true; });
}

void SiteEditor::noteReopened(bool currentGone)
{
    // What the line said of edits was of the file that had the name before.
    m_notices.clear(Notices::Edit);
    const QString kept = !m_waiting.isEmpty() || m_typed
                             ? QStringLiteral(" What you typed and had not saved yet goes into "
                                              "the new file's record, where it still holds "
                                              "that record as it was.")
                             : QString();
    m_notices.set(Notices::ListReplaced,
                  currentGone
                      ? QStringLiteral("The list was replaced on disk; the record shown "
                                       "is not in it.")
                      : QStringLiteral("The list was replaced on disk: shown as it is now."),
                  QStringLiteral("Another file has taken the site list's name (moved or copied "
                                 "over it); the Sites tab shows that file's records now%1.%2")
                      .arg(currentGone ? QStringLiteral(", and the record that was shown is not "
                                                        "among them")
                                       : QString(),
                           kept));
}

void SiteEditor::listReplacedDuringRun()
{
    m_notices.set(Notices::ListReplaced,
                  QStringLiteral("The list was replaced on disk; shown once the run ends."),
                  QStringLiteral("Another file has taken the site list's name (moved or copied "
                                 "over it). The run goes on with the list it began with; the "
                                 "Sites tab shows the new file once the run ends, and what you "
                                 "type meanwhile is saved into it then."));
}

void SiteEditor::newStored(qint64 key, qint64 rowId)
{
    // Stored late, as a lock went: it stays the record shown, and what is typed there now is
    // an edit of the stored record, never a second one.
    const int row = m_sites.rowOf(rowId);
    if (m_typed && m_typed->newKey == key) {
        m_typed->newKey = 0;
        m_typed->shown = m_sites.record(row);
    }
    if (m_shownNewKey == key && (m_cursor.onNew() || m_kept)) {
        m_shownNewKey = 0;
        m_shownRowId = rowId;
    }
}

void SiteEditor::runStarting()
{
    finishTyping(); // the run reads the list as it is stored
    m_runLeftNoRecord = false;
    m_runTroubleSaid = false; // the run says it again if it still holds
    m_notices.clear(Notices::ResultsTrouble);
}

void SiteEditor::runEnded()
{
    m_runLeftNoRecord = m_cursor.atEnd();
    if (m_kept)
        noteMovedOn();
    noteRunEnded();
}

void SiteEditor::noteRunEnded()
{
    if (!m_runLeftNoRecord || !m_cursor.atEnd() || m_cursor.onNew()) {
        m_runLeftNoRecord = false;
        m_notices.clear(Notices::RunEnded);
        return;
    }
    // Greyed and blank, the tab would look like an emptied list.
    const int count = m_sites.count();
    if (count == 0) {
        m_notices.set(Notices::RunEnded, QStringLiteral("No record is current: the list is empty."),
                      QStringLiteral("The run has ended and no record is current: the site list "
                                     "is empty. \"Add\" makes a record."));
        return;
    }
    const QString records =
        count == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(count);
    m_notices.set(Notices::RunEnded,
                  QStringLiteral("No record is current (%1). Page Up shows the last.").arg(records),
                  QStringLiteral("The run has ended and no record is current; the site list "
                                 "has %1. Page Up shows the last record, Page Down the first.")
                      .arg(records));
}

void SiteEditor::add()
{
    // Nothing is written yet: the record it shows reaches the file with its first field.
    moveFromShown([this] { m_new.addNew(); });
}

void SiteEditor::deleteCurrent()
{
    // The record deleted is the one the user sees.
    if (m_kept)
        moveFromShown([] {});
    if (const qint64 newKey = m_new.newKey()) {
        // The new record goes as it came: no file ever held it.
        if (m_typed && m_typed->newKey == newKey)
            m_typed.reset();
        m_new.forgetNew(newKey);
        m_holdFields = true; // as below
        m_cursor.first();
        m_holdFields = false;
        emit shownChanged();
        setNotice(QStringLiteral("The new record was not kept."),
                  QStringLiteral("The new record, which was not saved yet, was not kept; the "
                                 "first record of the list is shown."));
        return;
    }
    if (m_cursor.atEnd())
        return; // nothing to delete
    // Named as it was when the button was pressed: the run may have moved the cursor just
    // before.
    const SiteRecord deleted = m_sites.record(m_cursor.currentRow());
    const int number = m_cursor.currentRow() + 1;
    if (m_typed && m_typed->shown.rowId == deleted.rowId)
        m_typed.reset(); // typed into the record the user deletes
    // No record is current for a moment in between: the fields stay as they are meanwhile,
    // since greying the focused one would send the focus elsewhere.
    m_holdFields = true;
    const bool removed = m_sites.removeCurrent();
    if (removed) {
        m_waiting.forgetRecord(deleted.rowId); // an edit still waiting goes with it
        m_cursor.first();
    }
    m_holdFields = false;
    emit shownChanged();
    if (!removed) {
        noteRefused(QStringLiteral("Not deleted: "));
        return; // the record stays shown, as it now is
    }
    const QString brief =
        deleted.url && !deleted.url->isEmpty()
            ? QStringLiteral("Deleted record %1: %2").arg(number).arg(*deleted.url)
            : QStringLiteral("Deleted record %1, which had no URL.").arg(number);
    setNotice(brief,
              QStringLiteral("Deleted record %1, %2; the first record of the list is shown.")
                  .arg(number)
                  .arg(whichRecord(deleted)),
              Notices::Tone::Done);
}

void SiteEditor::noteRefused(const QString& what)
{
    // The store's message names the file first and its reason last.
    const QString message = m_sites.errorString();
    setNotice(what + message.section(QStringLiteral(": "), -1), what + message,
              Notices::Tone::Trouble);
}

void SiteEditor::storeEdits(int busyMs)
{
    finishTyping();
    if (m_waiting.isEmpty())
        return;
    m_sites.setBusyTimeout(busyMs);
    m_waiting.storeWaiting();
    m_sites.setBusyTimeout(BusyTimeoutMs);
}

void SiteEditor::setNotice(const QString& brief, const QString& full, Notices::Tone tone)
{
    m_notices.set(Notices::Edit, tone, brief, full);
}

void SiteEditor::editEnded(const SiteRecord& shown, SiteList::StoreResult result)
{
    switch (result) {
    case SiteList::StoreResult::Stored:
        m_notices.clear(Notices::ListReplaced);
        if (!noteStoredElsewhere(shown)) {
            noteStoredWarnings(shown.rowId);
            if (m_waiting.isEmpty())
                setNotice(QStringLiteral("Saved: the site list is free again."), {},
                          Notices::Tone::Done);
        }
        break;
    case SiteList::StoreResult::Changed:
        setNotice(QStringLiteral("Not saved: another program changed the record first."),
                  QStringLiteral("What you typed for %1 was not saved: another program changed "
                                 "that record meanwhile. The Sites tab shows the list as it is "
                                 "now.")
                      .arg(whichRecord(shown)),
                  Notices::Tone::Trouble);
        break;
    case SiteList::StoreResult::Removed:
        setNotice(QStringLiteral("Not saved: another program deleted the record."),
                  QStringLiteral("What you typed for %1 was not saved: another program deleted "
                                 "that record meanwhile. The Sites tab shows the list as it is "
                                 "now.")
                      .arg(whichRecord(shown)),
                  Notices::Tone::Trouble);
        break;
    case SiteList::StoreResult::Locked:
        setNotice(QStringLiteral("Not saved yet: another program has the list locked."),
                  QStringLiteral("Not saved yet: another program has the site list locked. What "
                                 "you typed stays in its field, marked, and is saved as soon as "
                                 "the lock goes."),
                  Notices::Tone::Trouble);
        break;
    case SiteList::StoreResult::Replaced:
        setNotice(QStringLiteral("Not saved yet: the list was replaced on disk."),
                  QStringLiteral("Not saved yet: another file has taken the site list's name, "
                                 "and the run goes on with the list it began with. What you "
                                 "typed stays in its field, marked, and is saved into the new "
                                 "file's record once the run ends."),
                  Notices::Tone::Trouble);
        break;
    case SiteList::StoreResult::Failed:
        noteRefused(QStringLiteral("Not saved: "));
        break;
    }
    emit shownChanged();
}

bool SiteEditor::takeCurrent()
{
    const SiteRecord record =
        m_cursor.atEnd() ? SiteRecord() : m_sites.record(m_cursor.currentRow());
    const qint64 rowId = m_cursor.atEnd() ? -1 : record.rowId;
    const qint64 newKey = m_new.newKey();
    if (rowId != m_shownRowId || newKey != m_shownNewKey) {
        if (keepsEdit()) {
            // The rest of what is typed belongs here too: the tab follows once it is finished.
            m_kept = true;
            noteMovedOn();
            return true;
        }
        showCursorRecord(rowId, newKey);
    } else {
        if (m_kept) {
            m_kept = false; // the cursor came back to it
            m_notices.clear(Notices::RunMovedOn);
        }
        if (!sameFields(record, m_shownRecord) || m_resultsToRead) {
            // The record shown changed in the file (another program, a store, a reload): what
            // the line says of it is said again of the record as it now stands.
            const bool changed = !sameFields(record, m_shownRecord);
            m_shownRecord = record;
            if (changed && m_notices.has(Notices::Stored))
                noteStoredWarnings(rowId);
            noteLastResult();
        }
    }
    // With no record current there is nothing to type into.
    return !m_cursor.atEnd() || newKey != 0;
}

bool SiteEditor::keepsEdit() const
{
    if (!m_typed || m_userMoves)
        return false;
    if (m_shownNewKey != 0)
        return m_typed->newKey == m_shownNewKey;
    // Deleted by another program, it can take nothing more: the store says so.
    return m_typed->newKey == 0 && m_typed->shown.rowId == m_shownRowId &&
           m_sites.rowOf(m_shownRowId) >= 0;
}

void SiteEditor::showCursorRecord(qint64 rowId, qint64 newKey)
{
    // What the line said belonged to the record shown before, and what was typed there is
    // finished now.
    m_kept = false;
    m_shownRowId = rowId;
    m_shownNewKey = newKey;
    m_shownRecord = m_cursor.atEnd() ? SiteRecord() : m_sites.record(m_cursor.currentRow());
    m_notices.clear(Notices::RunMovedOn);
    m_notices.clear(Notices::Edit);
    m_notices.clear(Notices::ListReplaced);
    m_notices.clear(Notices::Stored);
    noteLastResult();
    finishTyping();
}

int SiteEditor::shownRow() const
{
    if (!m_kept)
        return m_cursor.atEnd() ? -1 : m_cursor.currentRow();
    return m_shownNewKey != 0 ? -1 : m_sites.rowOf(m_shownRowId);
}

void SiteEditor::moveFromShown(const std::function<void()>& move)
{
    const bool outer = std::exchange(m_userMoves, true);
    if (m_kept)
        backToShown();
    move();
    m_userMoves = outer;
}

void SiteEditor::backToShown()
{
    m_kept = false;
    m_notices.clear(Notices::RunMovedOn);
    // The new record kept shown is the last one added: an add finishes the edit before it.
    if (m_shownNewKey != 0)
        m_cursor.toNew();
    else
        m_cursor.setCurrentRow(m_sites.rowOf(m_shownRowId));
}

void SiteEditor::noteMovedOn()
{
    const int row = shownRow();
    const QString typedIn =
        row < 0 ? QStringLiteral("the new record") : QStringLiteral("record %1").arg(row + 1);
    const QString where = m_cursor.atEnd()
                              ? QStringLiteral("past the last record")
                              : QStringLiteral("to record %1").arg(m_cursor.currentRow() + 1);
    m_notices.set(Notices::RunMovedOn,
                  QStringLiteral("The run has moved on %1; %2 stays until you finish typing.")
                      .arg(where, typedIn),
                  QStringLiteral("The run has moved on %1 while you type in %2, which stays "
                                 "shown until you finish typing (leave the field, or press Enter "
                                 "or Escape); all you type goes into %2.")
                      .arg(where, typedIn));
}

SiteEditor::Shown SiteEditor::shown()
{
    // The record an edit keeps, or the current one.
    const qint64 newKey = m_kept ? m_shownNewKey : m_new.newKey();
    const int row = shownRow();
    const bool current = row >= 0 || newKey != 0;
    const SiteRecord stored = row < 0 ? SiteRecord() : m_sites.record(row);
    const SiteRecord* waiting = newKey != 0 ? m_waiting.waitingNew(newKey)
                                : row >= 0  ? m_waiting.waitingEdit(stored.rowId)
                                            : nullptr;
    Shown shown{waiting ? *waiting : stored, {}};
    if (current && m_typed && m_typed->newKey == newKey && m_typed->shown.rowId == stored.rowId) {
        // Typing goes on across a reload of the list; a new record keeps its ticks too.
        if (newKey != 0)
            shown.record = m_typed->wanted;
        shown.record.url = m_typed->wanted.url;
        shown.record.outFile = m_typed->wanted.outFile;
    }
    noteRunEnded();
    if (waiting) {
        shown.unsaved[SiteRecord::Url] = waiting->url != stored.url;
        shown.unsaved[SiteRecord::OutFile] = waiting->outFile != stored.outFile;
        shown.unsaved[SiteRecord::StripHtml] = waiting->stripHtml != stored.stripHtml;
        shown.unsaved[SiteRecord::Append] = waiting->append != stored.append;
    }
    return shown;
}

bool SiteEditor::startTyping()
{
    if (m_kept)
        return true; // the edit goes on in the record it began in
    const qint64 newKey = m_new.newKey();
    if (m_cursor.atEnd() && newKey == 0)
        return false; // cannot happen with the fields disabled; nothing to write to
    const SiteRecord stored = newKey != 0 ? SiteRecord() : m_sites.record(m_cursor.currentRow());
    if (m_typed && (m_typed->newKey != newKey || m_typed->shown.rowId != stored.rowId))
        finishTyping();
    if (!m_typed) {
        const SiteRecord* waiting =
            newKey != 0 ? m_waiting.waitingNew(newKey) : m_waiting.waitingEdit(stored.rowId);
        m_typed = TypedEdit{stored, waiting ? *waiting : stored, newKey};
    }
    return true;
}

void SiteEditor::type(SiteRecord::Field field, const QString& text)
{
    if (startTyping())
        m_typed->wanted.setFromStored(field, SiteRecord::toStored(field, text));
}

void SiteEditor::finishTyping()
{
    if (!m_typed)
        return;
    if (m_kept) {
        // The tab catches up with the cursor, which stores what was typed where it was typed.
        showCursorRecord(m_cursor.atEnd() ? -1 : m_sites.record(m_cursor.currentRow()).rowId,
                         m_new.newKey());
        emit shownChanged();
        return;
    }
    const TypedEdit typed = *std::exchange(m_typed, std::nullopt);
    if (typed.newKey != 0) {
        storeNewRecord(typed);
        return;
    }
    const SiteRecord* waiting = m_waiting.waitingEdit(typed.shown.rowId);
    const SiteRecord& before = waiting ? *waiting : typed.shown;
    if (typed.wanted.url == before.url && typed.wanted.outFile == before.outFile)
        return; // typed back to what it was
    const SiteList::StoreResult result = m_waiting.edit(typed.shown, typed.wanted);
    if (result == SiteList::StoreResult::Stored) {
        noteStored(typed.shown);
        return;
    }
    editEnded(typed.shown, result);
}

void SiteEditor::storeNewRecord(const TypedEdit& typed)
{
    SiteRecord wanted = typed.wanted;
    // A field typed into and emptied again is left without a value, as one never typed into.
    for (std::optional<QString>* text : {&wanted.url, &wanted.outFile}) {
        if (*text && (*text)->isEmpty())
            text->reset();
    }
    if (!wanted.url && !wanted.outFile) {
        m_new.forgetNew(typed.newKey); // and a store of it that waits
        return;
    }
    SiteRecord stored;
    const SiteList::StoreResult result = m_new.storeNew(typed.newKey, wanted, &stored.rowId);
    if (result == SiteList::StoreResult::Stored) {
        noteStored(stored);
        return;
    }
    editEnded(stored, result);
}

void SiteEditor::noteStored(const SiteRecord& shown)
{
    // An edit stored in the list as it now is: that the list was replaced is old news, and
    // must not hide what the line says of this edit.
    m_notices.clear(Notices::ListReplaced);
    if (!noteStoredElsewhere(shown)) {
        noteStoredWarnings(shown.rowId);
        if (m_waiting.isEmpty())
            setNotice({});
    }
}

bool SiteEditor::noteStoredElsewhere(const SiteRecord& shown)
{
    // The record it was typed in is no longer the one shown (the user or the run moved on).
    const int row = m_sites.rowOf(shown.rowId);
    if (row < 0 || (!m_cursor.atEnd() && m_cursor.currentRow() == row))
        return false;
    const SiteRecord& stored = m_sites.record(row);
    const QString url = stored.url.value_or(QString());
    setNotice(url.isEmpty() ? QStringLiteral("Saved into record %1, which has no URL.").arg(row + 1)
                            : QStringLiteral("Saved into record %1: %2").arg(row + 1).arg(url),
              QStringLiteral("What you typed was saved into record %1, %2, the record it was "
                             "typed in; another record is shown now.")
                  .arg(row + 1)
                  .arg(whichRecord(stored)),
              Notices::Tone::Done);
    return true;
}

void SiteEditor::tick(SiteRecord::Field field, bool ticked)
{
    if (m_kept)
        finishTyping(); // the box ticked is the current record's, once the tab shows it
    if (m_new.newKey() != 0) {
        // A new record takes its ticks to the file with its first field.
        if (startTyping())
            m_typed->wanted.setFromStored(field, SiteRecord::toStored(field, ticked));
        return;
    }
    if (m_cursor.atEnd())
        return;     // cannot happen with the fields disabled; nothing to write to
    finishTyping(); // first, so that the tick is stored over what the file then holds
    const SiteRecord stored = m_sites.record(m_cursor.currentRow());
    const SiteRecord* waiting = m_waiting.waitingEdit(stored.rowId);
    SiteRecord wanted = waiting ? *waiting : stored;
    wanted.setFromStored(field, SiteRecord::toStored(field, ticked));
    const SiteList::StoreResult result = m_waiting.edit(stored, wanted);
    if (result == SiteList::StoreResult::Stored) {
        m_notices.clear(Notices::ListReplaced);
        if (m_waiting.isEmpty())
            setNotice({});
        return;
    }
    editEnded(stored, result);
}

void SiteEditor::noteLastResult()
{
    m_resultsToRead = false;
    // The current record's last result, as the last run that tried it left it.
    m_notices.clear(Notices::LastResult);
    if (m_cursor.atEnd())
        return;
    LastResults results;
    if (results.openToRead(m_sites.fileName())) {
        if (const auto last = results.of(m_sites.record(m_cursor.currentRow())))
            m_notices.set(Notices::LastResult,
                          last->outcome == LastResults::Failed ? Notices::Tone::Trouble
                                                               : Notices::Tone::Done,
                          LastResults::notice(*last));
    }
    // What keeps results from being kept, as the state file shows it now; what a run said
    // stays until the next run.
    if (!m_runTroubleSaid)
        noteResultsTrouble(results.troubled() ? results.why() : QString());
}

void SiteEditor::runResultsTrouble(const QString& why)
{
    m_runTroubleSaid = true;
    noteResultsTrouble(why);
}

void SiteEditor::noteResultsTrouble(const QString& why)
{
    if (why.isEmpty()) {
        m_notices.clear(Notices::ResultsTrouble);
        return;
    }
    // "no results are kept: <file> is damaged (...): removing it is safe: ...": its first
    // words on the line, all of it in the tooltip.
    QString whole = why;
    whole[0] = whole[0].toUpper();
    m_notices.set(Notices::ResultsTrouble,
                  QStringLiteral("%1: mend the list's state file.")
                      .arg(whole.section(QStringLiteral(": "), 0, 0)),
                  whole + QLatin1Char('.'));
}

void SiteEditor::noteStoredWarnings(qint64 rowId)
{
    const int row = m_sites.rowOf(rowId);
    if (row < 0) {
        m_notices.clear(Notices::Stored);
        return;
    }
    const SiteRecord& record = m_sites.record(row);
    // Each as a brief text for the line and a whole one for its tooltip; the line says the
    // first, the tooltip all of them.
    QStringList briefs;
    QStringList fulls;
    const QString missing = RecordWarnings::missingField(record);
    if (!missing.isEmpty()) {
        briefs
            << QStringLiteral("Saved, but with no %1 every run stops at this record.").arg(missing);
        fulls << (missing == QLatin1String("URL")
                      ? QStringLiteral("This record has an OutFile and no URL")
                      : QStringLiteral("This record has a URL and no OutFile")) +
                     QStringLiteral(": every run stops at it, with the records after it left "
                                    "untried, until it has one.");
    }
    const QString url = record.url.value_or(QString());
    if (!url.isEmpty() && (url.front().isSpace() || url.back().isSpace())) {
        // Stored as typed: the run fetches the URL as it stands.
        briefs << QStringLiteral("Saved as typed, but the URL begins or ends with a blank.");
        fulls << QStringLiteral("The URL begins or ends with a blank, which no address holds: "
                                "it is saved as typed, and every run fails to fetch it so.");
    }
    const QString outFile = record.outFile.value_or(QString());
    if (outFile.startsWith(QLatin1Char('~'))) {
        briefs << QStringLiteral("Saved, but OutFile begins with '~', a folder called '~'.");
        QString full = QStringLiteral("OutFile begins with '~', which no shell expands for "
                                      "pagelark: it names a folder called '~'");
        if (outFile.startsWith(QLatin1String("~/")))
            full += QStringLiteral("; give the full path, %1")
                        .arg(QDir::home().absoluteFilePath(outFile.mid(2)));
        fulls << full + QLatin1Char('.');
    }
    // A relative name is written in the folder the window's run starts from: this one.
    if (const QString tooLong =
            RecordWarnings::nameTooLong(record.outFileName(), QDir::currentPath());
        !tooLong.isEmpty()) {
        briefs << QStringLiteral("Saved, but OutFile's name is longer than the filesystem takes.");
        fulls << QStringLiteral("OutFile's name is too long: %1.").arg(tooLong);
    }
    if (briefs.isEmpty())
        m_notices.clear(Notices::Stored);
    else
        m_notices.set(Notices::Stored, briefs.first(), fulls.join(QLatin1Char(' ')));
}
