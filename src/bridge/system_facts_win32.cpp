// The Windows implementation: the computer's DNS name, the documents known
// folder and the build number from the kernel's own version record (the
// compatibility shims of GetVersionEx would lie about it).
#include "system_facts.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon {

namespace {

std::runtime_error lastError(const char *what)
{
    return std::runtime_error(std::string(what) + " failed, error " + std::to_string(GetLastError()));
}

class Win32SystemFacts final : public SystemFacts
{
public:
    QString documentsDir() override
    {
        PWSTR path = nullptr;
        const HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path);
        if (FAILED(result)) {
            CoTaskMemFree(path);
            throw std::runtime_error("SHGetKnownFolderPath failed, result " + std::to_string(static_cast<long>(result)));
        }
        const QString dir = QString::fromWCharArray(path);
        CoTaskMemFree(path);
        return dir;
    }

    QString computerName() override
    {
        DWORD size = 0;
        GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size);
        if (size == 0)
            throw lastError("GetComputerNameExW");
        std::vector<wchar_t> buffer(size);
        if (!GetComputerNameExW(ComputerNameDnsFullyQualified, buffer.data(), &size))
            throw lastError("GetComputerNameExW");
        return QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(size));
    }

    int windowsBuildNumber() override
    {
        using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOEXW *);
        HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
        if (!ntdll)
            throw lastError("LoadLibraryW(ntdll.dll)");
        auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
        if (!rtlGetVersion) {
            FreeLibrary(ntdll);
            throw lastError("GetProcAddress(RtlGetVersion)");
        }
        // The record's size field tells the function which layout we hold.
        static_assert(sizeof(OSVERSIONINFOEXW) == 284);
        OSVERSIONINFOEXW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        const LONG status = rtlGetVersion(&info);
        FreeLibrary(ntdll);
        if (status != 0)
            throw std::runtime_error("RtlGetVersion failed, status " + std::to_string(status));
        return static_cast<int>(info.dwBuildNumber);
    }
};

} // namespace

std::shared_ptr<SystemFacts> SystemFacts::platform()
{
    return std::make_shared<Win32SystemFacts>();
}

} // namespace quillon
