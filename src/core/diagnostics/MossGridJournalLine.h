#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// One top-level value of a journal line.
struct MossGridJournalValue {
    enum class Kind { text, number, boolean, null, nested };

    Kind kind = Kind::null;
    // A text decoded; a number, an array or an object as written.
    std::string_view text;
    double number = 0;
    bool boolean = false;
};

// A journal line read as a JSON object (RFC 8259): its top-level members, with texts,
// numbers and Booleans read, and arrays and objects kept as written. Reading is strict: a line
// that is not exactly one JSON object, or not UTF-8, is not an event. The values view the
// line where they can, so the line's text must outlive its reading.
class MossGridJournalLine {
public:
    static std::optional<MossGridJournalLine> parse(std::string_view line);

    // The member's value; when a key repeats, its last value.
    const MossGridJournalValue* find(std::string_view key) const;
    const std::string_view* text(std::string_view key) const;

private:
    friend class MossGridJournalLineReader;

    std::vector<std::pair<std::string_view, MossGridJournalValue>> members_;
    // Texts that held escapes, decoded; their addresses stay put when the line moves.
    std::vector<std::unique_ptr<std::string>> decoded_;
};

} // namespace mossgrid
