#pragma once

#include "notices.h"
#include "pagefetcher.h"
#include "retrievalrun.h"
#include "runhost.h"
#include "runreport.h"
#include "siteeditor.h"
#include "sitelist.h"
#include "sitelistmodel.h"

#include <QTimer>
#include <QWidget>
#include <functional>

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
// status line along its bottom. It builds and places the controls and wires them to objects
// without a display: the Sites tab's fields and buttons to SiteEditor (what is typed, added
// and deleted, and what the notice line, drawn from Notices, says of it), Begin Retrieval to
// the run, the run's errors and the status it ends the program with to RunReport. It keeps
// only what belongs to the widgets: the record keys, the first focus, the fields' marks of
// what is not saved yet, the look for other programs' changes.
class Form1 : public QWidget, public RunHost {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // The load step as far as the window goes: centre on the screen, then open the site list.
    // Returns false with the reason in `error` when the list cannot be opened.
    bool load(const QString& siteListPath, QString* error);

    SiteList& sites() { return m_sites; }
    SiteEditor& editor() { return m_editor; }
    PageFetcher& fetcher() { return m_fetcher; }
    RetrievalRun& retrievalRun() { return m_run; }
    QString statusText() const;
    // The line on the "Sites" tab that tells the user what became of an edit and where the
    // list stands, in full.
    QString noticeText() const;

    // How often the window looks whether another program changed the site list.
    static constexpr int WatchIntervalMs = 1500;
    // How long a store from the window waits on another program's lock.
    static constexpr int BusyTimeoutMs = SiteEditor::BusyTimeoutMs;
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
    void resultsNotKept(const QString& why) override { m_editor.runResultsTrouble(why); }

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
    // The fields show what the editor says of the current record.
    void showCurrentRecord();
    // A wait of the run (empty: none), told on the notice line and in the status's place; a
    // wait of a record's names its address there.
    void setRunWait(const QString& notice, const QString& address = {});
    // A line in the Errors box, under a heading for the run it belongs to.
    void noteRunError(const QString& text);
    // The look for other programs' changes: another file under the list's name is opened
    // between runs (a run keeps the list it began with), then changes within it are taken in.
    void lookAtList();

    SiteList m_sites;
    SiteCursor& m_cursor = m_sites.cursor();
    SiteListModel m_model{m_sites}; // what the fields show follows it
    Notices m_notices;
    SiteEditor m_editor{m_sites, m_notices};
    RunReport m_report;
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
    QList<QShortcut*> m_recordKeys;
    QTimer m_watch;
    QString m_runAddress; // of the record whose page the run began last, as messages show it
    bool m_firstShow = true;
};
