#include "browser/MossGridSpellChecking.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace mossgrid {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// "fr_FR.UTF-8@euro" → "fr_FR"; absent for "C", "POSIX" and anything that is not
// a two- or three-letter language with an optional two-letter region.
std::optional<std::string> dictionaryTag(std::string_view name) {
    name = name.substr(0, name.find_first_of(".@"));
    const auto separator = name.find('_');
    const std::string_view language = name.substr(0, separator);
    if (language.size() < 2 || language.size() > 3 || !std::all_of(language.begin(), language.end(), isLower))
        return std::nullopt;
    if (separator == std::string_view::npos) return std::string(language);
    const std::string_view region = name.substr(separator + 1);
    if (region.size() != 2 || !std::all_of(region.begin(), region.end(), isUpper)) return std::nullopt;
    return std::string(name);
}

std::string_view languageOf(std::string_view tag) { return tag.substr(0, tag.find('_')); }

// A bare language adds nothing once a regional dictionary of it is listed, and a tag listed
// twice adds nothing at all.
void addUnlessCovered(std::vector<std::string>& tags, const std::string& tag) {
    const bool bare = tag.find('_') == std::string::npos;
    const bool covered = std::any_of(tags.begin(), tags.end(), [&](const std::string& listed) {
        return listed == tag || (bare && languageOf(listed) == tag);
    });
    if (!covered) tags.push_back(tag);
}

} // namespace

std::vector<std::string> mossGridSpellCheckingLanguages(const std::vector<std::string>& localeNames) {
    std::vector<std::string> localeTags;
    for (const auto& name : localeNames)
        if (auto tag = dictionaryTag(name)) addUnlessCovered(localeTags, *tag);

    std::vector<std::string> tags;
    const auto french = std::find_if(localeTags.begin(), localeTags.end(),
                                     [](const std::string& tag) { return languageOf(tag) == "fr" && tag != "fr"; });
    addUnlessCovered(tags, french != localeTags.end() ? *french : mossGridDefaultSpellCheckingLanguage);
    for (const auto& tag : localeTags)
        addUnlessCovered(tags, tag);
    return tags;
}

} // namespace mossgrid
