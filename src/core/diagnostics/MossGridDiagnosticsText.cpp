#include "diagnostics/MossGridDiagnosticsText.h"

#include "diagnostics/MossGridUnitScan.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace mossgrid::MossGridDiagnosticsText {
namespace {

// Break iterators are not thread-safe; each thread keeps its own.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(created) : nullptr;
    }();
    return iterator.get();
}

// Units of the basic plane that no rule joins to a neighbour: those whose grapheme cluster
// break property is Other, Control, CR or LF (the surrogates, Control too, excepted). Between two
// of them, every rule but carriage return before line feed puts a boundary.
class StandaloneUnits {
public:
    StandaloneUnits()
        : units_(unitsOf(u"[[\\p{Grapheme_Cluster_Break=Other}\\p{Grapheme_Cluster_Break=Control}"
                         u"\\p{Grapheme_Cluster_Break=LF}\\p{Grapheme_Cluster_Break=CR}]-[\\uD800-\\uDFFF]]")),
          others_(~units_), bases_(unitsOf(u"[\\p{Grapheme_Cluster_Break=Other}-[\\uD800-\\uDFFF]]")),
          marks_(
              unitsOf(u"[[\\p{Grapheme_Cluster_Break=Extend}\\p{Grapheme_Cluster_Break=SpacingMark}]-[\\p{ccc=9}]]")) {}

    bool contains(char16_t unit) const { return units_[unit]; }
    // Units that carry the marks after them (Other), and the marks they carry (Extend and
    // SpacingMark, the joiner apart, and the viramas, after which ICU joins a consonant): a
    // base, its marks and then a standalone unit make one character and a boundary.
    bool isBase(char16_t unit) const { return bases_[unit]; }
    bool isMark(char16_t unit) const { return marks_[unit]; }
    // Where a run of standalone units other than carriage return stops: a carriage return, or a
    // unit that is not standalone.
    const MossGridUnitScan::UnitNeedles& runStops() const { return runStops_; }

private:
    static MossGridUnitScan::UnitSet unitsOf(const char16_t* pattern) {
        MossGridUnitScan::UnitSet units;
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeSet set(icu::UnicodeString(pattern), status);
        for (int32_t range = 0; U_SUCCESS(status) && range < set.getRangeCount(); ++range) {
            for (UChar32 c = set.getRangeStart(range); c <= set.getRangeEnd(range) && c <= 0xFFFF; ++c)
                units.set(static_cast<size_t>(c));
        }
        return units;
    }

    MossGridUnitScan::UnitSet units_;
    MossGridUnitScan::UnitSet others_;
    MossGridUnitScan::UnitSet bases_;
    MossGridUnitScan::UnitSet marks_;
    MossGridUnitScan::UnitNeedles runStops_{u"\r", true, &others_};
};

const StandaloneUnits& standaloneUnits() {
    static const StandaloneUnits units;
    return units;
}

// Walks character boundaries from the start. Two standalone units in a row (all of ASCII among
// them) always have a boundary between them, except carriage return and line feed, so only
// text around other characters goes through ICU's rules.
class CharacterWalker {
public:
    explicit CharacterWalker(const icu::UnicodeString& text)
        : text_(text), units_(text.getBuffer()), length_(text.length()), standalone_(standaloneUnits()) {}

    bool atEnd() const { return position_ >= length_; }

    // Takes up to `most` characters at once where they are standalone units, each its own
    // character; returns how many it took, 0 when the next character needs the rules.
    int64_t skipStandalone(int64_t most) {
        // The run is looked at only as far as the characters wanted and the unit after them,
        // which tells whether the last of them stands alone: a short prefix of a long text is
        // found without reading the rest.
        const int32_t bound = most < length_ - position_ ? position_ + static_cast<int32_t>(most) + 1 : length_;
        const int32_t stop = standalone_.runStops().next(units_, position_, bound);
        int64_t plain = stop - position_;
        // The unit before one that is not standalone may form a character with it.
        if (stop < length_ && units_[stop] != u'\r') --plain;
        const int64_t taken = std::min(plain, most);
        if (taken <= 0) return 0;
        position_ += static_cast<int32_t>(taken);
        iteratorInStep_ = false;
        return taken;
    }
    int32_t position() const { return position_; }

