#pragma once

// The block-wise reading of bytes behind StripHtmlCodes: 64 bytes at a time, each character the
// pass reacts to a bit in a mask (bit i for byte i), the tags, the dropped CRs and the spaces
// that open a line worked out on the masks at once, and what is kept copied as runs. A page
// spends its time here, so this reading takes no branch per special character.
//
// One source file per instruction set includes this and instantiates stripBlocks with its own
// loads and stores. Everything here has internal linkage and uses builtins rather than library
// templates, so that no function built for a newer set can stand in for the baseline's copy.

#include "striphtmlcodes.h"

#include <cstdint>

// The reading built for AVX2 (x86-64 builds only): to be called only where the processor has it.
const char* stripBlocksAvx2(StripPass& pass, const char* p, const char* end, char*& out,
                            const char* limit);

namespace {

constexpr qsizetype stripBlock = 64;

// One bit per byte of a block for each character the pass reacts to.
struct BlockMasks {
    std::uint64_t open = 0, close = 0, cr = 0, lf = 0, space = 0;
};

inline int lowestBit(std::uint64_t bits)
{
    return bits != 0 ? __builtin_ctzll(bits) : 64;
}

// Writes the bytes of the block at `p` marked in `copied`, run by run, each LF in `lf` after a
// CR, and returns the output's new end. A run also starts at each LF. Most blocks hold up to
// three runs: three copies are made whatever the block holds, without a branch, those past the
// last run copying nothing that counts (the output does not move). `Lanes::copy` copies 64
// bytes; the caller has checked the room for the stores past each run.
template <typename Lanes>
char* writeRunsByLength(const char* p, std::uint64_t copied, std::uint64_t lf, char* out)
{
    const std::uint64_t runEnds = ~copied | lf;
    std::uint64_t runStarts = (copied & ~(copied << 1)) | lf;
    // Copies the first run of `starts` and returns the starts left.
    const auto copyRun = [&](std::uint64_t starts) {
        const std::uint64_t any = 0 - std::uint64_t(starts != 0);
        const int start = __builtin_ctzll(starts | std::uint64_t(1) << 63);
        const int length = lowestBit(runEnds & (~std::uint64_t(1) << start)) - start;
        const int isLf = int((lf >> start) & 1);
        *out = '\r';
        Lanes::copy(out + isLf, p + start);
        out += qsizetype(std::uint64_t(isLf + length) & any);
        return starts & (starts - 1);
    };
    runStarts = copyRun(copyRun(copyRun(runStarts)));
    while (runStarts != 0)
        runStarts = copyRun(runStarts);
    return out;
}

// Strips whole blocks from `p` while at least two blocks' worth is left (a run is copied 64
// bytes at a time from where it starts, so its loads stay within the input and its stores within
// the room kept for the rest) and the room left holds the rest of the input and every CR LF
// besides. Returns where it stopped, on a block's start; `pass` and `out` are moved on.
// `Lanes` gives classify(p), the masks of the 64 bytes at p, and writeRuns(p, copied, lf, out),
// which writes the bytes marked as writeRunsByLength does.
template <typename Lanes>
const char* stripBlocks(StripPass& pass, const char* p, const char* end, char*& outRef,
                        const char* limit)
{
    char* out = outRef;
    bool inTag = pass.inTag, lineStart = pass.lineStart, anyLineEnd = pass.anyLineEnd;
    for (; end - p >= 2 * stripBlock; p += stripBlock) {
        const BlockMasks m = Lanes::classify(p);

        // After a "<" the pass is inside a tag and after a ">" outside one, whatever it was
        // before. So a byte is outside tags when the last "<" or ">" at or before it is a ">"
        // (or there is none and the block began outside), but for the ">" that ends a tag.
        // Adding the ">"s to the bytes that are not "<" carries from each first ">" through the
        // bytes up to the next "<", clearing them; a carry in stands for a ">" before the block.
        const std::uint64_t notOpen = ~m.open;
        std::uint64_t sum = 0;
        const bool carried = __builtin_add_overflow(notOpen, m.close, &sum);
        const bool carriedIn = __builtin_add_overflow(sum, std::uint64_t(!inTag), &sum);
        const std::uint64_t outside = (notOpen & ~sum) | m.close;
        const std::uint64_t ending = m.close & ~((outside << 1) | std::uint64_t(!inTag));
        const std::uint64_t kept = outside & ~ending & ~m.cr;

        // Spaces go from each kept LF (or the block's start at a line start) through the bytes
        // that leave a line start as it is: those removed, CRs and spaces. The same carry marks
        // these stretches.
        const std::uint64_t lf = kept & m.lf;
        const std::uint64_t through = ~kept | m.space;
        const std::uint64_t starts = ((lf << 1) | std::uint64_t(lineStart)) & through;
        std::uint64_t afterStarts = 0;
        const bool lineCarried = __builtin_add_overflow(through, starts, &afterStarts);
        const std::uint64_t opening = through & ~afterStarts;
        const std::uint64_t copied = kept & ~(opening & m.space);

        // Each LF takes one byte more than it reads.
        if (limit - out < (end - p) + stripBlock && lf != 0 &&
            limit - out < (end - p) + __builtin_popcountll(lf))
            break;

        out = Lanes::writeRuns(p, copied, lf, out);
        inTag = !(carried || carriedIn);
        lineStart = lineCarried || (lf >> 63) != 0;
        anyLineEnd = anyLineEnd || lf != 0;
    }
    outRef = out;
    pass.inTag = inTag;
    pass.lineStart = lineStart;
    pass.anyLineEnd = anyLineEnd;
    return p;
}

} // namespace
