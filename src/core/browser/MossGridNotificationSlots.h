#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// Where the next web notification goes on the desktop. A page can post as many as it likes;
// the desktop shows a few at most: a notification with the tag of one still shown replaces it
// in place, and beyond the limit the oldest one is withdrawn to make room.
class MossGridNotificationSlots {
public:
    static constexpr std::size_t defaultLimit = 3;

    explicit MossGridNotificationSlots(std::size_t limit = defaultLimit) : limit_(limit) {}

    struct Placement {
        // The desktop notification's identifier: the same one for a tag still shown.
        std::string id;
        // The notification to withdraw first, if the limit was reached.
        std::optional<std::string> withdrawn;
    };
    Placement place(std::string_view tag);

    // The notification is gone from the desktop (closed, clicked or withdrawn).
    void remove(std::string_view id);

    // Identifiers shown, oldest first.
    const std::deque<std::string>& shown() const { return shown_; }

private:
    std::size_t limit_;
    unsigned long long next_ = 0;
    std::deque<std::string> shown_;
    std::map<std::string, std::string, std::less<>> idsByTag_;
};

} // namespace mossgrid
