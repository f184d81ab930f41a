/*
 * Builds the content of the toolbar's display settings submenu and hangs it on an icon button. An
 * opening calls entries(), which clears the last snapshot, starts read() and returns the rows that
 * need no snapshot. read() gathers the session's settings one await at a time into a local
 * snapshot, swaps it in and has the button rebuild, so entries() runs again and this time fills in
 * the rest. Actions that change which rows exist call refresh(), which repeats the read without
 * clearing what is on screen. A generation counter drops reads that a newer one has overtaken, and
 * callbacks hold weak pointers because they can outlive the menu or the session.
 */
#include "remote/toolbar/toolbar_display_menu.h"

#include "remote/remote_log.h"
#include "remote/session_shortcut_actions.h"
#include "remote/toolbar/toolbar_display_entries.h"
#include "remote/toolbar/toolbar_resolutions.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "session/canvas_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "shell/shared_states.h"
#include "ui/my_theme.h"
#include "ui/popup_menu.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>

namespace quillon::remote {

namespace {

const QString kCustom = QStringLiteral("custom");

QString errorOf(std::exception_ptr error)
{
    return errorText(error);
}

// Fades a slot's new content in (ease-out).
void fadeIn(QWidget *widget)
{
    // Opacity is set to 0 before the animation starts, so the row is not painted at full strength
    // for a frame first.
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setObjectName(QStringLiteral("slotFade"));
    animation->setDuration(DisplayMenu::kSlotFadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Passing null makes Qt delete the effect, so the widget is painted directly again once the
    // fade is over. With the widget as context object the connection goes away if the row is
    // destroyed mid-fade.
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

// The button becomes the QObject parent and so deletes this menu; m_button therefore stays valid
// for as long as the menu exists.
DisplayMenu::DisplayMenu(DisplayMenuArgs args, IconSubmenuButton *button)
    : QObject(button), m_args(std::move(args)), m_button(button)
{
    // displayMenuOf() looks the menu up by this exact name, so the two strings must change
    // together.
    setObjectName(QStringLiteral("displayMenu"));
}

DisplayMenu::~DisplayMenu()
{
    *m_alive = false;
}

// Every connection type other than the default one counts as a camera here, and loses the
// resolution, virtual display, cursor and privacy rows.
bool DisplayMenu::isCamera() const
{
    return m_args.ffi->connType() != ConnType::defaultConn;
}

// Made on first use and then shared by the adjust-window row, the resolutions state and read(). A
// host given in the arguments wins over the one derived from the engine, the view and the
// fullscreen callback.
const std::shared_ptr<ScreenAdjustor> &DisplayMenu::screenAdjustor()
{
    if (!m_adjustor) {
        ScreenAdjustorHost host = m_args.adjustorHost
                                      ? *m_args.adjustorHost
                                      : ScreenAdjustorHost::forEngine(m_args.ffi->engine(), m_args.view, m_args.setFullscreen);
        m_adjustor = std::make_shared<ScreenAdjustor>(m_args.ffi, std::move(host));
    }
    return m_adjustor;
}

// Raising the generation first makes a read still in flight stale: if read 1 is suspended when
// read 2 starts, read 1 finds 1 != 2 at its end and discards its snapshot.
void DisplayMenu::refresh()
{
    read(++m_generation);
}

// The menu can be destroyed at any co_await, so what the awaits need is copied into locals up
// front and members are not touched again until the alive check at the end.
QCoro::Task<void> DisplayMenu::read(int generation)
{
    // Only the expiry of this pointer is tested. It expires when the menu's own m_alive member is
    // destroyed.
    std::weak_ptr<bool> alive = m_alive;
    std::shared_ptr<session::FFI> ffi = m_args.ffi;
    std::shared_ptr<ScreenAdjustor> adjustor = screenAdjustor();
    const QString id = m_args.peerId;
    const QString sessionId = ffi->sessionId;
    DisplayMenuSnapshot next;
    // Each section on its own: a failed one stays empty, the others show.
    auto section = [](const char *what, std::exception_ptr error) {
        qCWarning(lcRemote).noquote() << QStringLiteral("Display menu: %1: ").arg(QLatin1String(what)) + errorOf(error);
    };
    try {
        next.canAdjustWindow = co_await adjustor->isWindowCanBeAdjusted();
    } catch (...) {
        section("adjust window", std::current_exception());
    }
    try {
        next.viewStyles = co_await toolbarViewStyle(ffi);
        const std::optional<QString> style = co_await ffi->core().sessionGetViewStyle(sessionId);
        next.viewStyle = style.value_or(QString());
    } catch (...) {
        section("view style", std::current_exception());
    }
    try {
        // The style is read again instead of reusing next.viewStyle, so a failure in the view
        // style section does not take the scroll rows down with it.
        const std::optional<QString> style = co_await ffi->core().sessionGetViewStyle(sessionId);
        // A missing style equals neither string, so scrollKnown stays false and scrollStyleRows()
        // returns nothing.
        if (style == QStringLiteral("original") || style == kCustom) {
            const std::optional<QString> scroll = co_await ffi->core().sessionGetScrollStyle(sessionId);
            next.scrollStyle = scroll.value_or(QString());
            const std::optional<int32_t> thickness = co_await ffi->core().sessionGetEdgeScrollEdgeThickness(sessionId);
            if (thickness)
                next.edgeThickness = *thickness;
            // Set last: if either read above throws, the scroll rows stay hidden even though
            // scrollStyle may already be filled.
            next.scrollKnown = true;
        }
    } catch (...) {
        section("scroll style", std::current_exception());
    }
    try {
        next.imageQuality = co_await toolbarImageQuality(id, ffi);
    } catch (...) {
        section("image quality", std::current_exception());
    }
    try {
        next.codec = co_await toolbarCodec(ffi);
    } catch (...) {
        section("codec", std::current_exception());
    }
    if (ffi->connType() == ConnType::defaultConn) {
        try {
            next.cursor = co_await toolbarCursor(id, ffi);
        } catch (...) {
            section("cursor", std::current_exception());
        }
    }
    try {
        next.displayToggles = co_await toolbarDisplayToggle(id, ffi);
    } catch (...) {
        section("display options", std::current_exception());
    }
    // The order matters: m_generation is a member, so it may be read only after the expiry test
    // has shown that the menu still exists.
    if (alive.expired() || generation != m_generation)
        co_return;
    m_snapshot = std::move(next);
    m_ready = true;
    // While this flag is up, entries() uses the snapshot just stored. Without it the rebuild would
    // count as a new opening, clear the snapshot and start another read, over and over.
    m_rebuilding = true;
    m_button->setState();
    m_rebuilding = false;
    Q_EMIT refreshed();
}

// The first list of an opening is built from an empty snapshot, so it lacks the adjust, view
// style, scroll, codec, cursor and display option rows until read() triggers the rebuild.
QList<QWidget *> DisplayMenu::entries()
{
    if (!m_rebuilding) {
        // A new opening: nothing of the last one is shown until read again.
        m_snapshot = DisplayMenuSnapshot();
        m_ready = false;
        m_customShown = false;
        // The resolutions state is created once and kept across openings, so the local resolution
        // is requested here only the first time.
        if (!m_resolutions && !isCamera()) {
            m_resolutions = std::make_shared<ResolutionsMenuState>(m_args.ffi, m_args.peerId, screenAdjustor());
            m_resolutions->readLocalResolution();
        }
        refresh();
    }
    const ToolbarMenuHooks &hooks = m_args.hooks;
    QList<QWidget *> rows;
    // 1. Adjust Window.
    if (m_snapshot.canAdjustWindow) {
        std::weak_ptr<ScreenAdjustor> adjustor = screenAdjustor();
        rows << new MenuButton(toolbarMenuLabel(hooks.text(QStringLiteral("Adjust Window")), true, m_button), hooks, [adjustor] {
            if (auto a = adjustor.lock())
                session::runDetachedTask(a->doAdjustWindow(), QStringLiteral("adjust the window"));
        });
        rows << new shell::PopupMenuDivider(1);
    }
    // 2, 3. View style and scroll style.
    rows << viewStyleRows();
    rows << scrollStyleRows();
    // 4. Image quality, shown even while empty.
    const QList<TRadioMenu<QString>> quality = m_snapshot.imageQuality;
    // The radios are captured by value because the submenu builds its rows later, when m_snapshot
    // may already have been replaced.
    rows << submenu(hooks.text(QStringLiteral("Image Quality")), [quality, hooks, context = QPointer<QWidget>(m_button)] {
        QList<QWidget *> items;
        for (const auto &radio : quality)
            items << toolbarRadioMenuItem(radio, hooks, true, context);
        return items;
    });
    // 5. Codec, only with a choice.
    if (!m_snapshot.codec.isEmpty()) {
        const QList<TRadioMenu<QString>> codec = m_snapshot.codec;
        rows << submenu(hooks.text(QStringLiteral("Codec")), [codec, hooks, context = QPointer<QWidget>(m_button)] {
            QList<QWidget *> items;
            for (const auto &radio : codec)
                items << toolbarRadioMenuItem(radio, hooks, true, context);
            return items;
        });
    }
    if (!isCamera()) {
        // 6. Resolution.
        if (QWidget *resolutions = m_resolutions ? m_resolutions->build(hooks, m_button) : nullptr)
            rows << resolutions;
        // 7. Virtual displays.
        if (showVirtualDisplayMenu(*m_args.ffi)) {
            // A weak pointer keeps an open menu from holding the session alive; if the session has
            // gone, the submenu comes up empty.
            std::weak_ptr<session::FFI> weak = m_args.ffi;
            const QString id = m_args.peerId;
            rows << submenu(hooks.text(QStringLiteral("Virtual display")), [weak, id, hooks] {
                auto ffi = weak.lock();
                return ffi ? getVirtualDisplayMenuChildren(ffi, id, {}, hooks) : QList<QWidget *>();
            });
        }
        // 8. Cursor.
        if (!m_snapshot.cursor.isEmpty()) {
            rows << new shell::PopupMenuDivider(1);
            for (const TToggleMenu &toggle : m_snapshot.cursor)
                rows << toolbarToggleMenuItem(toggle, hooks, m_button);
        }
    }
    // 9, 10. Display options.
    rows << new shell::PopupMenuDivider(1);
    for (const TToggleMenu &toggle : m_snapshot.displayToggles)
        rows << toolbarToggleMenuItem(toggle, hooks, m_button);
    // 11. Privacy mode.
    if (!isCamera())
        rows << privacyRows();
    return rows;
}

QList<QWidget *> DisplayMenu::viewStyleRows()
{
    QList<QWidget *> rows;
    const ToolbarMenuHooks &hooks = m_args.hooks;
    const QList<TRadioMenu<QString>> &radios = m_snapshot.viewStyles;
    // The first radio's groupValue stands for the current style of the whole group.
    const bool customSelected = !radios.isEmpty() && radios.first().groupValue == kCustom;
    QPointer<DisplayMenu> self(this);
    // Each radio is a copy on purpose: its child and onChanged are altered below, and changing the
    // snapshot itself would wrap the callback again on every rebuild.
    for (TRadioMenu<QString> radio : radios) {
        // True only for the step into custom: value "custom" with groupValue "original" gives
        // true, with groupValue "custom" false. That radio keeps the menu open and refreshes it so
        // the scale controls can appear in place.
        const bool toCustom = radio.value == kCustom && radio.groupValue != kCustom;
        if (radio.value == kCustom)
            radio.child = TMenuChild(hooks.text(QStringLiteral("Scale custom")));
        if (radio.onChanged) {
            radio.onChanged = [self, toCustom, action = radio.onChanged](std::optional<QString> value) {
                action(value);
                if (toCustom && self)
                    self->refresh();
            };
        }
        rows << toolbarRadioMenuItem(radio, hooks, !toCustom, m_button);
    }
    // With custom selected this divider is left out, since the scale slot below brings its own.
    if (!radios.isEmpty() && !customSelected)
        rows << new shell::PopupMenuDivider(1);
    // The custom-scale slot.
    if (m_snapshot.viewStyle == kCustom) {
        // The controls may report a percent after the menu is gone, hence the guarded pointer.
        auto *controls = new CustomScaleControls(m_args.ffi, [self](int percent) {
            if (self)
                self->m_lastCustomScale = percent;
        });
        auto *row = new shell::PopupMenuWidgetRow(controls, QMargins(0, 0, 0, 0), 40);
        row->setObjectName(QStringLiteral("customScaleRow"));
        if (!m_customShown)
            fadeIn(row);
        m_customShown = true;
        rows << row << new shell::PopupMenuDivider(1);
    } else {
        // Forgetting the slot makes it fade in again the next time custom is chosen; while it
        // stays shown, rebuilds do not repeat the fade.
        m_customShown = false;
    }
    return rows;
}

QList<QWidget *> DisplayMenu::scrollStyleRows()
{
    QList<QWidget *> rows;
    if (!m_snapshot.scrollKnown)
        return rows;
    const ToolbarMenuHooks &hooks = m_args.hooks;
    const QString current = m_snapshot.scrollStyle;
    // Without overflow the callback stays empty and the label is built with false, so the styles
    // are listed but choosing one has no effect.
    const bool overflow = m_args.ffi->canvasModel->imageOverflow.value();
    QPointer<DisplayMenu> self(this);
    std::weak_ptr<session::FFI> weak = m_args.ffi;
    auto choose = [self, weak](QString value) {
        // The coroutine lambda takes its data as parameters, not captures: parameters are copied
        // into the coroutine frame, while captures would die with the temporary lambda at the
        // first suspension.
        session::runDetachedTask(
            [](QPointer<DisplayMenu> self, std::weak_ptr<session::FFI> weak, QString value) -> QCoro::Task<void> {
                auto ffi = weak.lock();
                if (!ffi)
                    co_return;
                // The style is stored before the canvas is told to update and before the menu
                // reads it back, so the refresh sees the new value.
                co_await ffi->core().sessionSetScrollStyle(ffi->sessionId, value);
                session::runDetachedTask(ffi->canvasModel->updateScrollStyle(), QStringLiteral("updateScrollStyle"));
                if (self)
                    self->refresh();
            }(self, weak, value),
            QStringLiteral("set the scroll style"));
    };
    const QList<std::pair<QString, QString>> styles{{QStringLiteral("ScrollAuto"), QStringLiteral("scrollauto")},
                                                    {QStringLiteral("Scrollbar"), QStringLiteral("scrollbar")},
                                                    {QStringLiteral("ScrollEdge"), QStringLiteral("scrolledge")}};
    for (const auto &[label, value] : styles) {
        std::function<void(QString)> changed;
        if (overflow)
            changed = choose;
        // The menu stays open whenever the thickness slider is about to appear or vanish. From
        // "scrollbar" to "scrollauto" it closes; from "scrolledge" to "scrollauto", or to
        // "scrolledge" from either, it does not.
        const bool closes = value != QLatin1String("scrolledge") && current != QLatin1String("scrolledge");
        rows << RdoMenuButton::of<QString>(value, current, changed, toolbarMenuLabel(hooks.text(label), overflow, m_button),
                                           hooks, closes);
    }
    if (current == QLatin1String("scrolledge")) {
        // The thickness is stored as it moves; the slider stays in place while dragged.
        auto *control = new EdgeThicknessControl(m_snapshot.edgeThickness.value_or(EdgeThicknessControl::kMin),
                                                 [self, weak](double value) {
                                                     // Rounded to the nearest whole number, so 42.6 is
                                                     // stored as 43. The snapshot is updated too, so a
                                                     // rebuild without a new read puts the slider where
                                                     // it was left; no refresh is started, which would
                                                     // replace the slider mid-drag.
                                                     const int n = int(std::lround(value));
                                                     if (self)
                                                         self->m_snapshot.edgeThickness = n;
                                                     session::runDetachedTask(
                                                         [](std::weak_ptr<session::FFI> weak, int n) -> QCoro::Task<void> {
                                                             auto ffi = weak.lock();
                                                             if (!ffi)
                                                                 co_return;
                                                             co_await ffi->core().sessionSetEdgeScrollEdgeThickness(ffi->sessionId, n);
                                                             ffi->canvasModel->updateEdgeScrollEdgeThickness(n);
                                                         }(weak, n),
                                                         QStringLiteral("set the edge thickness"));
                                                 },
                                                 shell::MyTheme::of(m_button).primary);
        rows << new shell::PopupMenuWidgetRow(control, QMargins(12, 0, 12, 0), control->sizeHint().height());
    }
    rows << new shell::PopupMenuDivider(1);
    return rows;
}

QList<QWidget *> DisplayMenu::privacyRows()
{
    QList<QWidget *> rows;
    const session::FFI &ffi = *m_args.ffi;
    QString privacy;
    if (auto state = ffi.engine().registry().findValue<QString>(shell::PrivacyModeState::tag(m_args.peerId)))
        privacy = state->value();
    // A mode that is already on is listed even when the peer lacks the feature or keyboard
    // permission is missing; with no mode on, both are required.
    if (privacy.isEmpty() && (!ffi.ffiModel->pi.features.privacyMode || !ffi.ffiModel->keyboard()))
        return rows;
    const QList<TToggleMenu> toggles = toolbarPrivacyMode(privacy, m_args.ffi);
    const ToolbarMenuHooks hooks = m_args.hooks;
    // A single mode sits directly in the menu, two or more go behind a submenu with a divider, and
    // none adds nothing.
    if (toggles.size() == 1) {
        rows << toolbarToggleMenuItem(toggles.first(), hooks, m_button);
    } else if (toggles.size() > 1) {
        rows << new shell::PopupMenuDivider(1);
        rows << submenu(hooks.text(QStringLiteral("Privacy mode")), [toggles, hooks, context = QPointer<QWidget>(m_button)] {
            QList<QWidget *> items;
            for (const TToggleMenu &toggle : toggles)
                items << toolbarToggleMenuItem(toggle, hooks, context);
            return items;
        });
    }
    return rows;
}

// The rows function is handed on, not called here, so whatever it captures must stay valid after
// entries() returns.
QWidget *DisplayMenu::submenu(const QString &title, std::function<QList<QWidget *>()> rows)
{
    return new SubmenuButton(toolbarMenuLabel(title, true, m_button), std::move(rows), m_args.hooks, m_button);
}

IconSubmenuButton *buildDisplayMenuControl(DisplayMenuArgs args, QWidget *parent)
{
    // Copied before args is moved into the menu further down.
    const ToolbarMenuHooks hooks = args.hooks;
    IconSubmenuButton::Options options;
    options.svg = QStringLiteral("assets/display.svg");
    // The getter finds the menu the button owns once both are made.
    auto *button = new IconSubmenuButton(
        QStringLiteral("Display Settings"), hooks,
        [](IconSubmenuButton *self) {
            // Until the menu is attached to the button the lookup gives null and the list is
            // empty, so an early call does no harm.
            DisplayMenu *menu = displayMenuOf(self);
            return menu ? menu->entries() : QList<QWidget *>();
        },
        options, parent);
    button->setObjectName(QStringLiteral("displayMenuButton"));
    // The pointer is not kept: the button owns the menu as its child, and displayMenuOf() finds it
    // again.
    new DisplayMenu(std::move(args), button);
    return button;
}

// Only direct children are searched, so a menu belonging to a control nested deeper is not
// returned. Null comes back for a null control or one without a display menu.
DisplayMenu *displayMenuOf(QWidget *control)
{
    return control ? control->findChild<DisplayMenu *>(QStringLiteral("displayMenu"), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace quillon::remote
