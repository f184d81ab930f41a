// A window call the platform refused (full screen on some window systems).
#pragma once

#include <QString>

#include <stdexcept>

namespace quillon::engine {

class WindowPlatformError : public std::runtime_error
{
public:
    explicit WindowPlatformError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

} // namespace quillon::engine
