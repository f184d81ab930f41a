// The per-display textures of a session: which display is shown and, per
// display, which kind of texture the core fills.
#pragma once

#include "engine/object_registry.h"

#include <map>
#include <memory>

namespace quillon::session {

class FFI;

class TextureModel
{
public:
    // What the view shows for one display.
    struct Control
    {
        engine::Observable<int> textureId{-1};
        int rgbaTextureId = -1;
        int gpuTextureId = -1;
        bool isGpuTexture = false;

        void setTextureType(bool gpu);
        void setRgbaTextureId(int id);
        void setGpuTextureId(int id);
    };

    explicit TextureModel(std::weak_ptr<FFI> parent);

    // The display to show; -1: all displays.
    void updateCurrentDisplay(int display);
    int currentDisplay() const { return m_currentDisplay; }
    // Which texture the core fills for a display.
    void setTextureType(int display, bool gpu);
    Control &ensureControl(int display);
    const Control *control(int display) const;

private:
    std::weak_ptr<FFI> m_parent;
    int m_currentDisplay = 0;
    std::map<int, std::unique_ptr<Control>> m_controls;
};

} // namespace quillon::session
