#include "pagebody.h"

#include "outputfile.h"
#include "pagestage.h"

#include <cerrno>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

PageBody::PageBody(bool strip, const QByteArray& outputHint)
    : m_strip(strip), m_outputHint(outputHint)
{
    if (m_strip)
        m_stream = std::make_unique<HtmlStripStream>(static_cast<HtmlStripStream::Sink&>(*this));
}

PageBody::~PageBody() = default;

bool PageBody::append(const char* data, qsizetype size)
{
    m_received += size;
    try {
        if (m_stream)
            return m_stream->feed(QByteArrayView(data, size));
        return write(data, size);
    } catch (const std::bad_alloc&) {
        // Reached from libcurl's callbacks, which no exception may cross.
        m_failure = FileResult::NoMemory;
        m_error = QStringLiteral("The page cannot be kept: not enough memory");
        m_bytes = QByteArray();
        return false;
    }
}

bool PageBody::write(const char* data, qsizetype size)
{
    if (!m_error.isEmpty())
        return false;
    if (!m_stage && m_bytes.size() + size <= MemoryLimit) {
        m_bytes.append(data, size);
        return true;
    }
    if (!m_stage) {
        m_stage = std::make_unique<PageStage>(OutputFile::finalFolder(m_outputHint));
        if (!m_stage->isOpen() || !m_stage->write(m_bytes.constData(), m_bytes.size())) {
            m_error = m_stage->errorString();
            m_failure = m_stage->failure().kind();
            return false;
        }
        m_bytes = QByteArray();
    }
    if (!m_stage->write(data, size)) {
        m_error = m_stage->errorString();
        m_failure = m_stage->failure().kind();
        return false;
    }
    return true;
}

bool PageBody::finish()
{
    if (m_finished)
        return m_error.isEmpty();
    m_finished = true;
    if (m_stream) {
        bool ok = false;
        try {
            ok = m_stream->finish();
        } catch (const std::bad_alloc&) {
            m_failure = FileResult::NoMemory;
            m_error = QStringLiteral("The page cannot be kept: not enough memory");
        }
        m_stream.reset();
        if (!ok && m_error.isEmpty())
            m_error = QStringLiteral("The page cannot be kept");
    }
    if (m_error.isEmpty()) {
        try {
            prepareForItsTurn();
        } catch (const std::bad_alloc&) {
            m_ready.reset(); // the page stays as it is, in memory
        }
    }
    return m_error.isEmpty();
}

void PageBody::prepareForItsTurn()
{
    // The page goes on disk now, beside its output file, and is synced on the syncing thread
    // while the run writes the records before it: at its turn only the rename is left. A page
    // staged elsewhere is copied at its turn, and a page nothing can be staged for stays in
    // memory: both are synced then.
    // A page that becomes a file, new or replacing one, needs its bytes on disk before it is
    // named; one for a pipe or a device is copied.
    if (m_stage) {
        const QByteArray folder = OutputFile::finalFolder(m_outputHint);
        struct stat output {};
        const bool becomesFile =
            ::stat(m_outputHint.constData(), &output) != 0 || S_ISREG(output.st_mode);
        struct stat state {};
        if (!folder.isEmpty() && ::stat(folder.constData(), &state) == 0 &&
            m_stage->linkableInto(state.st_dev, state.st_ino) && m_stage->endLine().ok() &&
            becomesFile)
            m_stage->syncSoon();
        return;
    }
    // A small page's file is made, written and synced on the syncing thread: the thread that
    // runs the list is left the rename.
    if (m_outputHint.isEmpty() || !PageStage::mayStageAhead())
        return;
    auto ready = PageStage::besideSoon(m_outputHint, m_bytes);
    // Fetched ahead, many pages wait for their turns: their files hold them, not memory.
    m_bytes = QByteArray();
    m_ready = std::move(ready);
}

bool PageBody::outOfSpace() const
{
    return m_failure == FileResult::NoSpace;
}

QByteArray PageBody::text() const
{
    PageStage* const staged = m_stage ? m_stage.get() : m_ready.get();
    if (!staged)
        return m_bytes;
    staged->settle();
    if (!staged->isOpen())
        return staged == m_ready.get() ? staged->unwritten() : QByteArray();
    QByteArray all(qsizetype(staged->size()), Qt::Uninitialized);
    qint64 done = 0;
    while (done < all.size()) {
        const ssize_t got =
            ::pread(staged->fd(), all.data() + done, size_t(all.size() - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    all.truncate(qsizetype(done));
    return all;
}

FileResult PageBody::writeTo(const QByteArray& fileName, bool append)
{
    if (m_ready) {
        m_ready->settle();
        if (m_ready->isOpen())
            return OutputFile::write(fileName, *m_ready, append);
        // No file could be made for it: it is written from memory.
        m_bytes = m_ready->unwritten();
        m_ready.reset();
    }
    if (m_stage)
        return OutputFile::write(fileName, *m_stage, append);
    return OutputFile::write(fileName, m_bytes, append);
}
