// The session's floating chat window over its page, for hosts that mount it
// by this name; the window itself is DraggableChatWindow.
#pragma once

#include "remote/draggable_chat_window.h"

namespace quillon::remote {

class ChatOverlay : public SessionPanels
{
    Q_OBJECT

public:
    ChatOverlay(engine::Engine &engine, std::shared_ptr<cm::ChatModel> model, QWidget *parent);
};

} // namespace quillon::remote
