/*
 * Creates, starts and removes the Windows service for command lines that ask for it.
 * serviceControl picks the action from the arguments, and the helpers carry it out through the
 * ServiceManager interface, so they don't touch the system's service functions themselves.
 * Win32ServiceManager implements it with one manager handle and one service handle, which makes
 * the order fixed: open the manager, open or create the service, act, close. Results are Windows
 * error codes throughout, with ERROR_SUCCESS also covering a goal that was already met.
 */
#include "service_control.h"

#include "startup_logic.h"

#include <shellapi.h>

#include <cstdio>

namespace tavelin::win32 {

namespace {

// Together these allow about 300 polls before a stop counts as timed out.
constexpr DWORD kStopWaitMs = 30000;
constexpr DWORD kStopPollMs = 100;

std::string utf8(const std::wstring &text)
{
    return runner::argumentToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(text.data()), text.size()));
}

// text is used as the format, so it must hold exactly one %lu and no other conversion. Lines over
// 255 characters are cut.
std::string withCode(const char *text, DWORD code)
{
    char line[256];
    std::snprintf(line, sizeof(line), text, static_cast<unsigned long>(code));
    return line;
}

bool isAbsolutePath(const std::wstring &path)
{
    // The slash after the colon is required: C:\a.exe passes, while C:a.exe depends on the drive's
    // current folder and fails.
    const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
}

