#pragma once

#include <QByteArray>
#include <QString>

// Removes every tag (a "<" through the next ">", an unclosed "<" taking the rest of the text),
// drops every CR, turns every LF into CR LF and drops the spaces that open each following line;
// when the text holds a line end, the spaces at its very end go too.
QString StripHtmlCodes(const QString& text);

// The same on a page kept as bytes, one byte per character (Latin-1): identical to converting
// to a QString, stripping and converting back, without the two conversions.
QByteArray StripHtmlCodes(const QByteArray& text);

// The left-to-right pass behind both forms, resumable at any byte, for callers that strip a
// page in pieces (HtmlStripStream). It leaves the spaces at the very end to its caller.
struct StripPass {
    // Room the output must have past the limit given to run(): blocks are stored whole.
    static constexpr qsizetype slack = 16;

    bool inTag = false;      // inside a tag: everything up to the next ">" goes
    bool lineStart = false;  // just after an LF, where spaces and CRs go
    bool anyLineEnd = false; // an LF has been seen

    // The byte form reads 64 bytes at a time with the widest instructions the processor has: on
    // x86-64, AVX2 where present, else SSE2, which every such processor has. widerReading()
    // says whether a reading wider than that baseline is in use; holdToBaseline(true) makes the
    // whole program use the baseline's instead, so that tests and benchmarks can check and time
    // it on any processor, and holdToBaseline(false) goes back to the widest.
    static bool widerReading();
    static void holdToBaseline(bool hold);

    // Strips from `from` to `end` into `out`, which is moved on. The output must have room from
    // `out` to `limit` (plus slack) for at least `end - from` bytes. Returns `end`, or the LF
    // that found too little room left; the caller then makes room and calls again from there.
    const char* run(const char* from, const char* end, char*& out, const char* limit);
};
