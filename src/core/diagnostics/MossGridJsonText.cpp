/*
 * Checks, without building a tree, whether UTF-16 text is exactly one JSON text. JsonReader walks
 * the units with a single position and keeps the open containers on a vector used as a stack
 * instead of recursing; readsOneText alternates between reading a value and reading what follows
 * it: a comma, a closer or the end. Scalars go through readsString, readsNumber and readsWord, and
 * numbers large enough to matter are parsed with strtod_l in the C locale to reject those that
 * overflow a double.
 */
#include "diagnostics/MossGridJsonText.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {
namespace {

class JsonReader {
public:
    // The units are not owned and must outlive the reader; the length counts UTF-16 units.
    JsonReader(const char16_t* units, int32_t length) : units_(units), length_(length) {}

    // Values are read in a loop with the open containers on a stack, so that depth costs no
    // recursion.
    bool readsOneText() {
        // Holds '{' or '[' for each container still open.
        std::vector<char16_t> open;
        // Like the library, a byte order mark at the very start is passed over.
        if (at(u'\uFEFF')) ++position_;
        skipSpace();
        while (true) {
            // A value.
            if (at(u'{') || at(u'[')) {
                // An empty container such as "{}" or "[ ]" is closed at once and handled as a
                // finished value.
                const char16_t container = units_[position_++];
                skipSpace();
                if (at(container == u'{' ? u'}' : u']')) {
                    ++position_;
                } else {
                    open.push_back(container);
                    // A non-empty object reads its first key and colon before looping back for the
                    // member's value.
                    if (container == u'{' && !readsKeyAndColon()) return false;
                    continue;
                }
            } else if (!readsScalar()) {
                return false;
            }
            // What follows a value: a comma, the end of its container, or the end of the text.
            while (true) {
                skipSpace();
                // Like the library, a NUL where a token could begin ends the text.
                if (open.empty()) return position_ == length_ || units_[position_] == 0;
                if (at(u',')) {
                    ++position_;
                    skipSpace();
                    // After a comma an object needs another key, so "{"a":1,}" fails; in an array
                    // "[1,]" fails because "]" is not a value.
                    if (open.back() == u'{' && !readsKeyAndColon()) return false;
                    break;
                }
                // A mismatched closer such as "[1}" fails here.
                if (!at(open.back() == u'{' ? u'}' : u']')) return false;
                ++position_;
                // A closed container is itself a value, so the loop keeps looking for what follows
                // it.
                open.pop_back();
            }
        }
    }

private:
    // Reads past the end compare false, so callers never check the length themselves.
    bool at(char16_t unit) const { return position_ < length_ && units_[position_] == unit; }
    bool atDigit() const { return position_ < length_ && units_[position_] >= u'0' && units_[position_] <= u'9'; }

    void skipSpace() {
        // Only JSON's four white-space units; a vertical tab, for instance, rejects the text.
        while (at(u' ') || at(u'\t') || at(u'\n') || at(u'\r'))
            ++position_;
    }

    bool readsKeyAndColon() {
        if (!at(u'"') || !readsString()) return false;
        skipSpace();
        if (!at(u':')) return false;
        ++position_;
        skipSpace();
        return true;
    }

    bool readsScalar() {
        if (at(u'"')) return readsString();
        if (at(u'-') || atDigit()) return readsNumber();
        // Words compare exactly, so "True" or "nul" fail.
        return readsWord(u"true") || readsWord(u"false") || readsWord(u"null");
    }

    bool readsWord(std::u16string_view word) {
        // substr clips at the end, so a short tail such as "tr" simply fails.
        if (std::u16string_view(units_ + position_, static_cast<size_t>(length_ - position_)).substr(0, word.size()) !=
            word)
            return false;
        position_ += static_cast<int32_t>(word.size());
        return true;
    }

    // The unit that the escape "\uXXXX" at the index stands for, or -1.
    int32_t escapedUnit(int32_t index) const {
        if (index + 6 > length_ || units_[index] != u'\\' || units_[index + 1] != u'u') return -1;
        int32_t unit = 0;
        for (int32_t digit = index + 2; digit < index + 6; ++digit) {
            const char16_t c = units_[digit];
            int32_t value = -1;
            if (c >= u'0' && c <= u'9') value = c - u'0';
            if (c >= u'a' && c <= u'f') value = c - u'a' + 10;
            if (c >= u'A' && c <= u'F') value = c - u'A' + 10;
            if (value < 0) return -1;
            unit = unit * 16 + value;
        }
        return unit;
    }

    bool readsString() {
        ++position_;
        while (position_ < length_) {
            const char16_t unit = units_[position_];
            if (unit == u'"') {
                ++position_;
                return true;
            }
            if (unit < 0x20) return false;
            // Other raw units, lone surrogates included, are accepted as they stand.
            if (unit != u'\\') {
                ++position_;
                continue;
            }
            // A backslash as the last unit cannot start an escape.
            if (position_ + 1 >= length_) return false;
            const char16_t escaped = units_[position_ + 1];
            if (std::u16string_view(u"\"\\/bfnrt").find(escaped) != std::u16string_view::npos) {
                position_ += 2;
                continue;
            }
            const int32_t first = escapedUnit(position_);
            if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
            if (first >= 0xD800 && first <= 0xDBFF) {
                const int32_t second = escapedUnit(position_ + 6);
                if (second < 0xDC00 || second > 0xDFFF) return false;
                position_ += 6;
            }
            position_ += 6;
        }
        // Reaching the end without a closing quote.
        return false;
    }

    int32_t skipDigits() {
        const int32_t start = position_;
        while (atDigit())
            ++position_;
        return position_ - start;
    }

    bool readsNumber() {
        const int32_t start = position_;
        if (at(u'-')) ++position_;
        // A leading zero counts as one digit and takes no more, so "01" reads "0" and then fails
        // on "1".
        int32_t integerDigits = 1;
        if (at(u'0')) {
            ++position_;
        } else {
            integerDigits = skipDigits();
            if (integerDigits == 0) return false;
        }
        if (at(u'.')) {
            ++position_;
            // A point needs digits after it: "1." fails.
            if (skipDigits() == 0) return false;
        }
        int64_t exponent = 0;
        if (at(u'e') || at(u'E')) {
            ++position_;
            const bool negative = at(u'-');
            if (at(u'+') || at(u'-')) ++position_;
            // An exponent needs a digit: "1e" and "1e+" fail.
            if (!atDigit()) return false;
            for (; atDigit(); ++position_)
                exponent = std::min<int64_t>(exponent * 10 + (units_[position_] - u'0'), 1'000'000'000);
            if (negative) exponent = -exponent;
        }
        // Below 10^300 the value is finite for sure; above, the library's reading decides.
        if (integerDigits + exponent <= 300) return true;
        return std::isfinite(valueOf(start, position_));
    }

    // The number written from `start` to `end`, read as the C library reads it in the C locale.
    double valueOf(int32_t start, int32_t end) const {
        // Created once per process; parsing in the C locale reads "1.5" with a point whatever the
        // user's locale is.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        std::string ascii;
        for (int32_t index = start; index < end; ++index)
            ascii.push_back(static_cast<char>(units_[index]));
        // strtod is used only when the C locale could not be created.
        return cLocale ? strtod_l(ascii.c_str(), nullptr, cLocale) : std::strtod(ascii.c_str(), nullptr);
    }

    const char16_t* units_;
    int32_t length_;
    int32_t position_ = 0;
};

} // namespace

bool mossGridIsJsonText(const char16_t* units, int32_t length) { return JsonReader(units, length).readsOneText(); }

} // namespace mossgrid
