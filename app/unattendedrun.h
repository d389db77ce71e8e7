#pragma once

#include "coreexport.h"
#include "runhost.h"

#include <QString>
#include <memory>

class ProgressLine;
class RetrievalRun;
class SiteList;

// The whole site list run without a window (the /Q switch): quiet while all goes well, one line
// on stderr for each page that could not be fetched. When stderr is a terminal, a line that
// updates itself shows how far the run has come; it is gone when the run ends.
class PAGELARK_CORE_EXPORT UnattendedRun : public RunHost {
public:
    enum ExitStatus { AllFetched = 0, Failed = 1, SomePagesFailed = 2 };

    UnattendedRun();
    ~UnattendedRun() override;

    // Opens the list at `siteListPath`, runs it and returns the exit status. A failure that ends
    // the run is told on stderr.
    int exec(const QString& siteListPath);

    void setStatusText(const QString&) override {} // no status line: the progress line follows
    void retrievalBegun(const QString& address) override;
    void retrievalEnded() override;
    bool exitOnCompletion() const override { return true; }
    void unload() override {}
    void retrievalFailed(const QString& address, const QString& reason) override;
    void waitingForAnotherRun(const QString& message) override;
    void runWarning(const QString& warning) override;
    void resultsNotKept(const QString& why) override;

    // The line said for a page that could not be fetched, and for a failure that ended `run`
    // over `sites` (with what to do next where the list itself must be mended): the window
    // says the same when its run ends the program.
    static QString retrievalFailureLine(const QString& address, const QString& reason);
    static QString endingFailureLine(const RetrievalRun& run, const SiteList& sites);
    // The records after the one that ended `run` over `sites`, or -1 when it ended at none.
    static int untriedAfterStop(const RetrievalRun& run, const SiteList& sites);

private:
    std::unique_ptr<ProgressLine> m_progress;
};
