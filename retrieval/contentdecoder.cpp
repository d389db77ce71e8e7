/*
 * Unpacks a body piece by piece through a chain of decoders, one for each packing named, each
 * filling a block of its own that the next one reads. setCodings() builds the chain, feed() puts
 * bytes in at its head, and feedStage() calls itself with the next index for each block made, so
 * whatever can be unpacked so far reaches the sink before the call returns. finish() then judges
 * by the marks the stages kept whether one stopped short. Stages keep their state between calls,
 * so a new answer needs setCodings() or clear() first.
 */
#include "contentdecoder.h"

#include <QList>

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>

namespace {
// Unpacked bytes are handed on in blocks of this size.
constexpr qsizetype OutBlock = qsizetype(64) << 10;
// No real server packs a page more than a few times over; each packing costs a decoder.
constexpr std::size_t MaximumCodings = 5;
// zlib takes its counts as 32-bit numbers.
constexpr qsizetype ZlibPiece = qsizetype(1) << 30;
} // namespace

// Owns one decoder's state. It is not copied, since the destructor frees the handles, and it is
// held by pointer, since zlib's inner state points back to its z_stream, which must not move when
// the vector grows.
struct ContentDecoder::Stage {
    enum class Kind { Gzip, Deflate, Brotli, Zstd };
    Kind kind = Kind::Gzip;
    QByteArray name; // as messages name the packing
    z_stream zlib{};
    bool zlibOpen = false;
    // Between calls it holds one byte at most: with two the form is known and it is emptied.
    QByteArray deflateHead; // a deflate body's first bytes, until its form is known
    BrotliDecoderState* brotli = nullptr;
    ZSTD_DStream* zstd = nullptr;
    bool started = false;  // a byte of it came
    bool complete = false; // it stands at its end: no byte is missing
    bool closed = false;   // it is complete and takes no more bytes (all but zstd's frames)
    QByteArray out;

    Stage() = default;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    ~Stage()
    {
        // A deflate stage that never got two bytes has no zlib state to end.
        if (zlibOpen)
            inflateEnd(&zlib);
        if (brotli)
            BrotliDecoderDestroyInstance(brotli);
        if (zstd)
            ZSTD_freeDStream(zstd);
    }
};

const char* ContentDecoder::accepted()
{
    // Keep in step with the names setCodings() takes: a server may pack with whatever is listed
    // here.
    return "gzip, deflate, br, zstd";
}

// Defined here, where Stage is complete, because the vector's unique_ptr must be able to delete
// one.
ContentDecoder::ContentDecoder() = default;
ContentDecoder::~ContentDecoder() = default;

void ContentDecoder::clear()
{
    m_stages.clear();
    // feed() does not clear an old error, and an empty one is how its caller knows that the sink
    // stopped the body.
    m_error.clear();
}

// For "deflate, gzip" the gzip was put on last, so it becomes stage 0 and deflate stage 1.
bool ContentDecoder::setCodings(const QByteArray& contentEncoding)
{
    clear();
    const QList<QByteArray> named = contentEncoding.split(',');
    // Applied in the order named, so undone from the last.
    for (auto it = named.crbegin(); it != named.crend(); ++it) {
        const QByteArray name = it->trimmed().toLower();
        if (name.isEmpty() || name == "identity")
            continue;
        auto stage = std::make_unique<Stage>();
        stage->name = name;
        if (name == "gzip" || name == "x-gzip") {
            stage->kind = Stage::Kind::Gzip;
            stage->name = "gzip";
            // 16 over the window's bits: a gzip wrapper only.
            if (inflateInit2(&stage->zlib, MAX_WBITS + 16) != Z_OK)
                return m_error = QStringLiteral("cannot unpack the page: not enough memory"), false;
            stage->zlibOpen = true;
        } else if (name == "deflate") {
            stage->kind = Stage::Kind::Deflate; // opened once its form is known
        } else if (name == "br") {
            stage->kind = Stage::Kind::Brotli;
            stage->brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        } else if (name == "zstd") {
            stage->kind = Stage::Kind::Zstd;
            stage->zstd = ZSTD_createDStream();
        } else {
            m_stages.clear();
            m_error = QStringLiteral("the page came packed as \"%1\", which pagelark cannot "
                                     "unpack (it unpacks gzip, deflate, br and zstd)")
                          .arg(QString::fromLatin1(name.left(40)));
            return false;
        }
        // Both libraries return null when they cannot make a decoder; caught here, before
        // feedStage() would use it.
        if ((stage->kind == Stage::Kind::Brotli && !stage->brotli) ||
            (stage->kind == Stage::Kind::Zstd && !stage->zstd)) {
            m_stages.clear();
            m_error = QStringLiteral("cannot unpack the page: not enough memory");
            return false;
        }
        // Made here, so that unpacking, in libcurl's body callback, allocates nothing more.
        stage->out.resize(OutBlock);
        m_stages.push_back(std::move(stage));
        // Counted after adding, so five packings pass and a sixth is refused; "identity" and empty
        // names make no stage and do not count.
        if (m_stages.size() > MaximumCodings) {
            m_stages.clear();
            m_error = QStringLiteral("the page came packed more than %1 times over, which "
                                     "pagelark does not unpack")
                          .arg(MaximumCodings);
            return false;
        }
    }
    return true;
}

