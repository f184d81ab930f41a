// Facts about this computer that a window tells the core at start-up. The
// Win32 build asks the system; elsewhere a stand-in answers from the
// environment so that everything runs and is tested on Linux.
#pragma once

#include <QString>

#include <memory>

namespace quillon {

class SystemFacts
{
public:
    virtual ~SystemFacts() = default;

    // Each throws std::runtime_error when the system cannot answer.
    // The user's documents folder.
    virtual QString documentsDir() = 0;
    // The computer's fully qualified DNS name.
    virtual QString computerName() = 0;
    // The Windows build number; 0 on a system that is not Windows.
    virtual int windowsBuildNumber() = 0;

    // The implementation of the system we run on.
    static std::shared_ptr<SystemFacts> platform();
};

} // namespace quillon
