#include "session/texture_model.h"

#include "session/ffi.h"
#include "session/ffi_model.h"

namespace quillon::session {

void TextureModel::Control::setTextureType(bool gpu)
{
    isGpuTexture = gpu;
    textureId.set(gpu ? gpuTextureId : rgbaTextureId);
}

void TextureModel::Control::setRgbaTextureId(int id)
{
    rgbaTextureId = id;
    textureId.set(isGpuTexture ? gpuTextureId : id);
}

void TextureModel::Control::setGpuTextureId(int id)
{
    gpuTextureId = id;
    textureId.set(isGpuTexture ? id : rgbaTextureId);
}

TextureModel::TextureModel(std::weak_ptr<FFI> parent) : m_parent(std::move(parent)) {}

void TextureModel::updateCurrentDisplay(int display)
{
    m_currentDisplay = display;
    int count = 1;
    if (display == -1) {
        auto session = m_parent.lock();
        count = session ? static_cast<int>(session->ffiModel->pi.displays.size()) : 0;
    }
    const int first = display == -1 ? 0 : display;
    for (int i = first; i < first + count; ++i)
        ensureControl(i);
    for (auto it = m_controls.begin(); it != m_controls.end();) {
        if (it->first < first || it->first >= first + count)
            it = m_controls.erase(it);
        else
            ++it;
    }
}

void TextureModel::setTextureType(int display, bool gpu)
{
    ensureControl(display).setTextureType(gpu);
}

TextureModel::Control &TextureModel::ensureControl(int display)
{
    auto &control = m_controls[display];
    if (!control)
        control = std::make_unique<Control>();
    return *control;
}

const TextureModel::Control *TextureModel::control(int display) const
{
    auto it = m_controls.find(display);
    return it == m_controls.end() ? nullptr : it->second.get();
}

} // namespace quillon::session
