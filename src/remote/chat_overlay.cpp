/*
 * Forwards to SessionPanels, giving it the same parent widget for both widget arguments.
 */
#include "remote/chat_overlay.h"

namespace quillon::remote {

ChatOverlay::ChatOverlay(engine::Engine &engine, std::shared_ptr<cm::ChatModel> model, QWidget *parent)
    : SessionPanels(engine, std::move(model), parent, parent)
{
}

} // namespace quillon::remote