    void advance() {
        const bool nextIsStandalone = position_ + 1 >= length_ || standalone_.contains(units_[position_ + 1]);
        if (standalone_.contains(units_[position_]) && nextIsStandalone) {
            const bool crlf = units_[position_] == u'\r' && position_ + 1 < length_ && units_[position_ + 1] == u'\n';
            position_ += crlf ? 2 : 1;
            iteratorInStep_ = false;
            return;
        }
        if (standalone_.isBase(units_[position_])) {
            int32_t end = position_ + 1;
            while (end < length_ && standalone_.isMark(units_[end]))
                ++end;
            if (end == length_ || standalone_.contains(units_[end])) {
                position_ = end;
                iteratorInStep_ = false;
                return;
            }
        }
        advanceWithRules();
    }

private:
    void advanceWithRules() {
        if (!iterator_) {
            iterator_ = characterIterator();
            if (!iterator_) {
                position_ += U16_IS_LEAD(units_[position_]) && position_ + 1 < length_ ? 2 : 1;
                return;
            }
            iterator_->setText(text_);
        }
        const int32_t next = iteratorInStep_ ? iterator_->next() : iterator_->following(position_);
        position_ = next == icu::BreakIterator::DONE ? length_ : next;
        iteratorInStep_ = true;
    }

    const icu::UnicodeString& text_;
    const char16_t* units_;
    int32_t length_;
    int32_t position_ = 0;
    const StandaloneUnits& standalone_;
    icu::BreakIterator* iterator_ = nullptr;
    bool iteratorInStep_ = false;
};

