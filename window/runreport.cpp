#include "runreport.h"

#include "messagetext.h"
#include "unattendedrun.h"

void RunReport::begin()
{
    m_headingWritten = false;
    m_failureLines.clear();
}

QStringList RunReport::errorLines(const QString& text, const QDateTime& now)
{
    QStringList lines;
    if (!m_headingWritten) {
        m_headingWritten = true;
        lines << QStringLiteral("Run of %1:")
                     .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    // Escaped as on stderr: a control character in a reason shows as what it is, not a box.
    lines << QStringLiteral("  ") + MessageText::oneLine(text);
    return lines;
}

void RunReport::retrievalFailed(const QString& address, const QString& reason)
{
    m_failureLines.append(UnattendedRun::retrievalFailureLine(address, reason));
}

QStringList RunReport::failedToRun(const QString& endingLine)
{
    // As the unattended run ends on such a failure: its lines, status 1.
    m_failureLines.append(endingLine);
    m_exitStatus = UnattendedRun::Failed;
    return m_failureLines;
}

QStringList RunReport::ended(int failedRetrievals)
{
    m_exitStatus =
        failedRetrievals > 0 ? UnattendedRun::SomePagesFailed : UnattendedRun::AllFetched;
    return m_failureLines;
}
