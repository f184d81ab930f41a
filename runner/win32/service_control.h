// The service-control tool mode: creates, starts and removes the product's
// Windows service for installers and scripts that run the program elevated.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace tavelin::win32 {

// The service control manager, one manager and one service handle at a time.
// Every call answers a Windows error code, 0 for success.
class ServiceManager
{
public:
    virtual ~ServiceManager() = default;
    virtual DWORD openManager(DWORD access) = 0;
    virtual DWORD createService(const std::wstring &name, const std::wstring &displayName, const std::wstring &binaryPath,
                                DWORD access) = 0;
    virtual DWORD openService(const std::wstring &name, DWORD access) = 0;
    virtual DWORD binaryPath(std::wstring &path) = 0;
    virtual DWORD startService() = 0;
    virtual DWORD queryState(DWORD &state) = 0;
    virtual DWORD stopService() = 0;
    virtual DWORD deleteService() = 0;
    virtual void closeService() = 0;
    virtual void closeManager() = 0;
    virtual ULONGLONG tickCount() = 0;
    virtual void sleep(DWORD ms) = 0;
};

// The real one, on the local computer.
class Win32ServiceManager : public ServiceManager
{
public:
    ~Win32ServiceManager() override;
    DWORD openManager(DWORD access) override;
    DWORD createService(const std::wstring &name, const std::wstring &displayName, const std::wstring &binaryPath,
                        DWORD access) override;
    DWORD openService(const std::wstring &name, DWORD access) override;
    DWORD binaryPath(std::wstring &path) override;
    DWORD startService() override;
    DWORD queryState(DWORD &state) override;
    DWORD stopService() override;
    DWORD deleteService() override;
    void closeService() override;
    void closeManager() override;
    ULONGLONG tickCount() override { return GetTickCount64(); }
    void sleep(DWORD ms) override { Sleep(ms); }

private:
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

using ErrorLine = std::function<void(const std::string &line)>;

// The tool on split arguments (argument 0 is the program path); messages go
// to errorLine. The result is a Windows error code.
DWORD serviceControl(const std::vector<std::wstring> &args, ServiceManager &manager, const ErrorLine &errorLine);

// The binary path of the service made for an executable.
std::wstring serviceBinaryPath(const std::wstring &executable);

// Runs the tool on the process's command line, writing to the standard error stream.
unsigned long runServiceControl();

} // namespace tavelin::win32
