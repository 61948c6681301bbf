#pragma once

#include <functional>
#include <string>

namespace mossgrid {

// The main window as the updates controller uses it: the postponement alert and the
// "Installer la mise à jour" button at the end of the header bar. The toolkit layer implements it.
class MossGridUpdatesWindow {
public:
    virtual ~MossGridUpdatesWindow() = default;

    // Whether the window is still on screen; the other calls do nothing when it is not.
    virtual bool isOpen() const = 0;
    // Adds the button, which runs `activate` when clicked. Called at most once while shown.
    virtual void showResumeNotice(std::function<void()> activate) = 0;
    virtual void removeResumeNotice() = 0;
    // The modal alert "Mise à jour prête, relance différée" with the explanation given;
    // `closed` runs once it is off screen: when the user closes it, or when the window goes
    // away and takes it along.
    virtual void showPostponementAlert(const std::string& explanation, std::function<void()> closed) = 0;
};

} // namespace mossgrid
