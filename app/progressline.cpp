#include "progressline.h"

#include "erroroutput.h"
#include "messagetext.h"
#include "standardfiles.h"

#include <cerrno>
#include <cwchar>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
constexpr int RedrawMs = 100;

int columnsOf(char32_t c)
{
    const int width = ::wcwidth(wchar_t(c));
    return width < 0 ? 1 : width;
}
} // namespace

ProgressLine::ProgressLine(int fd, int total, QObject* parent)
    : QObject(parent), m_fd(fd), m_total(total)
{
    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, &ProgressLine::draw);
}

ProgressLine::~ProgressLine()
{
    clear();
}

QString ProgressLine::text(int done, int total, int failed, const QString& address, int columns)
{
    QString line = QStringLiteral("pagelark: %1/%2 done").arg(done).arg(total);
    if (failed > 0)
        line += QStringLiteral(", %1 failed").arg(failed);
    if (!address.isEmpty())
        line += QStringLiteral(", fetching ") + MessageText::oneLine(address);
    // One column short of the width, so that the terminal never wraps it onto a second line.
    const int room = qMax(columns - 1, 0);
    int used = 0;
    QString cut;
    for (const char32_t c : line.toUcs4()) {
        used += columnsOf(c);
        if (used > room)
            break;
        cut += QString::fromUcs4(&c, 1);
    }
    return cut;
}

QString ProgressLine::summary(int written, int unchanged, int failed, qint64 elapsedMs, int untried)
{
    const bool stopped = untried >= 0;
    const int records = written + unchanged + failed + (stopped ? 1 + untried : 0);
    QString line = QStringLiteral("%1 %2: %3 written, %4 unchanged, %5 failed")
                       .arg(records)
                       .arg(records == 1 ? QStringLiteral("record") : QStringLiteral("records"))
                       .arg(written)
                       .arg(unchanged)
                       .arg(failed);
    if (stopped)
        line += QStringLiteral(", 1 ended the run, %1 untried").arg(untried);
    return line + QStringLiteral(" in %1 s").arg(double(elapsedMs) / 1000, 0, 'f', 1);
}

void ProgressLine::begin(const QString& address)
{
    m_done = m_started;
    ++m_started;
    m_address = address;
    changed();
}

void ProgressLine::retrieved()
{
    m_done = m_started;
    m_address.clear(); // no longer being fetched, whatever came of it
    changed();
}

void ProgressLine::failed()
{
    ++m_failed;
    changed();
}

void ProgressLine::clear()
{
    m_pending.stop();
    if (m_shownWidth > 0)
        put('\r' + QByteArray(m_shownWidth, ' ') + '\r');
    m_shownWidth = 0;
}

void ProgressLine::changed()
{
    if (!m_lastDraw.isValid() || m_lastDraw.elapsed() >= RedrawMs || m_shownWidth == 0)
        draw();
    else if (!m_pending.isActive())
        m_pending.start(int(RedrawMs - m_lastDraw.elapsed()));
}

void ProgressLine::draw()
{
    m_pending.stop();
    m_lastDraw.start();
    const QString line = text(m_done, m_total, m_failed, m_address, columns());
    int width = 0;
    for (const char32_t c : line.toUcs4())
        width += columnsOf(c);
    // Blanks over what is left of a longer line before it.
    const int pad = qMax(m_shownWidth - width, 0);
    put('\r' + line.toLocal8Bit() + QByteArray(pad, ' ') + QByteArray(pad, '\b'));
    m_shownWidth = width;
}

int ProgressLine::columns() const
{
    winsize size{};
    if (::ioctl(m_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void ProgressLine::put(const QByteArray& bytes) const
{
    // A terminal that went away, or one stopped (Ctrl-S) for the stall time, is no failure of
    // the run; a redraw dropped is not worth a word at the end.
    if (m_fd == STDERR_FILENO)
        ErrorOutput::write(bytes, false);
    else
        StandardFiles::writeAll(m_fd, bytes);
}
