#pragma once

#include <string>
#include <vector>

namespace mossgrid {

// The dictionaries to check editable fields with, from the locale names GLib lists for the
// user ("fr_CH.UTF-8", "fr_CH", "fr", "C"…): French first (the user's own French variant when
// the locale has one, "fr_FR" otherwise), then the locale's other languages in its order, one
// tag per language and region ("de_CH"), a bare language ("de") only when no regional tag of
// it came first. Names that are no language ("C", "POSIX", malformed ones) are left out.
std::vector<std::string> mossGridSpellCheckingLanguages(const std::vector<std::string>& localeNames);

// The French dictionary used when the locale names no French variant.
inline constexpr const char* mossGridDefaultSpellCheckingLanguage = "fr_FR";

} // namespace mossgrid
