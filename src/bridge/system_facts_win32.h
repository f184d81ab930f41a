// The Windows system calls behind SystemFacts, without Qt, so that the
// Windows build of the runner's tests compiles and checks them under wine.
#pragma once

#include <string>

namespace quillon::win32 {

// Each throws std::runtime_error with the failing call and its error.
// The user's Documents known folder.
std::wstring documentsFolder();
// The computer's fully qualified DNS name.
std::wstring dnsComputerName();
// The build number from the kernel's own version record (the compatibility
// shims of GetVersionEx would lie about it).
unsigned long windowsBuildNumber();

} // namespace quillon::win32
