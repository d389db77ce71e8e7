#pragma once

#include "fileresult.h"
#include "htmlstripstream.h"

#include <QByteArray>
#include <QString>

#include <memory>

class PageStage;

// A fetched page on its way to its output file: the bytes as they came, or their tag-free
// text, stripped as the page streams, when the record asks for it. A small page is kept in
// memory; a larger one goes to an unnamed file (a PageStage) as it arrives, so memory does not
// grow with the page.
class PageBody : private HtmlStripStream::Sink {
public:
    // Kept in memory up to this much; beyond it the page is on disk.
    static constexpr qsizetype MemoryLimit = qsizetype{128} * 1024;

    // `outputHint` names the output file as known now, so that a stage can be made beside it.
    explicit PageBody(bool strip = false, const QByteArray& outputHint = {});
    ~PageBody() override;
    PageBody(const PageBody&) = delete;
    PageBody& operator=(const PageBody&) = delete;

    bool strips() const { return m_strip; }
    // Takes the next block of the page; false once it cannot be kept (errorString() says why).
    bool append(const char* data, qsizetype size);
    // The page is complete.
    bool finish();
    // The page's bytes as they came, however many blocks it came in.
    qint64 receivedBytes() const { return m_received; }
    QString errorString() const { return m_error; }
    // True once the page has gone to disk.
    bool onDisk() const { return m_stage != nullptr; }
    // The page could not be kept because the disk is full.
    bool outOfSpace() const;
    // Why the page could not be kept, in kind; Done while it can.
    FileResult::Kind failure() const { return m_failure; }

    // The text to write (stripped where asked), read into memory: for small pages and tests.
    QByteArray text() const;
    // Writes the text and its CR LF to `fileName` under the output file's rules.
    FileResult writeTo(const QByteArray& fileName, bool append);

private:
    bool write(const char* data, qsizetype size) override;
    void prepareForItsTurn();

    bool m_strip = false;
    bool m_finished = false;
    qint64 m_received = 0;
    QByteArray m_outputHint;
    QByteArray m_bytes;
    std::unique_ptr<PageStage> m_stage;
    std::unique_ptr<PageStage> m_ready; // a small page, staged beside its output when complete
    std::unique_ptr<HtmlStripStream> m_stream;
    QString m_error;
    FileResult::Kind m_failure = FileResult::Done;
};
