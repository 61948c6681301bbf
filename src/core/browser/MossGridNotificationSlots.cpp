#include "browser/MossGridNotificationSlots.h"

#include <algorithm>

namespace mossgrid {

MossGridNotificationSlots::Placement MossGridNotificationSlots::place(std::string_view tag) {
    if (!tag.empty())
        if (const auto found = idsByTag_.find(tag); found != idsByTag_.end()) {
            // Replaced in place: it becomes the newest without taking another slot.
            const std::string id = found->second;
            std::erase(shown_, id);
            shown_.push_back(id);
            return {id, std::nullopt};
        }
    Placement placement{"mossgrid-notification-" + std::to_string(++next_), std::nullopt};
    if (limit_ > 0 && shown_.size() >= limit_) {
        placement.withdrawn = shown_.front();
        // By copy: removing it frees the deque's own string.
        remove(*placement.withdrawn);
    }
    shown_.push_back(placement.id);
    if (!tag.empty()) idsByTag_.emplace(std::string(tag), placement.id);
    return placement;
}

void MossGridNotificationSlots::remove(std::string_view id) {
    std::erase_if(shown_, [&](const std::string& shown) { return shown == id; });
    std::erase_if(idsByTag_, [&](const auto& entry) { return entry.second == id; });
}

} // namespace mossgrid
