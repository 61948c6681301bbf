/*
 * Checks mossGridSpellCheckingLanguages, which turns a list of locale names into spell-checking
 * tags. French comes first: the locale's own French region if it has one, otherwise fr_FR. The
 * other languages follow in list order with their encoding and modifier suffixes removed.
 * Duplicates are listed once, and a bare language is dropped when it comes after its region form
 * but kept when it comes before it. C, POSIX and malformed names are left out.
 */
#include "browser/MossGridSpellChecking.h"

#include <gtest/gtest.h>

namespace mossgrid {
namespace {

TEST(MossGridSpellCheckingTest, PutsFrenchFirstThenTheLocaleLanguagesOncePerLanguageAndRegion) {
    using Tags = std::vector<std::string>;
    const struct {
        const char* title;
        Tags localeNames;
        Tags expected;
    } rows[] = {
        {"French locale as GLib lists it", {"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, {"fr_FR"}},
        {"another French variant is kept", {"fr_CA.UTF-8@euro", "fr_CA", "fr", "C"}, {"fr_CA"}},
        {"French is added to other locales", {"de_DE.UTF-8", "de_DE", "de", "C"}, {"fr_FR", "de_DE"}},
        {"the locale's French comes first", {"en_GB", "en", "fr_BE", "fr", "C"}, {"fr_BE", "en_GB"}},
        {"several languages keep their order", {"de_CH", "it_CH", "it", "en", "C"}, {"fr_FR", "de_CH", "it_CH", "en"}},
        {"a bare language after its region is dropped", {"es", "es_ES"}, {"fr_FR", "es", "es_ES"}},
        {"duplicates are listed once", {"nl_NL", "nl_NL.UTF-8", "nl_NL@euro"}, {"fr_FR", "nl_NL"}},
        {"C and POSIX alone give French", {"C", "POSIX"}, {"fr_FR"}},
        {"nothing gives French", {}, {"fr_FR"}},
        {"malformed names are left out",
         {"", "f", "FR_fr", "de_de", "english", "x-klingon", "de_DEU", "../etc", "ast_ES"},
         {"fr_FR", "ast_ES"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(mossGridSpellCheckingLanguages(row.localeNames), row.expected);
    }
}

} // namespace
} // namespace mossgrid
