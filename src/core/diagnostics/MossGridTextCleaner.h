#pragma once

#include "diagnostics/MossGridSanitizerPatterns.h"

#include <unicode/unistr.h>

namespace mossgrid {

// The three cleaning steps of journal texts: masking secrets, reducing addresses to their safe
// form, and cleaning free text. Pure functions of their input, callable from any thread. The
// search is a parameter so that the linear search can be checked against ICU's own.
class MossGridTextCleaner {
public:
    // Shortcuts spare common texts the general steps where the outcome is known from their
    // units alone. A cleaner without them follows the steps as written: the reference that the
    // journal's cleaner is checked against.
    enum class Shortcuts { none, taken };

    explicit MossGridTextCleaner(const MossGridPatternSearch& search, Shortcuts shortcuts = Shortcuts::none)
        : search_(search), shortcuts_(shortcuts) {}

    // The cleaner that the journal uses: the linear search, with shortcuts.
    static const MossGridTextCleaner& standard();

    // Masks credential headers, authentication schemes, named secrets, e-mail addresses and
    // signed tokens.
    icu::UnicodeString redactSecrets(const icu::UnicodeString& text) const;
    // The address without user information, fragment, query items other than "action" and "v",
    // and private file names; masked whole when it does not parse or its scheme is not web.
    icu::UnicodeString cleanURL(const icu::UnicodeString& text) const;
    // Drops raw JSON and markup, cleans embedded addresses, masks secrets and removes control
    // characters.
    icu::UnicodeString cleanText(const icu::UnicodeString& text) const;

private:
    // Replaces every match in place, with the first group kept before the replacement if asked;
    // tells whether there was any.
    bool replace(MossGridSanitizerPattern pattern, icu::UnicodeString& text, const icu::UnicodeString& replacement,
                 bool keepsGroup) const;
    void redactSecretsIn(icu::UnicodeString& text) const;
    // The general steps of cleaning an address, given as units, without the shortcut.
    icu::UnicodeString cleaningAddress(const char16_t* units, int32_t length) const;
    icu::UnicodeString cleaningEmbeddedAddresses(const icu::UnicodeString& text) const;

    const MossGridPatternSearch& search_;
    Shortcuts shortcuts_;
};

} // namespace mossgrid
