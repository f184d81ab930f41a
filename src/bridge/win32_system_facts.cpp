// SystemFacts on Windows: the system calls of system_facts_win32.cpp in the
// app's own types.
#include "system_facts.h"
#include "system_facts_win32.h"

namespace quillon {

namespace {

class Win32SystemFacts final : public SystemFacts
{
public:
    QString documentsDir() override { return QString::fromStdWString(win32::documentsFolder()); }
    QString computerName() override { return QString::fromStdWString(win32::dnsComputerName()); }
    int windowsBuildNumber() override { return static_cast<int>(win32::windowsBuildNumber()); }
};

} // namespace

std::shared_ptr<SystemFacts> SystemFacts::platform()
{
    return std::make_shared<Win32SystemFacts>();
}

} // namespace quillon
