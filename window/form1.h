#pragma once

#include "pagefetcher.h"
#include "retrievalrun.h"
#include "runhost.h"
#include "sitelist.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class SideTabControl;

// The program's one window: "Program", "Sites" and "About..." tabs down its left edge and the
// status line along its bottom. It only wires its controls to the site list and the run.
class Form1 : public QWidget, public RunHost {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);

    // The load step as far as the window goes: centre on the screen, then open the site list.
    // Returns false with the reason in `error` when the list cannot be opened.
    bool load(const QString& siteListPath, QString* error);

    SiteList& sites() { return m_sites; }
    PageFetcher& fetcher() { return m_fetcher; }
    RetrievalRun& retrievalRun() { return m_run; }
    QString statusText() const;

    // How the program ends when the window closes, and how a failure is reported; the defaults
    // end the process, tests put their own in.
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

    // "Begin Retrieval", and "&Add" (index 0) or "&Delete" (index 1).
    void command1Click();
    void command2Click(int index);

signals:
    void statusTextChanged(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildProgramTab(QWidget* page);
    void buildSitesTab(QWidget* page);
    void buildAboutTab(QWidget* page);
    void setFocusOrder();
    void showCurrentRecord();
    void editField(SiteRecord::Field field, const QVariant& value);

    SiteList m_sites;
    PageFetcher m_fetcher;
    RetrievalRun m_run;
    std::function<void(int)> m_endProgram;
    std::function<void(const QString&)> m_reportFailure;

    SideTabControl* m_tabs = nullptr;
    QLabel* m_statusPanel = nullptr;
    QPlainTextEdit* m_errors = nullptr;
    QCheckBox* m_exitOnCompletion = nullptr;
    QPushButton* m_begin = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QLineEdit* m_url = nullptr;
    QLineEdit* m_outFile = nullptr;
    QCheckBox* m_strip = nullptr;
    QCheckBox* m_append = nullptr;
    bool m_firstShow = true;
};
