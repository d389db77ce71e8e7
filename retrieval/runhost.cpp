#include "runhost.h"

RunHost::~RunHost() = default;

// A host that follows the run only by its status line needs none of these.
void RunHost::retrievalBegun(const QString&) {}
void RunHost::retrievalEnded() {}
void RunHost::runWarning(const QString&) {}
void RunHost::resultsNotKept(const QString&) {}
void RunHost::waitingForAnotherRun(const QString&) {}
void RunHost::waitingToTryAgain(const QString&) {}
