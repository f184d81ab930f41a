// The facts a window tells the core at start-up, as Windows answers them
// under wine, each checked against a second source.
#include "win_test.h"

#include "system_facts_win32.h"

#include <winsock2.h>

#include <cwctype>
#include <stdexcept>
#include <string>

namespace {

std::string narrow(const std::wstring &text)
{
    // Lossy on purpose of printing: each unit of 128 or above becomes a single '?', so the length
    // is kept.
    std::string out;
    for (wchar_t c : text)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

std::wstring lowered(std::wstring text)
{
    for (auto &c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

std::wstring environment(const wchar_t *name)
{
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    // The call returns 0 for a missing variable and the needed size when the buffer is too small,
    // so both read as an empty string.
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// An exception becomes a recorded failure and a value-initialised result, so the checks after the
// call still run and the later cases are not lost.
template<typename F>
auto answer(F &&f) -> decltype(f())
{
    try {
        return f();
    } catch (const std::exception &error) {
        tavelin::wintest::fail(__FILE__, __LINE__, error.what());
    }
    return {};
}

} // namespace

WIN_TEST(computerNameIsTheHostsDnsName)
{
    const std::wstring name = answer([] { return quillon::win32::dnsComputerName(); });
    CHECK(!name.empty());
    // gethostname works only between WSAStartup and WSACleanup.
    WSADATA data;
    CHECK_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    char host[256] = {};
    CHECK_EQ(gethostname(host, sizeof host), 0);
    WSACleanup();
    std::wstring hostName;
    // Stops at the first dot: "pc.example.org" gives "pc".
    for (const char *c = host; *c && *c != '.'; ++c)
        hostName.push_back(wchar_t(*c));
    // The fully qualified name begins with the host's own name.
    const std::wstring firstLabel = name.substr(0, name.find(L'.'));
    CHECK_EQ(narrow(lowered(firstLabel)), narrow(lowered(hostName)));
}

WIN_TEST(buildNumberIsTheSystemsOwn)
{
    const unsigned long build = answer([] { return quillon::win32::windowsBuildNumber(); });
    wchar_t text[32] = {};
    // The size goes in and comes out in bytes, not characters.
    DWORD size = sizeof text;
    const LONG read = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuildNumber",
                                   RRF_RT_REG_SZ, nullptr, text, &size);
    CHECK_EQ(read, LONG(ERROR_SUCCESS));
    CHECK(build > 0);
    CHECK_EQ(build, std::wcstoul(text, nullptr, 10));
}

WIN_TEST(documentsFolderIsTheUsersOwn)
{
    const std::wstring folder = answer([] { return quillon::win32::documentsFolder(); });
    CHECK_EQ(narrow(lowered(folder)), narrow(lowered(environment(L"USERPROFILE") + L"\\Documents")));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so the directory bit alone would also pass for
    // a missing folder.
    CHECK(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
}

WIN_TEST_MAIN()
