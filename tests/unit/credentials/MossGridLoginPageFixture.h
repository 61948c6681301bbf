#pragma once

#include "browser/MossGridNavigationPolicy.h"
#include "engine/MossGridFakeWebView.h"

#include <string>

// The service's login page as the credentials tests show it in a fake web view.
namespace mossgrid::testing_support {

inline const std::string host = MossGridNavigationPolicy::serviceHost();
inline const std::string loginPage = "https://" + host + "/login.html";

// The web view shows the address, as once its document is committed.
inline void show(testing::MossGridFakeWebView& webView, const std::string& address) {
    webView.currentURL = MossGridUrl::parse(address);
}

} // namespace mossgrid::testing_support
