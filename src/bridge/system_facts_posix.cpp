// The stand-in on systems that are not Windows: host name and DNS domain,
// the XDG documents folder, and a build number from the environment
// (TAVELIN_WINDOWS_BUILD_NUMBER) so that Windows-version rules can be run here.
#include "system_facts.h"

#include <QHostInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace quillon {

namespace {

class PosixSystemFacts final : public SystemFacts
{
public:
    QString documentsDir() override
    {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (dir.isEmpty())
            throw std::runtime_error("the system has no documents folder");
        return dir;
    }

    QString computerName() override
    {
        const QString host = QHostInfo::localHostName();
        if (host.isEmpty())
            throw std::runtime_error("the host name cannot be read");
        const QString domain = QHostInfo::localDomainName();
        if (domain.isEmpty() || host.contains(QLatin1Char('.')))
            return host;
        return host + QLatin1Char('.') + domain;
    }

    int windowsBuildNumber() override
    {
        bool ok = false;
        const int number = qEnvironmentVariableIntValue("TAVELIN_WINDOWS_BUILD_NUMBER", &ok);
        return ok && number > 0 ? number : 0;
    }
};

} // namespace

std::shared_ptr<SystemFacts> SystemFacts::platform()
{
    return std::make_shared<PosixSystemFacts>();
}

} // namespace quillon
