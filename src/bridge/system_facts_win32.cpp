/*
 * Asks Windows for the documents folder, the DNS name and the build number in three independent
 * functions, each of which copies its answer into a plain C++ value and reports a failed call as
 * std::runtime_error.
 */
#include "system_facts_win32.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillon::win32 {

namespace {

std::runtime_error lastError(const char *what)
{
    return std::runtime_error(std::string(what) + " failed, error " + std::to_string(GetLastError()));
}

} // namespace

std::wstring documentsFolder()
{
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path);
    if (FAILED(result)) {
        // The shell requires the pointer to be freed even when the call fails; freeing null does
        // nothing.
        CoTaskMemFree(path);
        // Printed as a signed decimal: 0x80004005 appears as -2147467259.
        throw std::runtime_error("SHGetKnownFolderPath failed, result " + std::to_string(static_cast<long>(result)));
    }
    std::wstring folder(path);
    CoTaskMemFree(path);
    return folder;
}

std::wstring dnsComputerName()
{
    DWORD size = 0;
    // Without a buffer this call fails by design and stores the needed length, terminator
    // included, so only a zero size is an error here.
    GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size);
    if (size == 0)
        throw lastError("GetComputerNameExW");
    std::vector<wchar_t> buffer(size);
    if (!GetComputerNameExW(ComputerNameDnsFullyQualified, buffer.data(), &size))
        throw lastError("GetComputerNameExW");
    // On success size no longer counts the terminator: a 10-character name asks for 11 at first
    // and leaves 10 here.
    return std::wstring(buffer.data(), size);
}

unsigned long windowsBuildNumber()
{
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOEXW *);
    HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
    if (!ntdll)
        throw lastError("LoadLibraryW(ntdll.dll)");
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!rtlGetVersion) {
        FreeLibrary(ntdll);
        throw lastError("GetProcAddress(RtlGetVersion)");
    }
    // The record's size field tells the function which layout we hold.
    static_assert(sizeof(OSVERSIONINFOEXW) == 284);
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    const LONG status = rtlGetVersion(&info);
    // info is our own record, so the module can go before the status is checked.
    FreeLibrary(ntdll);
    if (status != 0)
        throw std::runtime_error("RtlGetVersion failed, status " + std::to_string(status));
    return info.dwBuildNumber;
}

} // namespace quillon::win32
