// The toolbar's "Display Settings" menu of one session tab: window fitting,
// view style with the custom-scale slider, scroll style, image quality,
// codec, resolution, virtual displays, the cursor and display options and
// privacy mode. A section that waits for the core shows nothing until its
// answer arrives; the open panel is then built again in place.
#pragma once

#include "remote/toolbar/toolbar_buttons.h"
#include "remote/toolbar/toolbar_custom_scale.h"
#include "remote/toolbar/toolbar_entries.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quillon::session {
class FFI;
}

namespace quillon::remote {

class ResolutionsMenuState;

struct DisplayMenuArgs
{
    QString peerId;
    std::shared_ptr<session::FFI> ffi;
    // The window's full-screen setter (StateGlobal::setFullscreen).
    std::function<void(bool)> setFullscreen;
    ToolbarMenuHooks hooks;
    // The session's view, for the window adjustment.
    std::function<QWidget *()> view;
    // The window the adjustment sizes; none: the session window's own plug-ins.
    std::optional<ScreenAdjustorHost> adjustorHost;
};

// What the menu read of the session at its last opening.
struct DisplayMenuSnapshot
{
    bool canAdjustWindow = false;
    QString viewStyle;
    QList<TRadioMenu<QString>> viewStyles;
    bool scrollKnown = false;
    QString scrollStyle;
    std::optional<int> edgeThickness;
    QList<TRadioMenu<QString>> imageQuality;
    QList<TRadioMenu<QString>> codec;
    QList<TToggleMenu> cursor;
    QList<TToggleMenu> displayToggles;
};

class DisplayMenu : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSlotFadeMs = 220;

    DisplayMenu(DisplayMenuArgs args, IconSubmenuButton *button);
    ~DisplayMenu() override;

    IconSubmenuButton *button() const { return m_button; }
    const std::shared_ptr<ScreenAdjustor> &screenAdjustor();
    const DisplayMenuSnapshot &snapshot() const { return m_snapshot; }
    // Reads done since the last opening.
    bool isReady() const { return m_ready; }
    // The last percent the custom-scale slider reported.
    std::optional<int> lastCustomScale() const { return m_lastCustomScale; }

    QList<QWidget *> entries();
    // Reads the session again, then builds the open panel anew.
    void refresh();

Q_SIGNALS:
    void refreshed();

private:
    QCoro::Task<void> read(int generation);
    QList<QWidget *> viewStyleRows();
    QList<QWidget *> scrollStyleRows();
    QList<QWidget *> privacyRows();
    QWidget *submenu(const QString &title, std::function<QList<QWidget *>()> rows);
    bool isCamera() const;

    DisplayMenuArgs m_args;
    IconSubmenuButton *m_button;
    std::shared_ptr<ScreenAdjustor> m_adjustor;
    std::shared_ptr<ResolutionsMenuState> m_resolutions;
    DisplayMenuSnapshot m_snapshot;
    bool m_ready = false;
    bool m_rebuilding = false;
    bool m_customShown = false;
    int m_generation = 0;
    std::optional<int> m_lastCustomScale;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The bar's "Display Settings" control for RemoteToolbarContext::makeControl.
IconSubmenuButton *buildDisplayMenuControl(DisplayMenuArgs args, QWidget *parent = nullptr);
// The menu behind such a control.
DisplayMenu *displayMenuOf(QWidget *control);

} // namespace quillon::remote
