// Starts the Windows services console (mmc.exe with services.msc, both from
// the system folder the system reports), plain Win32 without Qt so that the
// cross-built tests check it under wine.
#pragma once

#include <stdexcept>
#include <string>

namespace quillon::win32 {

class ServicesConsoleError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class ServicesConsole
{
public:
    // The system folder the system reports; never one named by the environment.
    ServicesConsole();
    // Another folder standing for the system folder (the tests' fake console).
    static ServicesConsole withSystemFolder(std::wstring systemFolder);

    std::wstring programPath() const;
    std::wstring documentPath() const;
    // Starts the console detached and returns once its process exists; it
    // does not wait for the console. ServicesConsoleError when it cannot start.
    void start() const;

private:
    explicit ServicesConsole(std::wstring systemFolder, int);
    std::wstring m_systemFolder;
};

} // namespace quillon::win32
