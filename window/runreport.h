#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// What the window keeps of its runs besides the status line, with no display of its own: the
// lines under "Errors:", headed once a run by the time of its first; and, for a run that ends
// the program ("Exit program on completion"), the lines a run without the window would have
// printed on stderr and the status the program ends with, as the unattended run's.
class RunReport {
public:
    // A run begins: nothing of the one before is kept.
    void begin();
    // The lines to add under "Errors:" for `text`: the run's heading first, once.
    QStringList errorLines(const QString& text,
                           const QDateTime& now = QDateTime::currentDateTime());
    void retrievalFailed(const QString& address, const QString& reason);
    // The run ends the program: it could not go on (`endingLine` says why), or it went
    // through with `failedRetrievals` pages not fetched. The lines to print on stderr.
    QStringList failedToRun(const QString& endingLine);
    QStringList ended(int failedRetrievals);
    // What the program ends with when the window closes: 0 unless a run ended it.
    int exitStatus() const { return m_exitStatus; }

private:
    bool m_headingWritten = false;
    QStringList m_failureLines;
    int m_exitStatus = 0;
};