// Where the run of ASCII bytes from the index ends; eight bytes are looked at at once.
int32_t asciiRunEnd(std::string_view text, int32_t index) {
    const auto length = static_cast<int32_t>(text.size());
    for (; index + 8 <= length; index += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + index, sizeof word);
        if (word & 0x8080808080808080ULL) break;
    }
    while (index < length && static_cast<unsigned char>(text[static_cast<size_t>(index)]) < 0x80)
        ++index;
    return index;
}

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at the start, with its
// code point, or 0 (Unicode's table of well-formed byte sequences).
int32_t wellFormedSequence(const unsigned char* bytes, int32_t available, UChar32& c) {
    const unsigned char lead = bytes[0];
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (available < 2 || !isContinuation(bytes[1])) return 0;
        c = ((lead & 0x1F) << 6) | (bytes[1] & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (available < 3 || !isContinuation(bytes[1], low, high) || !isContinuation(bytes[2])) return 0;
        c = ((lead & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        if (available < 4 || !isContinuation(bytes[1], low, high) || !isContinuation(bytes[2]) ||
            !isContinuation(bytes[3]))
            return 0;
        c = ((lead & 0x07) << 18) | ((bytes[1] & 0x3F) << 12) | ((bytes[2] & 0x3F) << 6) | (bytes[3] & 0x3F);
        return 4;
    }
    return 0;
}

bool isWhitespaceOrNewline(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

} // namespace

icu::UnicodeString fromUtf8(std::string_view text) {
    // Journal texts are mostly ASCII and otherwise well formed: those bytes are decoded here, and
    // from the first ill-formed sequence to the next ASCII byte ICU's conversion takes over. A
    // well-formed sequence ends cleanly, so the rest converts, replacement characters included,
    // as it would within the whole text.
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    icu::UnicodeString result;
    // Every byte makes at most one unit.
    char16_t* units = result.getBuffer(length);
    if (!units) return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
    int32_t written = 0;
    for (int32_t index = 0; index < length;) {
        if (bytes[index] < 0x80) {
            // Runs of ASCII are found eight bytes at a time; a byte alone is taken at once.
            const bool alone = index + 1 == length || bytes[index + 1] >= 0x80;
            const int32_t asciiEnd = alone ? index + 1 : asciiRunEnd(text, index);
            for (; index < asciiEnd; ++index)
                units[written++] = bytes[index];
            continue;
        }
        UChar32 c = 0;
        if (const int32_t sequence = wellFormedSequence(bytes + index, length - index, c)) {
            U16_APPEND_UNSAFE(units, written, c);
            index += sequence;
            continue;
        }
        int32_t runEnd = index;
        while (runEnd < length && bytes[runEnd] >= 0x80)
            ++runEnd;
        int32_t converted = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(units + written, length - written, &converted, text.data() + index, runEnd - index, 0xFFFD,
                             nullptr, &status);
        if (U_FAILURE(status)) {
            result.releaseBuffer(0);
            return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
        }
        written += converted;
        index = runEnd;
    }
    result.releaseBuffer(written);
    return result;
}

std::string toUtf8(const icu::UnicodeString& text) {
    // Written here rather than by ICU's conversion, at its length counted first: a surrogate
    // without its partner becomes U+FFFD, as ICU writes it.
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    const auto pairAt = [&](int32_t index) {
        return U16_IS_LEAD(units[index]) && index + 1 < length && U16_IS_TRAIL(units[index + 1]);
    };
    size_t bytes = 0;
    for (int32_t index = 0; index < length; ++index) {
        const char16_t unit = units[index];
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (pairAt(index)) {
            bytes += 4;
            ++index;
        } else {
            bytes += 3;
        }
    }
    std::string result(bytes, '\0');
    char* out = result.data();
    const auto put = [&](uint32_t byte) { *out++ = static_cast<char>(byte); };
    for (int32_t index = 0; index < length; ++index) {
        uint32_t c = units[index];
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (pairAt(index)) {
            c = static_cast<uint32_t>(U16_GET_SUPPLEMENTARY(units[index], units[index + 1]));
            ++index;
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            if (U16_IS_SURROGATE(c)) c = 0xFFFD;
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return result;
}

int32_t characterPrefixEnd(const icu::UnicodeString& text, int64_t count) {
    if (count <= 0) return 0;
    // Every character holds at least one unit.
    if (text.length() <= count) return text.length();
    CharacterWalker walker(text);
    for (int64_t taken = 0; taken < count && !walker.atEnd();) {
        if (const int64_t skipped = walker.skipStandalone(count - taken)) {
            taken += skipped;
        } else {
            walker.advance();
            ++taken;
        }
    }
    return walker.position();
}

int64_t characterCount(const icu::UnicodeString& text) {
    CharacterWalker walker(text);
    int64_t count = 0;
    while (!walker.atEnd()) {
        if (const int64_t skipped = walker.skipStandalone(INT64_MAX)) {
            count += skipped;
        } else {
            walker.advance();
            ++count;
        }
    }
    return count;
}

icu::UnicodeString characterPrefix(const icu::UnicodeString& text, int64_t count) {
    const int32_t end = characterPrefixEnd(text, count);
    return end == text.length() ? text : icu::UnicodeString(text, 0, end);
}

std::string characterPrefix(std::string_view utf8, int64_t count) {
    // Every character holds at least one byte.
    if (static_cast<int64_t>(utf8.size()) <= count) return std::string(utf8);
    return toUtf8(characterPrefix(fromUtf8(utf8), count));
}

std::pair<int32_t, int32_t> trimmedBounds(const icu::UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end) {
        const UChar32 c = text.char32At(start);
        if (!isWhitespaceOrNewline(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        const UChar32 c = text.char32At(end - 1);
        if (!isWhitespaceOrNewline(c)) break;
        end -= U16_LENGTH(c);
    }
    return {start, end};
}

} // namespace mossgrid::MossGridDiagnosticsText
