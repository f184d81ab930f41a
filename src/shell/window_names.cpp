#include "window_names.h"

#include "bridge/platform_ffi.h"
#include "bridge/system_facts.h"

namespace quillon::shell {

QString windowTypeName(WindowType type)
{
    switch (type) {
    case WindowType::Main:
        return QStringLiteral("Main");
    case WindowType::RemoteDesktop:
        return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer:
        return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera:
        return QStringLiteral("ViewCamera");
    case WindowType::PortForward:
        return QStringLiteral("PortForward");
    case WindowType::Terminal:
        return QStringLiteral("Terminal");
    case WindowType::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

WindowType windowTypeFromIndex(int index)
{
    return index >= 0 && index < static_cast<int>(WindowType::Unknown) ? static_cast<WindowType>(index) : WindowType::Unknown;
}

QString getWindowName(QuillonImpl &bind, std::optional<WindowType> windowType)
{
    const QString name = bind.mainGetAppNameSync();
    switch (windowType.value_or(WindowType::Unknown)) {
    case WindowType::FileTransfer:
        return QStringLiteral("File Transfer - ") + name;
    case WindowType::ViewCamera:
        return QStringLiteral("View Camera - ") + name;
    case WindowType::PortForward:
        return QStringLiteral("Port Forward - ") + name;
    case WindowType::RemoteDesktop:
        return QStringLiteral("Remote Desktop - ") + name;
    case WindowType::Main:
    case WindowType::Terminal:
    case WindowType::Unknown:
        break;
    }
    return name;
}

QString getWindowNameWithId(const QString &tabLabel, QuillonImpl &bind, std::optional<WindowType> windowType)
{
    return tabLabel + QStringLiteral(" - ") + getWindowName(bind, windowType);
}

WindowsTarget getWindowsTarget(int buildNumber)
{
    if (buildNumber >= 22000)
        return WindowsTarget::w11;
    if (buildNumber >= 10240)
        return WindowsTarget::w10;
    if (buildNumber >= 9600)
        return WindowsTarget::w8_1;
    if (buildNumber >= 9200)
        return WindowsTarget::w8;
    if (buildNumber >= 7601)
        return WindowsTarget::w7;
    if (buildNumber >= 6002)
        return WindowsTarget::vista;
    return WindowsTarget::xp;
}

int getWindowsTargetBuildNumber()
{
    return SystemFacts::platform()->windowsBuildNumber();
}

bool kUseCompatibleUiMode(int buildNumber)
{
    return getWindowsTarget(buildNumber) == WindowsTarget::w7;
}

bool kUseCompatibleUiMode(engine::Engine &engine)
{
    return kUseCompatibleUiMode(PlatformFFI::instance(engine).windowsBuildNumber());
}

bool isWin10(int buildNumber)
{
    return getWindowsTarget(buildNumber) == WindowsTarget::w10;
}

bool isWin10(engine::Engine &engine)
{
    return isWin10(PlatformFFI::instance(engine).windowsBuildNumber());
}

QString nonBreaking(QString text)
{
    return text.replace(QLatin1Char(' '), QChar(0x00A0));
}

} // namespace quillon::shell
