#include "unattendedrun.h"

#include "pagefetcher.h"
#include "retrievalrun.h"
#include "sitelist.h"

#include <cstdio>

namespace {
void tell(const QString& line)
{
    std::fprintf(stderr, "pagelark: %s\n", line.toLocal8Bit().constData());
}
} // namespace

int UnattendedRun::exec(const QString& siteListPath)
{
    SiteList sites;
    if (!sites.open(siteListPath, QStringLiteral("Sites"))) {
        tell(sites.errorString());
        return Failed;
    }
    PageFetcher fetcher;
    RetrievalRun run(sites, fetcher, *this);
    if (!run.run()) {
        tell(run.failureMessage());
        return Failed;
    }
    return run.failedRetrievals() > 0 ? SomePagesFailed : AllFetched;
}

void UnattendedRun::retrievalFailed(const QString& address, const QString& reason)
{
    tell(QStringLiteral("%1: %2").arg(address, reason));
}
