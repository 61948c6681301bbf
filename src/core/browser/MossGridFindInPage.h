#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace mossgrid {

// What the find bar tells about the matches of its text: "2 sur 3", "Aucun résultat". The
// engine reports a shown match without saying which one it is, so the bar keeps the place
// itself: a new search shows the first match from the top of the page, and each step moves one
// place, wrapping around. Replies come in the order of the requests.
class MossGridFindMatches {
public:
    static constexpr unsigned maximumCounted = 1000;
    // What the engine counts when there are more matches than it was asked to count.
    static constexpr unsigned moreThanCounted = static_cast<unsigned>(-1);

    enum class Request { search, next, previous };

    // The text was cleared: nothing is searched and the bar says nothing.
    void clear();
    // A request sent to the engine, whose reply (found or not) comes later.
    void requested(Request request);
    void countRequested() { ++pendingCounts_; }

    // The engine's replies.
    void found();
    void notFound();
    void counted(unsigned count);

    // The place of the match shown, from 1; absent while none is known.
    std::optional<unsigned> current() const { return current_; }
    std::optional<unsigned> count() const { return count_; }
    bool failed() const { return failed_; }
    std::string label() const;

private:
    std::deque<Request> pending_;
    std::size_t pendingCounts_ = 0;
    std::optional<unsigned> current_;
    std::optional<unsigned> count_;
    bool failed_ = false;
};

} // namespace mossgrid
