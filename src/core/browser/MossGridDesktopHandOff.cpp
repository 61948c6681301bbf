/*
 * Decides which addresses may be passed to desktop applications, and how fast. mountedSchemes()
 * merges the fixed list with the schemes GIO supports, once. schemeKind() sorts a scheme into
 * direct, never or confirm-first. mainFrameDestination() first keeps back addresses that the main
 * view shows or that the test space blocks. MossGridHandOffLimiter paces one window's hand-offs by
 * time alone.
 */
#include "browser/MossGridDesktopHandOff.h"

#include "browser/MossGridNavigationDecisions.h"
#include "browser/MossGridNavigationPolicy.h"

#include "support/MossGridAsciiText.h"

#include <gio/gio.h>

#include <algorithm>

namespace mossgrid {
namespace MossGridDesktopHandOff {
namespace {

bool isOneOf(const std::string& scheme, std::initializer_list<std::string_view> schemes) {
    // An exact comparison; callers lowercase the scheme first.
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

std::vector<std::string> readMountedSchemes() {
    // The fixed list comes first; GIO's schemes are lowercased and appended only when not already
    // present.
    std::vector<std::string> schemes(fixedMountedSchemes.begin(), fixedMountedSchemes.end());
    // The default virtual file system is shared by the process and never freed.
    if (GVfs* vfs = g_vfs_get_default()) {
        const gchar* const* supported = g_vfs_get_supported_uri_schemes(vfs);
        for (; supported && *supported; ++supported) {
            std::string scheme = asciiLowercased(*supported);
            if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
                schemes.push_back(std::move(scheme));
        }
    }
    return schemes;
}

} // namespace

const std::vector<std::string>& mountedSchemes() {
    // A function-local static, computed on the first call; schemes that GIO adds later are not
    // seen.
    static const std::vector<std::string> schemes = readMountedSchemes();
    return schemes;
}

MossGridDesktopHandOffKind schemeKind(const MossGridUrl& url, const std::vector<std::string>& mounted) {
    // Lowercased so that, for example, "HTTPS" and "Smb" match the lists.
    const std::string scheme = asciiLowercased(url.scheme());
    // The virtual file system may list http and https too (it can read web pages); a web
    // address is still the browser's.
    if (isOneOf(scheme, {"http", "https", "mailto", "tel"})) return MossGridDesktopHandOffKind::direct;
    // An address without a scheme is never handed over.
    if (scheme.empty() || isOneOf(scheme, {"javascript", "data", "blob", "about"}) ||
        std::find(mounted.begin(), mounted.end(), scheme) != mounted.end())
        return MossGridDesktopHandOffKind::none;
    return MossGridDesktopHandOffKind::confirmFirst;
}

MossGridDesktopHandOffKind mainFrameDestination(const MossGridUrl& url, const std::vector<std::string>& mounted) {
    // These cases never reach the desktop, whatever their scheme allows.
    if (MossGridNavigationPolicy::blocksTestSpace(url) || MossGridNavigationDecisions::showsInMainView(url))
        return MossGridDesktopHandOffKind::none;
    return schemeKind(url, mounted);
}

} // namespace MossGridDesktopHandOff

MossGridHandOffAdmission MossGridHandOffLimiter::admit(Clock::time_point now) {
    // For example: handed over at 0 s; at 0.4 s the answer is dropAndJournal, at 0.7 s drop, and
    // at 1.0 s handOver again. Drops never move lastHandOff_.
    if (!lastHandOff_ || now - *lastHandOff_ >= interval) {
        lastHandOff_ = now;
        dropJournalled_ = false;
        return MossGridHandOffAdmission::handOver;
    }
    if (dropJournalled_) return MossGridHandOffAdmission::drop;
    dropJournalled_ = true;
    return MossGridHandOffAdmission::dropAndJournal;
}

} // namespace mossgrid
