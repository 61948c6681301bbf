/*
 * Looks up an error's user-info entry by key, giving null when the key is absent.
 */
#include "support/MossGridError.h"

namespace mossgrid {

const MossGridErrorInfoValue* MossGridError::info(std::string_view key) const {
    const auto found = userInfo.find(key);
    return found == userInfo.end() ? nullptr : &found->second;
}

} // namespace mossgrid
