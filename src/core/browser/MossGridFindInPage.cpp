#include "browser/MossGridFindInPage.h"

#include <algorithm>

namespace mossgrid {

void MossGridFindMatches::clear() { *this = MossGridFindMatches(); }

void MossGridFindMatches::requested(Request request) {
    if (request == Request::search) {
        // A new text: what was known about the last one no longer holds.
        current_.reset();
        count_.reset();
        failed_ = false;
    }
    pending_.push_back(request);
}

void MossGridFindMatches::found() {
    // A reply nobody waits for (the engine repeating itself) changes nothing.
    if (pending_.empty()) return;
    const Request request = pending_.front();
    pending_.pop_front();
    failed_ = false;
    const unsigned known = count_ && *count_ != moreThanCounted ? *count_ : 0;
    if (request == Request::search || !current_) {
        current_ = 1;
    } else if (request == Request::next) {
        current_ = known && *current_ >= known ? 1 : *current_ + 1;
    } else {
        current_ = *current_ > 1 ? *current_ - 1 : (known ? known : 1);
    }
}

void MossGridFindMatches::notFound() {
    if (pending_.empty()) return;
    pending_.pop_front();
    failed_ = true;
    current_.reset();
}

void MossGridFindMatches::counted(unsigned count) {
    if (pendingCounts_ == 0) return;
    // Only the answer to the latest count describes the text searched now.
    if (--pendingCounts_ > 0) return;
    count_ = count;
    if (count == 0) {
        failed_ = true;
        current_.reset();
    }
}

std::string MossGridFindMatches::label() const {
    if (failed_) return "Aucun résultat";
    if (!current_ || !count_) return {};
    if (*count_ == moreThanCounted) return std::to_string(*current_) + " sur plus de " + std::to_string(maximumCounted);
    // The page may have changed since it was counted: never a place beyond the count.
    return std::to_string(std::min(*current_, *count_)) + " sur " + std::to_string(*count_);
}

} // namespace mossgrid