bool isExistingFile(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool sameText(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// Creates the service, or takes an existing one with the same command line, and starts it.
// Rollback concerns only a service made by this very call; one that existed before is left in
// place when its start fails. A path containing a quote is refused because serviceBinaryPath wraps
// the path in quotes.
DWORD createAndStart(const std::wstring &name, const std::wstring &executable, bool rollback, ServiceManager &scm,
                     const ErrorLine &errorLine)
{
    // The service runs as LocalSystem: only an existing program named by an
    // absolute path may become one.
    if (executable.empty() || executable.find(L'"') != std::wstring::npos || !isAbsolutePath(executable)
        || !isExistingFile(executable)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::wstring binaryPath = serviceBinaryPath(executable);
    const std::wstring displayName = name + L" Service";

    DWORD result = scm.openManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (result != ERROR_SUCCESS)
        return result;
    bool created = true;
    // The DELETE right is asked for now because a rollback needs it on this same handle.
    result = scm.createService(name, displayName, binaryPath, DELETE | SERVICE_START);
    if (result == ERROR_SERVICE_EXISTS) {
        created = false;
        // The right to read the configuration is needed for the comparison below, and no DELETE is
        // requested since an existing service isn't rolled back.
        result = scm.openService(name, SERVICE_START | SERVICE_QUERY_CONFIG);
        if (result == ERROR_SUCCESS) {
            // Never start a service of that name that runs another program.
            std::wstring existing;
            const DWORD query = scm.binaryPath(existing);
            if (query != ERROR_SUCCESS) {
                result = query;
            } else if (!sameText(existing, binaryPath)) {
                errorLine("Service " + utf8(name) + " exists and runs another program: " + utf8(existing));
                // Putting the error back keeps the start below from running.
                result = ERROR_SERVICE_EXISTS;
            }
        }
    }
    if (result == ERROR_SUCCESS) {
        const DWORD start = scm.startService();
        if (start != ERROR_SUCCESS && start != ERROR_SERVICE_ALREADY_RUNNING && rollback && created) {
            const DWORD removal = scm.deleteService();
            if (removal != ERROR_SUCCESS)
                errorLine(withCode("Failed to roll back newly created service: Windows error %lu", removal));
        }
        // A failed start stays the result even when the rollback worked or reported its own error.
        result = start == ERROR_SERVICE_ALREADY_RUNNING ? ERROR_SUCCESS : start;
    }
    // Failures after the manager was opened also come through here, possibly without a service
    // handle; closeService accepts that.
    scm.closeService();
    scm.closeManager();
    return result;
}

// Expects an open service handle with the rights to query and stop. Returns success once the
// service is stopped, including when it was stopped already.
DWORD stopAndWait(ServiceManager &scm)
{
    DWORD state = 0;
    DWORD error = scm.queryState(state);
    if (error != ERROR_SUCCESS)
        return error;
    if (state == SERVICE_STOPPED)
        return ERROR_SUCCESS;
    // A service that is already stopping gets no second request, only the wait.
    if (state != SERVICE_STOP_PENDING) {
        error = scm.stopService();
        // The service may have ended between the query and the request, which is the state wanted.
        if (error == ERROR_SERVICE_NOT_ACTIVE)
            return ERROR_SUCCESS;
        if (error != ERROR_SUCCESS)
            return error;
    }
    const ULONGLONG start = scm.tickCount();
    for (;;) {
        // The limit is tested before each sleep, so the wait can run slightly over: at 29950 ms it
        // sleeps and queries once more, then times out at about 30050 ms.
        if (scm.tickCount() - start >= kStopWaitMs)
            return ERROR_TIMEOUT;
        scm.sleep(kStopPollMs);
        error = scm.queryState(state);
        if (error != ERROR_SUCCESS)
            return error;
        if (state == SERVICE_STOPPED)
            return ERROR_SUCCESS;
    }
}

DWORD remove(const std::wstring &name, ServiceManager &scm, const ErrorLine &errorLine)
{
    DWORD result = scm.openManager(SC_MANAGER_CONNECT);
    if (result != ERROR_SUCCESS)
        return result;
    result = scm.openService(name, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (result != ERROR_SUCCESS) {
        scm.closeManager();
        // A service that doesn't exist needs no removal, so this counts as success.
        return result == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SUCCESS : result;
    }
    // A failed stop is reported but doesn't prevent the deletion. Windows then marks the service
    // and drops it once it has stopped and its handles are closed.
    const DWORD stop = stopAndWait(scm);
    if (stop != ERROR_SUCCESS)
        errorLine(withCode("Service did not stop cleanly: Windows error %lu", stop));
    result = scm.deleteService();
    if (result == ERROR_SERVICE_MARKED_FOR_DELETE)
        result = ERROR_SUCCESS;
    scm.closeService();
    scm.closeManager();
    return result;
}

} // namespace

// The quotes keep a path with spaces in one piece: C:\My Apps\t.exe becomes "C:\My Apps\t.exe"
// --service. createAndStart compares this whole text with an existing service's, so a change of
// format makes services registered earlier look foreign.
std::wstring serviceBinaryPath(const std::wstring &executable)
{
    return L"\"" + executable + L"\" --service";
}

// Index 2 holds the action, 3 the service name and 4 the executable for the create actions. The
// size is tested first so that args[3] exists. An unknown action or a wrong count falls through
// with ERROR_BAD_ARGUMENTS.
DWORD serviceControl(const std::vector<std::wstring> &args, ServiceManager &manager, const ErrorLine &errorLine)
{
    DWORD result = ERROR_BAD_ARGUMENTS;
    if (args.size() < 4) {
        result = ERROR_BAD_ARGUMENTS;
    } else if (args[3].empty()) {
        result = ERROR_INVALID_PARAMETER;
    } else if ((args[2] == L"create-service-with-rollback" || args[2] == L"create-service") && args.size() == 5) {
        result = createAndStart(args[3], args[4], args[2] == L"create-service-with-rollback", manager, errorLine);
    } else if (args[2] == L"remove" && args.size() == 4) {
        result = remove(args[3], manager, errorLine);
    }
    if (result != ERROR_SUCCESS)
        errorLine(withCode("Quillon service control failed with Windows error %lu", result));
    return result;
}

unsigned long runServiceControl()
{
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return GetLastError();
    // The strings are copied before the block is freed. The program path stays at index 0, which
    // the positions in serviceControl rely on.
    const std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    Win32ServiceManager manager;
    return serviceControl(args, manager, [](const std::string &line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    });
}

// Closes whatever an early return left open; handles already closed are null and skipped.
Win32ServiceManager::~Win32ServiceManager()
{
    closeService();
    closeManager();
}

DWORD Win32ServiceManager::openManager(DWORD access)
{
    m_manager = OpenSCManagerW(nullptr, nullptr, access);
    return m_manager ? ERROR_SUCCESS : GetLastError();
}

DWORD Win32ServiceManager::createService(const std::wstring &name, const std::wstring &displayName,
                                         const std::wstring &binaryPath, DWORD access)
{
    // The null account name makes the service run as LocalSystem, and auto start brings it up with
    // the system.
    m_service = CreateServiceW(m_manager, name.c_str(), displayName.c_str(), access, SERVICE_WIN32_OWN_PROCESS,
                               SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    return m_service ? ERROR_SUCCESS : GetLastError();
}

DWORD Win32ServiceManager::openService(const std::wstring &name, DWORD access)
{
    m_service = OpenServiceW(m_manager, name.c_str(), access);
    return m_service ? ERROR_SUCCESS : GetLastError();
}

DWORD Win32ServiceManager::binaryPath(std::wstring &path)
{
    DWORD needed = 0;
    // This call has no buffer and is expected to fail; it only reports the size. If needed stays
    // 0, it failed for another reason.
    QueryServiceConfigW(m_service, nullptr, 0, &needed);
    if (needed == 0)
        return GetLastError();
    std::vector<BYTE> buffer(needed);
    auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data());
    if (!QueryServiceConfigW(m_service, config, needed, &needed))
        return GetLastError();
    // lpBinaryPathName points into buffer, so the text is copied out before the buffer goes away.
    path = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    return ERROR_SUCCESS;
}

DWORD Win32ServiceManager::startService()
{
    return StartServiceW(m_service, 0, nullptr) ? ERROR_SUCCESS : GetLastError();
}

DWORD Win32ServiceManager::queryState(DWORD &state)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(m_service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&status), sizeof(status),
                              &needed)) {
        return GetLastError();
    }
    state = status.dwCurrentState;
    return ERROR_SUCCESS;
}

DWORD Win32ServiceManager::stopService()
{
    SERVICE_STATUS status = {};
    // Success means that the request was accepted, not that the service has stopped; stopAndWait
    // polls for that.
    return ControlService(m_service, SERVICE_CONTROL_STOP, &status) ? ERROR_SUCCESS : GetLastError();
}

DWORD Win32ServiceManager::deleteService()
{
    return DeleteService(m_service) ? ERROR_SUCCESS : GetLastError();
}

void Win32ServiceManager::closeService()
{
    if (m_service)
        CloseServiceHandle(m_service);
    // Cleared so that the destructor, which closes again, doesn't close the same handle twice.
    m_service = nullptr;
}

void Win32ServiceManager::closeManager()
{
    if (m_manager)
        CloseServiceHandle(m_manager);
    m_manager = nullptr;
}

} // namespace tavelin::win32
