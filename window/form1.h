#pragma once

#include "pagefetcher.h"
#include "retrievalrun.h"
#include "runhost.h"
#include "sitelist.h"
#include "sitelistmodel.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class NoticeLine;
class SideTabControl;
class StatusPanel;

// The program's one window: "Program", "Sites" and "About..." tabs down its left edge and the
// status line along its bottom. It only wires its controls to the site list and the run.
class Form1 : public QWidget, public RunHost {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // The load step as far as the window goes: centre on the screen, then open the site list.
    // Returns false with the reason in `error` when the list cannot be opened.
    bool load(const QString& siteListPath, QString* error);

    SiteList& sites() { return m_sites; }
    PageFetcher& fetcher() { return m_fetcher; }
    RetrievalRun& retrievalRun() { return m_run; }
    QString statusText() const;
    // The line on the "Sites" tab that tells the user what became of an edit and where the
    // list stands, in full.
    QString noticeText() const;

    // How often the window looks whether another program changed the site list.
    static constexpr int WatchIntervalMs = 1500;
    // How long a store from the window waits on another program's lock before it lets the
    // edit wait instead: short enough that typing never stalls.
    static constexpr int BusyTimeoutMs = 50;
    // How long start-up waits for the window manager to tell the size of the window's frame:
    // those that answer do so at once, and some that offer to answer never do.
    static constexpr int FrameExtentsTimeoutMs = 200;

    // How the program ends when the window closes, and how a failure that the user must
    // acknowledge is shown; the defaults end the process and show a message box, tests put
    // their own in.
    void setEndProgram(std::function<void(int)> endProgram)
    {
        m_endProgram = std::move(endProgram);
    }
    void setReportFailure(std::function<void(const QString&)> report)
    {
        m_reportFailure = std::move(report);
    }

    // RunHost
    void setStatusText(const QString& text) override;
    bool exitOnCompletion() const override;
    void unload() override;
    void retrievalFailed(const QString& address, const QString& reason) override;
    void waitingForAnotherRun(const QString& notice) override;
    void waitingToTryAgain(const QString& notice) override;
    void retrievalBegun(const QString& address) override;
    // A run that cannot be kept apart from other runs of its list says so under "Errors:".
    void runWarning(const QString& warning) override
    {
        noteRunError(QStringLiteral("warning: ") + warning);
    }

    // Stores what was typed, then tries the edits that wait on a lock once more, waiting up
    // to `busyMs` for it: what the window does before the program ends.
    void storeEdits(int busyMs);

    // "Begin Retrieval", and "&Add" (index 0) or "&Delete" (index 1).
    void command1Click();
    void command2Click(int index);

signals:
    void statusTextChanged(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildProgramTab(QWidget* page);
    void buildSitesTab(QWidget* page);
    void buildAboutTab(QWidget* page);
    void setFocusOrder();
    // The record keys act while the "Sites" tab is shown, wherever the focus is.
    void enableRecordKeys();
    void showCurrentRecord();
    // What the notice line says of the list when no record is current after a run.
    void noteRunEnded();
    // A wait of the run (empty: none), told on the notice line and in the status's place.
    void setRunWait(const QString& notice);
    void editField(SiteRecord::Field field, const QVariant& value);
    // Text typed into the URL or OutFile field is kept here until the edit is finished (the
    // field left, Enter, the record left, a run started, the window closed), so that no
    // other program or run ever reads a half-typed value.
    void typeField(SiteRecord::Field field, const QString& text);
    // Makes what is typed belong to the record shown, storing what was typed elsewhere first;
    // false when no record is shown.
    bool startTyping();
    // Stores what was typed into the record it was typed in, found by its rowid.
    void storeTyped();
    // Says where an edit of the record `shown` was stored when that record is not the one
    // shown now; false when it is.
    bool noteStoredElsewhere(const SiteRecord& shown);
    struct TypedEdit;
    // A record added with "&Add" reaches the file with its first field, its ticks with it; one
    // left with neither URL nor OutFile is not kept: it would end every later run.
    void storeNewRecord(const TypedEdit& typed);
    void editEnded(const SiteRecord& shown, SiteList::StoreResult result);
    // What became of an edit, an addition or a deletion: `brief` fits the notice line, `full`
    // is its tooltip. Empty texts clear it.
    void setNotice(const QString& brief, const QString& full = {});
    // Tells that an addition or deletion was refused, with the store's reason.
    void noteRefused(const QString& what);
    // A line in the Errors box, under a heading for the run it belongs to.
    void noteRunError(const QString& text);

    SiteList m_sites;
    SiteCursor& m_cursor = m_sites.cursor();
    SiteListModel m_model{m_sites}; // what the fields show follows it
    PageFetcher m_fetcher;
    RetrievalRun m_run;
    std::function<void(int)> m_endProgram;
    std::function<void(const QString&)> m_reportFailure;

    SideTabControl* m_tabs = nullptr;
    StatusPanel* m_statusPanel = nullptr;
    QPlainTextEdit* m_errors = nullptr;
    QCheckBox* m_exitOnCompletion = nullptr;
    QPushButton* m_begin = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QLineEdit* m_url = nullptr;
    QLineEdit* m_outFile = nullptr;
    QCheckBox* m_strip = nullptr;
    QCheckBox* m_append = nullptr;
    NoticeLine* m_notice = nullptr;
    struct TypedEdit {
        SiteRecord shown;  // the record as stored when the typing began
        SiteRecord wanted; // with what was typed
        qint64 newKey = 0; // typed into a new record not stored yet (SiteList::newKey())
    };
    std::optional<TypedEdit> m_typed;
    QList<QShortcut*> m_recordKeys;
    QTimer m_watch;
    bool m_firstShow = true;
    bool m_runHeadingWritten = false;
    // A run ended with no record current, and none has been chosen since.
    bool m_runLeftNoRecord = false;
    // The fields keep what they show until a change of records is complete.
    bool m_holdFields = false;
    // The record whose fields are shown (its rowid), so that a notice about what was done
    // there goes when another record shows.
    qint64 m_shownRowId = -1;
    qint64 m_shownNewKey = 0; // or the new record shown
    // The lines a run without a window would have printed on stderr, printed when the run
    // ends the program, and the status it ends with.
    QStringList m_runFailureLines;
    int m_exitStatus = 0;
};
