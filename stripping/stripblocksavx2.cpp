// The block-wise reading of bytes for processors with AVX2 (and the bit counting instructions
// that come with it): 64 bytes as two 32-byte lanes, half the work of the baseline's four, and
// each run's place in the output counted from the masks, so that the runs of a block are copied
// independently of each other. This file alone is built for these instructions; the caller
// checks the processor first.
#include "stripblocks.h"

#include <immintrin.h>

#include <cstdint>

namespace {

struct Avx2Lanes {
    static BlockMasks classify(const char* p)
    {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const auto bits = [&](char c) {
            const __m256i v = _mm256_set1_epi8(c);
            return std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v)))) |
                   std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v)))) << 32;
        };
        BlockMasks m;
        m.open = bits('<');
        m.close = bits('>');
        m.cr = bits('\r');
        m.lf = bits('\n');
        m.space = bits(' ');
        return m;
    }

    static void copy(char* to, const char* from)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)));
    }

    // The bytes of `copied` and of `lf` before bit `at` (all of them from 64 on).
    static qsizetype before(std::uint64_t copied, std::uint64_t lf, unsigned at)
    {
        return qsizetype(_mm_popcnt_u64(_bzhi_u64(copied, at)) + _mm_popcnt_u64(_bzhi_u64(lf, at)));
    }

    // As writeRunsByLength, but each run goes where the bytes before it say, and the CRs are
    // written after the runs. Most blocks hold up to three runs and one LF: that many are
    // done whatever the block holds, without a branch; one past the last goes to the block's
    // output end, where nothing counts yet.
    static char* writeRuns(const char* p, std::uint64_t copied, std::uint64_t lf, char* out)
    {
        // Each copies the first run of `starts`, or writes the CR before the first LF of `lfs`,
        // and returns what is left.
        const auto copyRun = [&](std::uint64_t starts) {
            const unsigned start = unsigned(_tzcnt_u64(starts)); // 64 when none is left
            // After the copied bytes before it, and the CR before it if it is an LF.
            const auto at = qsizetype(_mm_popcnt_u64(_bzhi_u64(copied, start)) +
                                      _mm_popcnt_u64(_bzhi_u64(lf, start + 1)));
            copy(out + at, p + start);
            return _blsr_u64(starts);
        };
        const auto writeCr = [&](std::uint64_t lfs) {
            out[before(copied, lf, unsigned(_tzcnt_u64(lfs)))] = '\r';
            return _blsr_u64(lfs);
        };
        std::uint64_t runStarts = copyRun(copyRun(copyRun((copied & ~(copied << 1)) | lf)));
        while (runStarts != 0)
            runStarts = copyRun(runStarts);
        std::uint64_t lfs = writeCr(lf);
        while (lfs != 0)
            lfs = writeCr(lfs);
        return out + before(copied, lf, 64);
    }
};

} // namespace

const char* stripBlocksAvx2(StripPass& pass, const char* p, const char* end, char*& out,
                            const char* limit)
{
    return stripBlocks<Avx2Lanes>(pass, p, end, out, limit);
}
