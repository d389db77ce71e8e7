#include "unattendedrun.h"

#include "pagefetcher.h"
#include "progressline.h"
#include "retrievalrun.h"
#include "sitelist.h"
#include "sitelisthint.h"
#include "startup.h"

#include <unistd.h>

UnattendedRun::UnattendedRun() = default;
UnattendedRun::~UnattendedRun() = default;

int UnattendedRun::exec(const QString& siteListPath)
{
    SiteList sites;
    if (!sites.open(siteListPath, QStringLiteral("Sites"))) {
        Startup::tell(SiteListHint::openFailure(siteListPath, sites.errorString()));
        return Failed;
    }
    if (::isatty(STDERR_FILENO))
        m_progress = std::make_unique<ProgressLine>(STDERR_FILENO, sites.count());
    PageFetcher fetcher;
    RetrievalRun run(sites, fetcher, *this);
    const bool finished = run.run();
    const bool onTerminal = m_progress != nullptr;
    m_progress.reset(); // takes the line off the terminal
    if (!finished) {
        Startup::tell(endingFailureLine(run, sites));
        // Ended at a record, the run has a summary to give someone watching as well.
        if (const int untried = untriedAfterStop(run, sites); onTerminal && untried >= 0)
            Startup::tell(ProgressLine::summary(run.writtenRetrievals(), run.unchangedRetrievals(),
                                                run.failedRetrievals(), run.elapsedMs(), untried));
        return Failed;
    }
    // Someone watching sees how the run went; cron's mail stays as quiet as ever.
    if (onTerminal)
        Startup::tell(ProgressLine::summary(run.writtenRetrievals(), run.unchangedRetrievals(),
                                            run.failedRetrievals(), run.elapsedMs()));
    return run.failedRetrievals() > 0 ? SomePagesFailed : AllFetched;
}

QString UnattendedRun::retrievalFailureLine(const QString& address, const QString& reason)
{
    return QStringLiteral("%1: %2").arg(address, reason);
}

int UnattendedRun::untriedAfterStop(const RetrievalRun& run, const SiteList& sites)
{
    const int row = run.stoppedAtRow();
    if (row < 0 || run.listDamaged())
        return -1;
    return qMax(sites.count() - row - 1, 0);
}

QString UnattendedRun::endingFailureLine(const RetrievalRun& run, const SiteList& sites)
{
    QString message = run.failureMessage();
    const int untried = untriedAfterStop(run, sites);
    if (untried < 0)
        return message;
    // The records after it get no turn; a reader of cron's mail learns how much was lost (the
    // last record leaves none, and says nothing of it).
    if (untried > 0)
        message += untried == 1
                       ? QStringLiteral("; the 1 record after it was left untried")
                       : QStringLiteral("; the %1 records after it were left untried").arg(untried);
    // The run stops at the record it could not handle; one without URL or OutFile stops
    // every later run too, so say how to mend it.
    const int row = run.stoppedAtRow();
    if (row < sites.count()) {
        const SiteRecord& record = sites.record(row);
        const QString field = !record.url       ? QStringLiteral("URL")
                              : !record.outFile ? QStringLiteral("OutFile")
                                                : QString();
        if (!field.isEmpty())
            message +=
                QStringLiteral("; ") + SiteListHint::emptyField(sites.fileName(), row + 1, field);
    }
    return message;
}

void UnattendedRun::retrievalBegun(const QString& address)
{
    if (m_progress)
        m_progress->begin(address);
}

void UnattendedRun::retrievalEnded()
{
    if (m_progress)
        m_progress->retrieved();
}

void UnattendedRun::waitingForAnotherRun(const QString& message)
{
    // Only someone watching a terminal wonders why nothing moves; cron's mail stays quiet.
    if (m_progress && !message.isEmpty()) {
        m_progress->clear();
        Startup::tell(message);
    }
}

void UnattendedRun::runWarning(const QString& warning)
{
    if (m_progress)
        m_progress->clear();
    Startup::tell(QStringLiteral("warning: ") + warning);
}

void UnattendedRun::resultsNotKept(const QString& why)
{
    // For someone watching; cron's mail stays quiet, and status says it as well.
    if (m_progress) {
        m_progress->clear();
        Startup::tell(why);
    }
}

void UnattendedRun::retrievalFailed(const QString& address, const QString& reason)
{
    if (m_progress)
        m_progress->clear();
    Startup::tell(retrievalFailureLine(address, reason));
    if (m_progress)
        m_progress->failed();
}
