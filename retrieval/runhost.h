#pragma once

#include "coreexport.h"

#include <QString>

// What a retrieval run needs of whoever started it: the window, or the unattended run that has
// no window at all.
class PAGELARK_CORE_EXPORT RunHost {
public:
    // Out of line, as every member here, so that the type and its code are the core's alone
    // (the window's host derives from it).
    virtual ~RunHost();
    // Replaces the whole text of the status line.
    virtual void setStatusText(const QString& text) = 0;
    // The exit-on-completion choice, read once when the run has finished.
    virtual bool exitOnCompletion() const = 0;
    // Ends the program, as closing the window does.
    virtual void unload() = 0;
    // The current record's page is being fetched, and has come (or failed): for a host that
    // follows the run other than by its status line. Addresses given to a host are as messages
    // show them (no password, a long one cut); the status line keeps them whole.
    virtual void retrievalBegun(const QString& address);
    virtual void retrievalEnded();
    // A run that cannot be kept apart from other runs of its list, and goes on: said once.
    virtual void runWarning(const QString& warning);
    // The records' last results cannot be kept, or only older ones are, as `why` says with the
    // way to mend it: said once a run, the run goes on.
    virtual void resultsNotKept(const QString& why);
    // A page that could not be fetched; the run goes on with the next record.
    virtual void retrievalFailed(const QString& address, const QString& reason) = 0;
    // The run waits for another run of its list to end, as `notice` says; the wait is over
    // when the run begins its first page or ends, or when an empty notice is given.
    virtual void waitingForAnotherRun(const QString& notice);
    // The record at its turn waits to be tried again, as `notice` says; the wait is over when
    // an empty notice is given (the try starts, or the run ends).
    virtual void waitingToTryAgain(const QString& notice);
};
