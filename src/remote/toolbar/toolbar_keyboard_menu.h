// The toolbar's "Keyboard Settings" menu of a remote-control tab (keyboard
// mode, local keyboard type, input source, view mode, keyboard toggles,
// trackpad speed, the navigation keys of an Android peer) and the chooser
// of the local keyboard layout type offered for Mac OS peers.
#pragma once

#include "remote/toolbar/toolbar_buttons.h"
#include "remote/toolbar/toolbar_entries.h"

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace quillon::engine {
class Engine;
}
namespace quillon::shell {
class OverlayDialogManager;
}
namespace quillon::session {
class FFI;
}

namespace quillon::remote {

// The current input source of the window is the one whose keys the UI sends.
bool isInputSourceUi(engine::Engine &engine);

// The keyboard modes the menu offers, in menu order: with the UI input
// source only the preferred one ("map", else "legacy") when the peer has
// it; a Wayland peer at most "map".
QStringList offeredKeyboardModes(bool inputSourceUi, const QSet<QString> &supported, bool wayland);
// The label of a mode; the translate mode is marked as a beta.
QString keyboardModeLabel(const QString &mode, const ToolbarMenuHooks &hooks);

// The supported input sources as [key, label key] pairs; empty when the
// text is empty or no list (logged), or holds fewer than two.
QList<std::pair<QString, QString>> parseInputSources(const QString &json);

// The window's local keyboard layout type ("ISO", "Not ISO", else unknown).
std::shared_ptr<engine::Observable<QString>> kbLayoutTypeOf(engine::Engine &engine);
// The platform the layout type is asked for: this program's own, named
// "Windows" as the peer's key mapping expects, for a Mac OS peer; else empty.
QString getLocalPlatformForKBLayoutType(const QString &peerPlatform);
// Offers the chooser when the peer needs the type and it is not known.
QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, shell::OverlayDialogManager &dialogManager);
// Offers the chooser for the session's peer, without waiting.
void offerKBLayoutTypeChooser(session::FFI &ffi);
// Offers the chooser when the session shows its first image (the camera
// page calls it once; the remote page offers it among its own first-image
// steps).
void addKBLayoutTypeChooserOnFirstImage(const std::shared_ptr<session::FFI> &ffi);
// The dialog "Select local keyboard type (platform)"; choosing keeps it open.
void showKBLayoutTypeChooser(const QString &localPlatform, shell::OverlayDialogManager &dialogManager);
QString kbLayoutTypeChooserTag();
// Stores the type, reads it back into the window's value and answers
// whether the core kept it.
QCoro::Task<bool> setLocalKbLayoutType(engine::Engine &engine, QString type);

// The two pictures side by side with their radio buttons.
class KBLayoutTypeChooser : public QWidget
{
    Q_OBJECT

public:
    using Setter = std::function<QCoro::Task<bool>(QString type)>;
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 200;
    static constexpr int kDividerWidth = 4;

    KBLayoutTypeChooser(std::shared_ptr<engine::Observable<QString>> type, Setter setter, QWidget *parent = nullptr);
    ~KBLayoutTypeChooser() override;
    // The change step of a chooser: store, then show the type when kept.
    QCoro::Task<void> choose(QString type);
    // The picture frame of a type ("ISO", "Not ISO").
    QWidget *imageOf(const QString &type) const;
    static QColor selectedBorderColor() { return QColor::fromRgba(0x7DCAF702); }

private:
    void refresh();

    std::shared_ptr<engine::Observable<QString>> m_type;
    Setter m_setter;
    int m_listener = -1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};


// The "Keyboard Settings" button; nullptr for a camera session and while
// the session has no keyboard permission. Its panel is built afresh at
// every opening.
QWidget *buildKeyboardMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks);

} // namespace quillon::remote
