#include "unattendedrun.h"

#include "pagefetcher.h"
#include "retrievalrun.h"
#include "sitelist.h"
#include "startup.h"

int UnattendedRun::exec(const QString& siteListPath)
{
    SiteList sites;
    if (!sites.open(siteListPath, QStringLiteral("Sites"))) {
        Startup::tell(sites.errorString());
        return Failed;
    }
    PageFetcher fetcher;
    RetrievalRun run(sites, fetcher, *this);
    if (!run.run()) {
        Startup::tell(run.failureMessage());
        return Failed;
    }
    return run.failedRetrievals() > 0 ? SomePagesFailed : AllFetched;
}

void UnattendedRun::retrievalFailed(const QString& address, const QString& reason)
{
    Startup::tell(QStringLiteral("%1: %2").arg(address, reason));
}
