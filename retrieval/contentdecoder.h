#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// A page's body unpacked as it streams, from the packings its Content-Encoding names (gzip,
// deflate, br, zstd, one over another as listed). The body is unpacked here rather than by
// libcurl so that its end is known: a packed body counts as whole only when every packing
// reached its own end mark with nothing after it. A body cut short within a whole HTTP answer
// (a length that matches the bytes sent, or a connection closed after them) is told, not
// taken for the page.
class ContentDecoder {
public:
    // Where the unpacked bytes go; false stops the body (the receiver says why).
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual bool unpacked(const char* data, qsizetype size) = 0;
    };

    // The value of Accept-Encoding: every packing unpacked here.
    static const char* accepted();

    ContentDecoder();
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Takes the packings of one answer as its Content-Encoding headers name them (joined
    // with commas, in the order they were applied); false when one is not known here
    // (errorString() names it). The empty text and "identity" pass the body unchanged.
    bool setCodings(const QByteArray& contentEncoding);
    // Drops the packings: the body passes unchanged.
    void clear();
    // Unpacks the next bytes of the body into `sink`; false when the packed data is damaged or
    // goes on after its end (errorString()), or when the sink stopped it (errorString() empty).
    bool feed(const char* data, qsizetype size, Sink& sink);
    // The body has ended: true when every packing reached its end, or none came at all.
    bool finish();
    QString errorString() const { return m_error; }

private:
    struct Stage;
    bool feedStage(std::size_t index, const char* data, qsizetype size, Sink& sink);

    std::vector<std::unique_ptr<Stage>> m_stages; // in the order they are undone
    QString m_error;
};
