/*
 * Turns the page's answer to the relaunch safety script into a MossGridPageSafety and builds the
 * French postponement alert from the items it names. A failed call, false, or a value that is
 * neither Boolean nor string gives an unsafe result with no items. A string is split at newlines,
 * each line flattened to one short line of plain text, and at most maximumItems kept, with a
 * trailing "…" item marking that there were more.
 */
#include "updates/MossGridUpdateSafety.h"

#include "diagnostics/MossGridDiagnosticsText.h"

#include <unicode/uchar.h>

#include <string_view>

namespace mossgrid {
namespace {

// The page writes these words: one line of plain text each, however it wrote them.
std::string cleaned(const std::string& written) {
    // Whitespace, control, format and separator characters collapse into one space between words;
    // leading ones are dropped because pendingSpace is only set once text was kept, and trailing
    // ones are never appended.
    const auto text = MossGridDiagnosticsText::fromUtf8(written);
    icu::UnicodeString flat;
    bool pendingSpace = false;
    for (int32_t index = 0; index < text.length();) {
        const UChar32 character = text.char32At(index);
        index += U16_LENGTH(character);
        const auto category = u_charType(character);
        const bool space = u_isUWhiteSpace(character) || category == U_CONTROL_CHAR || category == U_FORMAT_CHAR ||
                           category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
        if (space) {
            pendingSpace = !flat.isEmpty();
            continue;
        }
        if (pendingSpace) flat.append(UChar32(' '));
        pendingSpace = false;
        flat.append(character);
    }
    // Over 80 characters, the first 79 are kept and "…" is added, so a 100-character line becomes
    // exactly 80 characters.
    if (MossGridDiagnosticsText::characterCount(flat) <= updateSafety::maximumItemCharacters)
        return MossGridDiagnosticsText::toUtf8(flat);
    return MossGridDiagnosticsText::toUtf8(
               MossGridDiagnosticsText::characterPrefix(flat, updateSafety::maximumItemCharacters - 1)) +
           "…";
}

} // namespace

MossGridPageSafety readPageSafety(const MossGridResult<nlohmann::json>& answer) {
    if (!answer.ok()) return {};
    const auto& value = answer.value();
    // Only a Boolean true without an error means that the page has nothing left to lose.
    if (value.is_boolean()) return {value.get<bool>(), {}};
    MossGridPageSafety unsafe;
    if (!value.is_string()) return unsafe;
    std::string_view lines = value.get_ref<const std::string&>();
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        auto text = cleaned(std::string(lines.substr(0, end)));
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        // A line that cleans down to nothing is skipped and does not count towards the limit.
        if (text.empty()) continue;
        // A fifth non-empty item is replaced by a single "…" and reading stops, so the list holds
        // at most five entries.
        if (unsafe.inProgress.size() == updateSafety::maximumItems) {
            unsafe.inProgress.push_back("…");
            break;
        }
        unsafe.inProgress.push_back(std::move(text));
    }
    return unsafe;
}

std::string postponementAlertText(const std::vector<std::string>& inProgress) {
    std::string text = updateSafety::alertText;
    if (inProgress.empty()) return text;
    text += "\n\n";
    text += updateSafety::inProgressLead;
    // Items are joined with " ; ", so {"envoi", "formulaire"} gives the lead, then "envoi ;
    // formulaire", then a full stop.
    for (std::size_t index = 0; index < inProgress.size(); ++index) {
        if (index) text += " ; ";
        text += inProgress[index];
    }
    text += ".";
    return text;
}

} // namespace mossgrid
