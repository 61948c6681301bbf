/*
 * Keeps in memory the versions put off this session and whether a downloaded one was among them; a
 * user-initiated check passes both tests, while a background one is held back by either.
 */
#include "updates/MossGridUpdateReminders.h"

namespace mossgrid {

void MossGridUpdateReminders::postpone(const std::string& version, bool downloaded) {
    postponedVersions_.insert(version);
    postponedDownloadedUpdate_ = postponedDownloadedUpdate_ || downloaded;
}

void MossGridUpdateReminders::resumeManually() { postponedDownloadedUpdate_ = false; }

bool MossGridUpdateReminders::shouldSearch(bool userInitiated) const {
    return userInitiated || !postponedDownloadedUpdate_;
}

bool MossGridUpdateReminders::shouldOffer(const std::string& version, bool userInitiated) const {
    return userInitiated || !postponedVersions_.contains(version);
}

} // namespace mossgrid
