// The window plug-in for the screen orientations a page prefers. A phone or
// tablet turns its screen to one of them; a desktop window has no
// orientation, so QtScreenOrientation takes the wish and does nothing.
// FakeScreenOrientation (fake_window_plugins.h) records it for tests.
#pragma once

#include <QList>

#include <memory>

namespace quillon::engine {

class Engine;

enum class DeviceOrientation { portraitUp, landscapeLeft, portraitDown, landscapeRight };

class ScreenOrientation
{
public:
    virtual ~ScreenOrientation() = default;
    // An empty list: no preference, the screen follows the device.
    virtual void setPreferredOrientations(const QList<DeviceOrientation> &orientations) = 0;

    // The window's plug-in: the one filed in its registry, else the Qt one, filed there on first use.
    static std::shared_ptr<ScreenOrientation> of(Engine &engine);
};

class QtScreenOrientation : public ScreenOrientation
{
public:
    void setPreferredOrientations(const QList<DeviceOrientation> &) override {}
};

} // namespace quillon::engine
