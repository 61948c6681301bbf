/*
 * Reads one journal line as strict JSON: the bytes must be valid UTF-8 and hold exactly one
 * object, with only whitespace around it. MossGridJournalLineReader walks the text with one cursor
 * and appends each top-level member to the line as a key and a MossGridJournalValue. Texts without
 * escapes are views into the input, so the input must outlive the parsed line. Escaped texts are
 * decoded into heap strings that the line keeps. Nested arrays and objects are validated but kept
 * only as their raw text, and numbers keep both their raw text and their strtod value.
 */
#include "diagnostics/MossGridJournalLine.h"

#include <glib.h>

#include <charconv>
#include <cstdlib>

namespace mossgrid {
namespace {

// Deeper nesting than any event holds is not read, so that reading never exhausts the stack.
constexpr int deepestNesting = 512;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Code points that reach this function are at most 0x10FFFF, so GLib writes at most 4 of the 6
// bytes.
void appendUtf8(std::string& text, uint32_t codePoint) {
    char encoded[6];
    const int length = g_unichar_to_utf8(codePoint, encoded);
    text.append(encoded, static_cast<size_t>(length));
}

} // namespace

// Reads one line; decoded texts go to the line being read.
class MossGridJournalLineReader {
public:
    // Members are appended while parsing goes on, so a failed parse leaves a partial line. parse
    // then discards it.
    MossGridJournalLineReader(std::string_view text, MossGridJournalLine& line) : text_(text), line_(line) {}

    // Also skips trailing whitespace. parse uses this to refuse anything after the closing brace.
    bool atEnd() {
        skipWhitespace();
        return at_ == text_.size();
    }

    // Accepts {}. A trailing comma such as {"a":1,} fails, because string() then finds no quote.
    // Duplicate keys are all kept, in order.
    bool object() {
        skipWhitespace();
        if (!take('{')) return false;
        skipWhitespace();
        if (take('}')) return true;
        do {
            skipWhitespace();
            std::string_view key;
            if (!string(key)) return false;
            skipWhitespace();
            if (!take(':')) return false;
            skipWhitespace();
            MossGridJournalValue value;
            if (!topLevelValue(value)) return false;
            line_.members_.emplace_back(key, value);
            skipWhitespace();
        } while (take(','));
        return take('}');
    }

private:
    bool topLevelValue(MossGridJournalValue& value) {
        if (at_ >= text_.size()) return false;
        const size_t start = at_;
        // The first character decides the kind. Any character not listed here falls to number(),
        // which refuses it.
        switch (text_[at_]) {
        case '"':
            value.kind = MossGridJournalValue::Kind::text;
            return string(value.text);
        case 't':
            value.kind = MossGridJournalValue::Kind::boolean;
            value.boolean = true;
            return word("true");
        case 'f':
            value.kind = MossGridJournalValue::Kind::boolean;
            return word("false");
        case 'n':
            value.kind = MossGridJournalValue::Kind::null;
            return word("null");
        case '[':
        case '{':
            value.kind = MossGridJournalValue::Kind::nested;
            // The top-level value starts at depth 0. For {"a":[1,{"b":2}]} the member a keeps the
            // raw text [1,{"b":2}].
            if (!skipValue(0)) return false;
            value.text = text_.substr(start, at_ - start);
            return true;
        default:
            value.kind = MossGridJournalValue::Kind::number;
            if (!number()) return false;
            value.text = text_.substr(start, at_ - start);
            // Runs only on text that number() has accepted. An overflowing value such as 1e999
            // becomes HUGE_VAL, as strtod defines.
            value.number = std::strtod(std::string(value.text).c_str(), nullptr);
            return true;
        }
    }

    // Checks any value and moves past it.
    bool skipValue(int depth) {
        // Depths 0 to 512 are allowed, so a value nested 513 levels below a top-level member is
        // refused before the stack grows further.
        if (at_ >= text_.size() || depth > deepestNesting) return false;
        std::string_view ignored;
        switch (text_[at_]) {
        case '"':
            return string(ignored);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        case '[':
            ++at_;
            skipWhitespace();
            if (take(']')) return true;
            do {
                skipWhitespace();
                if (!skipValue(depth + 1)) return false;
                skipWhitespace();
            } while (take(','));
            return take(']');
        case '{':
            ++at_;
            skipWhitespace();
            if (take('}')) return true;
            do {
                skipWhitespace();
                if (!string(ignored)) return false;
                skipWhitespace();
                if (!take(':')) return false;
                skipWhitespace();
                if (!skipValue(depth + 1)) return false;
                skipWhitespace();
            } while (take(','));
            return take('}');
        default:
            return number();
        }
    }