bool ContentDecoder::feed(const char* data, qsizetype size, Sink& sink)
{
    return feedStage(0, data, size, sink);
}

// A false from a later stage or the sink is passed straight up through every level, and m_error is
// left as the one that failed set it.
bool ContentDecoder::feedStage(std::size_t index, const char* data, qsizetype size, Sink& sink)
{
    // Past the last stage the bytes are plain. Without stages this holds at index 0, and the body
    // goes to the sink as it came.
    if (index == m_stages.size())
        return sink.unpacked(data, size);
    // An empty piece must neither mark the stage as started nor count as bytes after its end.
    if (size == 0)
        return true;
    Stage& stage = *m_stages[index];
    const QString name = QString::fromLatin1(stage.name);
    const auto after = [&] {
        m_error = QStringLiteral("the server sent more after the end of the page's %1-packed "
                                 "body")
                      .arg(name);
        return false;
    };
    // `why` may be null: zlib sets no message when a stream asks for a preset dictionary, for one.
    const auto damaged = [&](const char* why) {
        m_error = QStringLiteral("the page's %1-packed body is damaged (%2)")
                      .arg(name, QString::fromLatin1(why ? why : "unknown error"));
        return false;
    };
    if (stage.closed)
        return after();
    // Set before deflate waits for its second byte, so that finish() reports a body of a single
    // byte as cut short.
    stage.started = true;
    auto* const out = reinterpret_cast<unsigned char*>(stage.out.data());

    if (stage.kind == Stage::Kind::Deflate && !stage.zlibOpen) {
        // "deflate" is meant as zlib's wrapper, yet some servers send the bare stream: the
        // wrapper's first two bytes tell them apart (method 8, a multiple of 31).
        stage.deflateHead.append(data, size);
        if (stage.deflateHead.size() < 2)
            return true;
        const auto first = static_cast<unsigned char>(stage.deflateHead[0]);
        const auto second = static_cast<unsigned char>(stage.deflateHead[1]);
        // 0x78 0x9c is wrapped: the low four bits of 0x78 are 8, and 0x789c is 30876, which is 31
        // times 996. Negative window bits below tell zlib to expect no wrapper.
        const bool wrapped = (first & 0x0f) == Z_DEFLATED && ((first << 8) | second) % 31 == 0;
        if (inflateInit2(&stage.zlib, wrapped ? MAX_WBITS : -MAX_WBITS) != Z_OK)
            return damaged("not enough memory");
        stage.zlibOpen = true;
        // The head holds the earlier byte and all of this piece, so it is fed again whole. As
        // zlibOpen is now set, that call goes on to inflate; the local copy keeps the bytes alive
        // meanwhile.
        const QByteArray head = std::exchange(stage.deflateHead, QByteArray());
        return feedStage(index, head.constData(), head.size(), sink);
    }

    switch (stage.kind) {
    case Stage::Kind::Gzip:
    case Stage::Kind::Deflate: {
        z_stream& z = stage.zlib;
        while (size > 0) {
            const qsizetype piece = std::min(size, ZlibPiece);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z.avail_in = uInt(piece);
            for (;;) {
                z.next_out = out;
                z.avail_out = uInt(stage.out.size());
                const int result = inflate(&z, Z_NO_FLUSH);
                const qsizetype made = stage.out.size() - qsizetype(z.avail_out);
                // Z_BUF_ERROR is no damage, only no progress. When the output exactly fills the
                // block as the input runs out, the next round gets it with nothing made, and the
                // loop ends below.
                if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                    return damaged(z.msg);
                // Handed on before the end is looked at, since the call that reports the end may
                // also have made the last bytes.
                if (made > 0 && !feedStage(index + 1, stage.out.constData(), made, sink))
                    return false;
                if (result == Z_STREAM_END) {
                    stage.complete = stage.closed = true;
                    // Bytes may be left over in this piece (avail_in) or in pieces not yet begun
                    // (size beyond piece); either is data after the end.
                    return z.avail_in == 0 && size == piece ? true : after();
                }
                // All taken and nothing left inside: the next bytes are needed.
                if (z.avail_in == 0 && z.avail_out != 0)
                    break;
                // Nothing was made and nothing can be: another round would give the same answer
                // for ever.
                if (result == Z_BUF_ERROR && made == 0)
                    break;
            }
            data += piece;
            size -= piece;
        }
        return true;
    }
    case Stage::Kind::Brotli: {
        std::size_t availableIn = std::size_t(size);
        auto nextIn = reinterpret_cast<const uint8_t*>(data);
        for (;;) {
            std::size_t availableOut = std::size_t(stage.out.size());
            uint8_t* nextOut = out;
            const BrotliDecoderResult result = BrotliDecoderDecompressStream(
                stage.brotli, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            if (result == BROTLI_DECODER_RESULT_ERROR)
                return damaged(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(stage.brotli)));
            const qsizetype made = stage.out.size() - qsizetype(availableOut);
            if (made > 0 && !feedStage(index + 1, stage.out.constData(), made, sink))
                return false;
            if (result == BROTLI_DECODER_RESULT_SUCCESS) {
                stage.complete = stage.closed = true;
                return availableIn == 0 ? true : after();
            }
            // The result left over is that more room is needed: the next round goes on with the
            // emptied block and the input not yet taken.
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                return true;
        }
    }
    case Stage::Kind::Zstd: {
        // A zstd body may hold frame after frame; it is whole when the last one is.
        ZSTD_inBuffer in{data, std::size_t(size), 0};
        for (;;) {
            ZSTD_outBuffer output{out, std::size_t(stage.out.size()), 0};
            // Taken before the call changes it. An error right after a finished frame is put down
            // to bytes following the end; once a further frame has begun, `complete` is false
            // again and an error means damage.
            const bool atFrameEnd = stage.complete;
            const std::size_t result = ZSTD_decompressStream(stage.zstd, &output, &in);
            if (ZSTD_isError(result))
                return atFrameEnd ? after() : damaged(ZSTD_getErrorName(result));
            const qsizetype made = qsizetype(output.pos);
            // Zero means a frame is fully decoded and handed out; other values hint at how much
            // input is wanted next.
            stage.complete = result == 0;
            if (made > 0 && !feedStage(index + 1, stage.out.constData(), made, sink))
                return false;
            if (in.pos == in.size && output.pos < output.size)
                return true;
        }
    }
    }
    return true;
}

bool ContentDecoder::finish()
{
    // Checked from the outermost packing inwards, so a cut that leaves several unfinished is
    // reported for the outermost. A stage that got no byte passes, as with an empty body.
    for (const auto& stage : m_stages) {
        if (stage->started && !stage->complete) {
            m_error = QStringLiteral("the page came cut short: its %1-packed body stops before "
                                     "the end of its packed data")
                          .arg(QString::fromLatin1(stage->name));
            return false;
        }
    }
    return true;
}
