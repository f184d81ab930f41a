/*
 * Looks the orientation plug-in up under its interface type, so one filed beforehand wins over the
 * default made here.
 */
#include "screen_orientation.h"

#include "engine.h"

namespace quillon::engine {

std::shared_ptr<ScreenOrientation> ScreenOrientation::of(Engine &engine)
{
    if (auto filed = engine.registry().find<ScreenOrientation>())
        return filed;
    return engine.registry().put<ScreenOrientation>(std::make_shared<QtScreenOrientation>());
}

} // namespace quillon::engine