    // A text viewed in the line, or decoded into the line's storage when it holds escapes.
    bool string(std::string_view& text) {
        if (!take('"')) return false;
        const size_t start = at_;
        // The fast scan stops at a quote, a backslash or a control byte. Only a quote can end the
        // text here; the other two cases go to decodeRest.
        while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\\' &&
               static_cast<unsigned char>(text_[at_]) >= 0x20)
            ++at_;
        if (at_ >= text_.size()) return false;
        if (text_[at_] == '"') {
            text = text_.substr(start, at_++ - start);
            return true;
        }
        // Copies the plain part before the first backslash. For "a\nb", decoding starts from "a".
        auto decoded = std::make_unique<std::string>(text_.substr(start, at_ - start));
        if (!decodeRest(*decoded)) return false;
        // The view is taken before the move. The unique_ptr keeps the string at the same address,
        // so the view stays valid when decoded_ grows.
        text = *decoded;
        line_.decoded_.push_back(std::move(decoded));
        return true;
    }

    // Consumes up to and including the closing quote. Running out of input, or meeting a raw
    // control byte, fails.
    bool decodeRest(std::string& decoded) {
        while (at_ < text_.size()) {
            // Plain runs are copied at once.
            size_t end = at_;
            while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
                   static_cast<unsigned char>(text_[end]) >= 0x20)
                ++end;
            decoded.append(text_.substr(at_, end - at_));
            at_ = end;
            if (at_ >= text_.size()) return false;
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') return false; // a control character
            if (!escape(decoded)) return false;
        }
        return false;
    }

    bool escape(std::string& decoded) {
        if (at_ >= text_.size()) return false;
        switch (text_[at_++]) {
        case '"':
            decoded.push_back('"');
            return true;
        case '\\':
            decoded.push_back('\\');
            return true;
        case '/':
            decoded.push_back('/');
            return true;
        case 'b':
            decoded.push_back('\b');
            return true;
        case 'f':
            decoded.push_back('\f');
            return true;
        case 'n':
            decoded.push_back('\n');
            return true;
        case 'r':
            decoded.push_back('\r');
            return true;
        case 't':
            decoded.push_back('\t');
            return true;
        case 'u': {
            auto unit = hexUnit();
            if (!unit) return false;
            uint32_t codePoint = *unit;
            // A lone low surrogate is refused.
            if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return false;
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                // A high surrogate must be followed by an escaped low one.
                if (!take('\\') || !take('u')) return false;
                const auto low = hexUnit();
                if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
            }
            appendUtf8(decoded, codePoint);
            return true;
        }
        default:
            return false;
        }
    }

    std::optional<uint32_t> hexUnit() {
        // Fewer than four characters left fails. The cursor may move past bad digits, but the
        // failure aborts the whole parse anyway.
        if (text_.size() - at_ < 4) return std::nullopt;
        uint32_t unit = 0;
        for (int index = 0; index < 4; ++index) {
            const int digit = hexValue(text_[at_++]);
            if (digit < 0) return std::nullopt;
            unit = unit * 16 + static_cast<uint32_t>(digit);
        }
        return unit;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number() {
        // "01" consumes only the 0, so the caller then fails on the 1. "-", ".5" and "1." all fail
        // here.
        take('-');
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            // The exponent sign is optional: '+' is tried first, then '-'.
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    bool digits() {
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        return at_ > start;
    }

    bool word(std::string_view expected) {
        // substr stops at the end of the input, so a cut "tru" compares unequal and fails.
        if (text_.substr(at_, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }

    bool take(char expected) {
        if (at_ >= text_.size() || text_[at_] != expected) return false;
        ++at_;
        return true;
    }

    void skipWhitespace() {
        // Only JSON's four whitespace characters are skipped.
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    std::string_view text_;
    MossGridJournalLine& line_;
    size_t at_ = 0;
};

std::optional<MossGridJournalLine> MossGridJournalLine::parse(std::string_view line) {
    // UTF-8 is checked before parsing, so every view handed out is valid UTF-8.
    if (!g_utf8_validate_len(line.data(), line.size(), nullptr)) return std::nullopt;
    MossGridJournalLine parsed;
    MossGridJournalLineReader reader(line, parsed);
    if (!reader.object() || !reader.atEnd()) return std::nullopt;
    return parsed;
}

const MossGridJournalValue* MossGridJournalLine::find(std::string_view key) const {
    // Searches from the back, so the last duplicate wins: in {"a":1,"a":2}, a gives 2.
    for (auto member = members_.rbegin(); member != members_.rend(); ++member) {
        if (member->first == key) return &member->second;
    }
    return nullptr;
}

const std::string_view* MossGridJournalLine::text(std::string_view key) const {
    const auto* value = find(key);
    // Null unless the value is a text. The view points into the input or into the line's own
    // storage.
    return value && value->kind == MossGridJournalValue::Kind::text ? &value->text : nullptr;
}

} // namespace mossgrid
