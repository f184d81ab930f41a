// The lists behind the toolbar's Display menu and the toggles of its
// Keyboard menu: view style, image quality and codec choices, the cursor,
// display and keyboard options, privacy mode and the virtual displays.
// Every builder reads the session afresh, and those whose entries carry
// shortcut ids register them before they return.
#pragma once

#include "remote/toolbar/toolbar_entries.h"

#include <QCoroTask>
#include <QDateTime>

#include <memory>

namespace quillon::engine {
class Engine;
}
namespace quillon::session {
class FFI;
}

namespace quillon::remote {

QCoro::Task<QList<TRadioMenu<QString>>> toolbarViewStyle(std::shared_ptr<session::FFI> ffi);
QCoro::Task<QList<TRadioMenu<QString>>> toolbarImageQuality(QString id, std::shared_ptr<session::FFI> ffi);
// Empty unless the peer offers a codec besides VP9.
QCoro::Task<QList<TRadioMenu<QString>>> toolbarCodec(std::shared_ptr<session::FFI> ffi);
QCoro::Task<QList<TToggleMenu>> toolbarCursor(QString id, std::shared_ptr<session::FFI> ffi);
QCoro::Task<QList<TToggleMenu>> toolbarDisplayToggle(QString id, std::shared_ptr<session::FFI> ffi);
QList<TToggleMenu> toolbarKeyboardToggles(const std::shared_ptr<session::FFI> &ffi);
// Registers nothing.
QList<TToggleMenu> toolbarPrivacyMode(const QString &privacyText, const std::shared_ptr<session::FFI> &ffi);

// The rows of the "Virtual display" submenu; clickCallBack runs after each action.
QList<QWidget *> getVirtualDisplayMenuChildren(const std::shared_ptr<session::FFI> &ffi, const QString &id,
                                               std::function<void()> clickCallBack, const ToolbarMenuHooks &hooks);

// Whether turning the privacy mode implKey on is allowed on the shown
// display; refusing shows the session's "Please switch to Display 1 first".
bool checkDisplayAllowedForPrivacyMode(session::FFI &ffi, const QString &implKey, bool on);

// When a privacy-mode entry last acted in this window; an hour ago until then.
QDateTime togglePrivacyModeTime(engine::Engine &engine);
void touchTogglePrivacyModeTime(engine::Engine &engine);

// The six list builders of this file for the shortcut registration table.
ToolbarListBuilder displayToolbarListBuilder(ToolbarList list);

} // namespace quillon::remote
