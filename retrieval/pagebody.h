#pragma once

#include <QByteArray>
#include <QString>

// A fetched page on its way to its output file: the bytes as they came, or their tag-free
// text when the record asks for it, and its failure reason if it could not be kept.
class PageBody {
public:
    explicit PageBody(bool strip = false, const QByteArray& outputHint = {});
    ~PageBody();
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

    // The text to write (stripped where asked), read into memory.
    QByteArray text() const;
    // Writes the text and its CR LF to `fileName` under the output file's rules.
    bool writeTo(const QString& fileName, bool append, QString* error);

private:
    bool m_strip = false;
    bool m_finished = false;
    qint64 m_received = 0;
    QByteArray m_bytes;
    QString m_error;
};
