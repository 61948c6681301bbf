#pragma once

#include <set>
#include <string>

namespace mossgrid {

// The update versions the user put off during this session. Nothing here is saved.
class MossGridUpdateReminders {
public:
    void postpone(const std::string& version, bool downloaded);
    void resumeManually();
    bool shouldSearch(bool userInitiated) const;
    bool shouldOffer(const std::string& version, bool userInitiated) const;

    const std::set<std::string>& postponedVersions() const { return postponedVersions_; }
    bool postponedDownloadedUpdate() const { return postponedDownloadedUpdate_; }

private:
    std::set<std::string> postponedVersions_;
    bool postponedDownloadedUpdate_ = false;
};

} // namespace mossgrid
