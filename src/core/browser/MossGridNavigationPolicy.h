#pragma once

#include "support/MossGridError.h"
#include "support/MossGridUrl.h"

#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// The rules that keep the browser on the service and out of its test space. Pure functions,
// callable from any thread.
namespace MossGridNavigationPolicy {

inline constexpr std::string_view loginPath = "/login.html";
inline constexpr std::string_view blankPage = "about:blank";
inline constexpr std::string_view testSpaceSegment = "test";
inline constexpr int httpsDefaultPort = 443;
inline constexpr int percentDecodingPasses = 4;

// The service host fixed at build time.
const std::string& serviceHost();

// "https://<service host>/", built once on first use.
const MossGridUrl& homeURL();

// The service host itself or any subdomain, whatever the letter case or surrounding dots.
bool isMossGridHost(std::string_view host);

// Whether the address lies in the service's test space, which the application never shows.
bool blocksTestSpace(const MossGridUrl& url);

// Whether a blocked navigation that started from this address should send the browser home.
bool shouldReturnHome(const std::optional<MossGridUrl>& from, bool isMainFrame);

// Whether a load error is only the trace of a blocked test-space address.
bool isBlockedTestCancellation(const MossGridError& error);

} // namespace MossGridNavigationPolicy
} // namespace mossgrid
