#pragma once

#include "support/MossGridError.h"

#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// A window's remembered size, stored per autosave name.
struct MossGridWindowFrame {
    int width = 0;
    int height = 0;
    bool maximized = false;

    bool operator==(const MossGridWindowFrame&) const = default;
};

// Window frames kept in one key file, a group per autosave name, so that a window reopens at
// the size the user left it.
class MossGridWindowFrames {
public:
    explicit MossGridWindowFrames(std::string path) : path_(std::move(path)) {}

    // "$XDG_STATE_HOME/mossgrid/windows.ini".
    static MossGridWindowFrames standard();

    // Absent when nothing usable was saved under the name.
    std::optional<MossGridWindowFrame> load(std::string_view autosaveName) const;
    // Keeps the frames saved under other names.
    MossGridStatus save(std::string_view autosaveName, const MossGridWindowFrame& frame) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace mossgrid
