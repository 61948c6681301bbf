#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Finding the next interesting unit in UTF-16 text fast: the journal's scans stop only where
// something may begin.
namespace mossgrid::MossGridUnitScan {

// Units of the basic plane.
using UnitSet = std::bitset<0x10000>;

// The units a scan stops at: a few exact ASCII units, and optionally units outside ASCII,
// either all of them or those of a set.
class UnitNeedles {
public:
    constexpr UnitNeedles(std::u16string_view units, bool nonAscii, const UnitSet* nonAsciiSet = nullptr)
        : count_(std::min(units.size(), units_.size())), nonAscii_(nonAscii), nonAsciiSet_(nonAsciiSet) {
        for (size_t index = 0; index < count_; ++index) {
            units_[index] = units[index];
            if (units[index] < 0x80) ascii_[units[index]] = true;
        }
    }

    size_t count() const { return count_; }
    char16_t unit(size_t index) const { return units_[index]; }
    bool stopsOutsideAscii() const { return nonAscii_; }

    bool matches(char16_t unit) const {
        if (unit < 0x80) return ascii_[unit];
        return nonAscii_ && (!nonAsciiSet_ || (*nonAsciiSet_)[unit]);
    }

    // The first index at or after `from` whose unit is a needle, or `length`. Texts are scanned
    // many times over, so eight units are compared at once where the processor allows.
    int32_t next(const char16_t* units, int32_t from, int32_t length) const {
        int32_t index = from;
        // A needle often stands right where a scan resumes, or just after.
        for (const int32_t nearby = std::min(length, from + 3); index < nearby; ++index) {
            if (matches(units[index])) return index;
        }
#if defined(__SSE2__)
        const __m128i asciiMask = _mm_set1_epi16(static_cast<short>(0xFF80));
        const __m128i zero = _mm_setzero_si128();
        for (; index + 8 <= length; index += 8) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + index));
            __m128i found =
                nonAscii_ ? _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(block, asciiMask), zero), _mm_set1_epi16(-1))
                          : zero;
            for (size_t needle = 0; needle < count_; ++needle)
                found = _mm_or_si128(found, _mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(units_[needle]))));
            // Each lane found is looked at, in order: units outside ASCII that are not in the set
            // do not count.
            for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(found)); mask != 0;) {
                const int32_t lane = __builtin_ctz(mask) / 2;
                if (matches(units[index + lane])) return index + lane;
                mask &= ~(3u << (lane * 2));
            }
        }
#endif
        for (; index < length; ++index) {
            if (matches(units[index])) return index;
        }
        return length;
    }

private:
    std::array<char16_t, 16> units_{};
    std::array<bool, 128> ascii_{};
    size_t count_;
    bool nonAscii_;
    const UnitSet* nonAsciiSet_;
};

// Where the needles of a text are, found in one pass and kept as bits: a scan of a text dense
// in needles then reads bits instead of looking again from each one it stops at.
class NeedleMap {
public:
    void build(const UnitNeedles& needles, const char16_t* units, int32_t length) {
        length_ = length;
        words_.assign(static_cast<size_t>(length) / 64 + 1, 0);
        int32_t index = 0;
#if defined(__SSE2__)
        __m128i needleVectors[16];
        const size_t count = needles.count();
        for (size_t needle = 0; needle < count; ++needle)
            needleVectors[needle] = _mm_set1_epi16(static_cast<short>(needles.unit(needle)));
        const __m128i asciiMask = _mm_set1_epi16(static_cast<short>(0xFF80));
        const __m128i zero = _mm_setzero_si128();
        const bool outsideAscii = needles.stopsOutsideAscii();
        for (; index + 8 <= length; index += 8) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + index));
            __m128i found = zero;
            for (size_t needle = 0; needle < count; ++needle)
                found = _mm_or_si128(found, _mm_cmpeq_epi16(block, needleVectors[needle]));
            auto lanes = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(found, zero)));
            if (outsideAscii) {
                // Units outside ASCII count only if they are in the set.
                const __m128i inside = _mm_cmpeq_epi16(_mm_and_si128(block, asciiMask), zero);
                auto outsideLanes = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(inside, zero))) & 0xFFu;
                for (; outsideLanes != 0; outsideLanes &= outsideLanes - 1) {
                    const int lane = __builtin_ctz(outsideLanes);
                    if (needles.matches(units[index + lane])) lanes |= 1u << lane;
                }
            }
            words_[static_cast<size_t>(index) / 64] |= static_cast<uint64_t>(lanes) << (index % 64);
        }
#endif
        for (; index < length; ++index) {
            if (needles.matches(units[index])) words_[static_cast<size_t>(index) / 64] |= uint64_t(1) << (index % 64);
        }
    }

    // The first needle at or after `from`, or the text's length.
    int32_t next(int32_t from) const {
        if (from >= length_) return length_;
        size_t word = static_cast<size_t>(from) / 64;
        uint64_t bits = words_[word] & (~uint64_t(0) << (from % 64));
        while (bits == 0) {
            if (++word >= words_.size()) return length_;
            bits = words_[word];
        }
        return std::min(length_, static_cast<int32_t>(word * 64) + __builtin_ctzll(bits));
    }

private:
    std::vector<uint64_t> words_;
    int32_t length_ = 0;
};

// The first index at or after `from` of a control character (below U+0020, or U+007F), or
// `length`.
inline int32_t nextControl(const char16_t* units, int32_t from, int32_t length) {
    int32_t index = from;
#if defined(__SSE2__)
    const __m128i highBits = _mm_set1_epi16(static_cast<short>(0xFFE0));
    const __m128i zero = _mm_setzero_si128();
    const __m128i deleteUnit = _mm_set1_epi16(0x7F);
    for (; index + 8 <= length; index += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + index));
        const __m128i found =
            _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(block, highBits), zero), _mm_cmpeq_epi16(block, deleteUnit));
        if (const int mask = _mm_movemask_epi8(found)) return index + (__builtin_ctz(static_cast<unsigned>(mask)) / 2);
    }
#endif
    for (; index < length; ++index) {
        if (units[index] < 0x20 || units[index] == 0x7F) return index;
    }
    return length;
}

} // namespace mossgrid::MossGridUnitScan
