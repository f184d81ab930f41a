// The bar's own controls beside the Display and Keyboard menus: the Control
// actions menu, the chat menu, the voice-call control, the recording
// button and the close button. Each is built for one session and decides
// by itself what it shows (a control may show nothing).
#pragma once

#include "remote/toolbar/toolbar_entries.h"

#include <QPointF>

#include <functional>
#include <optional>

namespace quillon::remote {

class IconSubmenuButton;

// Red accent and red of the buttons that end something.
inline constexpr QRgb kToolbarRedAccentRgb = 0xFFFF5252;
inline constexpr QRgb kToolbarRedRgb = 0xFFF44336;

// The menu's entries are built afresh at every opening (which also
// registers their shortcuts); a bound shortcut shows after the label.
IconSubmenuButton *buildControlMenuControl(const ToolbarEntryContext &context, const QString &id,
                                           const std::shared_ptr<session::FFI> &ffi);

// Opens or closes the floating chat at a start position (none: its own).
using ToggleChatOverlay = std::function<void(std::optional<QPointF> startPosition)>;
// "Text chat" and "Voice call". Without toggleChat the chat model toggles its window.
IconSubmenuButton *buildChatMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                                        ToggleChatOverlay toggleChat = {});

// Follows the session's voice-call status: the red "Waiting" button, the
// "Voice call" menu while connected, nothing otherwise.
QWidget *buildVoiceCallMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks);

// Follows the session's recording and permissions.
QWidget *buildRecordMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks);

// Asks for the end-of-connection note, then closes the peer's tab unless
// it was cancelled. Without closeTab, the window's tab controller does.
QWidget *buildCloseMenuControl(const QString &id, const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                               std::function<void(const QString &id)> closeTab = {});

} // namespace quillon::remote
