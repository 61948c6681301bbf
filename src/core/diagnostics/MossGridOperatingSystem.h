#pragma once

#include <string>
#include <string_view>

namespace mossgrid {

// The operating system as people name it: the distribution's PRETTY_NAME and the kernel
// release, e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0". Read once per process.
std::string mossGridOperatingSystemVersion();

// The same text from the contents of an os-release file and a kernel release.
std::string mossGridOperatingSystemVersion(std::string_view osRelease, std::string_view kernelRelease);

} // namespace mossgrid
