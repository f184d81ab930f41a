/*
 * Builds the toolbar controls that pick which peer display a session shows, and carries out the
 * switch. The builders return either a row of display buttons or a MonitorFollower, which runs a
 * build callback again whenever the current display or the display count changes. Presses end in
 * showSessionDisplay, which chooses between separate windows and the same tab. The widgets hold
 * the session weakly, so a callback that outlives it does nothing. The current display comes from
 * the shared state registered for the peer and, where there is none, from the session's peer info.
 * The layout picture is computed by monitorLayout apart from the drawing, in picture coordinates
 * 32 high.
 */
#include "remote/toolbar/toolbar_monitor_menu.h"

#include "remote/session_shortcut_actions.h"
#include "remote/toolbar/toolbar_theme.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "shell/connect.h"
#include "shell/shared_states.h"
#include "ui/svg_icon.h"

#include <QBoxLayout>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

#include <cmath>

namespace quillon::remote {

namespace {

using WeakSession = std::weak_ptr<session::FFI>;

// The registry lookup throws when no state is registered for the peer. That becomes a null result
// here, so callers can fall back or go without a listener.
std::shared_ptr<engine::Observable<int>> monitorCurrentDisplayOf(const session::FFI &ffi)
{
    try {
        return shell::CurrentDisplayState::find(ffi.engine().registry(), ffi.peerId());
    } catch (const shell::SharedStateMissing &) {
        return nullptr;
    }
}

// Prefers the shared state, which the widgets also listen to, so a rebuild sees the value that
// triggered it. The peer info is only the fallback.
int monitorCurrentDisplay(const session::FFI &ffi)
{
    if (auto state = monitorCurrentDisplayOf(ffi))
        return state->value();
    return ffi.ffiModel->pi.currentDisplay;
}

// Takes a snapshot of count and current display. It is computed anew on each use, so a press steps
// from the display shown at that moment and not from the one shown when the button was built.
MonitorCycle monitorCycleOf(const session::FFI &ffi)
{
    return {static_cast<int>(ffi.ffiModel->pi.displays.size()), monitorCurrentDisplay(ffi)};
}

// Renders an SVG from the Qt resources as a square in one colour. It returns a null pixmap when
// the resource cannot be opened, and callers then use a transparent square so that the number
// drawn on top still has a surface.
QPixmap monitorAssetPixmap(const QString &asset, int size, const QColor &color)
{
    QFile file(QStringLiteral(":/") + asset);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return shell::renderSvg(file.readAll(), QSize(size, size), color);
}

// Text centred on a pixmap, its anchor a sixteenth of the height above the middle.
void monitorDrawCentredText(QPixmap &pixmap, const QString &text, int pixelSize, const QColor &color, double lift)
{
    // The pixmap must not be null, or the painter has nothing to paint on.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = painter.font();
    font.setPixelSize(pixelSize);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color);
    // The painter works in device-independent units, so the area has to be measured in them too.
    // The raw pixel size would put the text off centre on a scaled screen.
    const QSizeF size = pixmap.deviceIndependentSize();
    QRectF area(QPointF(0, 0), size);
    // The lift is a fraction of the height: 1/16 moves the text up 2 units on a 32-high icon and
    // 1.25 on a 20-high one, while 0 leaves it in the exact middle.
    area.translate(0, -size.height() * lift);
    painter.drawText(area, Qt::AlignCenter, text);
}

// Turns a picture a quarter clockwise for the left edge and a quarter anticlockwise for the right;
// other edges and null pictures pass through unchanged. Width and height swap, so a 94 by 32
// picture becomes 32 by 94.
QPixmap monitorTurned(const QPixmap &pixmap, ToolbarEdge edge)
{
    if (pixmap.isNull() || (edge != ToolbarEdge::left && edge != ToolbarEdge::right))
        return pixmap;
    return pixmap.transformed(QTransform().rotate(edge == ToolbarEdge::left ? 90 : -90));
}

// The icon of one display: the screen picture with its number.
QPixmap monitorOneDisplayIcon(int display, bool current)
{
    QPixmap icon = monitorAssetPixmap(QStringLiteral("assets/screen.svg"), 32, Qt::white);
    if (icon.isNull()) {
        icon = QPixmap(32, 32);
        icon.fill(Qt::transparent);
    }
    monitorDrawCentredText(icon, QString::number(display + 1), 12,
                           current ? ToolbarTheme::accentColor() : ToolbarTheme::inactiveColor(), 0);
    return icon;
}

// The display buttons of the bar or of the panel.
class MonitorButtonRow : public QWidget
{
public:
    // The direction of the row matches the turn made by monitorTurned: left to right becomes top
    // to bottom on the left edge and bottom to top on the right one. The layout must exist before
    // rebuild runs, because rebuild fetches it back with an unchecked cast. Without a shared state
    // nothing is listened to, and the row keeps what this first rebuild gives it.
    MonitorButtonRow(std::shared_ptr<session::FFI> ffi, ToolbarMenuHooks hooks, bool inBar, ToolbarEdge edge,
                     QWidget *parent = nullptr)
        : QWidget(parent), m_ffi(ffi), m_hooks(std::move(hooks)), m_inBar(inBar), m_edge(edge)
    {
        setObjectName(inBar ? QStringLiteral("monitorBarButtons") : QStringLiteral("monitorPanelButtons"));
        auto *layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        if (edge == ToolbarEdge::left)
            layout->setDirection(QBoxLayout::TopToBottom);
        else if (edge == ToolbarEdge::right)
            layout->setDirection(QBoxLayout::BottomToTop);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (auto state = monitorCurrentDisplayOf(*ffi)) {
            m_state = state;
            m_listener = state->listen([this](const int &) { rebuild(); });
        }
        rebuild();
    }
    // The listener captures this object, so it has to be removed before the row goes away. If the
    // state itself is already gone, there is nothing left to remove it from.
    ~MonitorButtonRow() override
    {
        if (auto state = m_state.lock())
            state->unlisten(m_listener);
    }

private:
    // Replaces all buttons with new ones made from the session's present displays. With an expired
    // session it returns before clearing, so the old buttons stay but their actions do nothing.
    void rebuild()
    {
        auto ffi = m_ffi.lock();
        if (!ffi)
            return;
        auto *box = static_cast<QBoxLayout *>(layout());
        while (QLayoutItem *item = box->takeAt(0)) {
            // Later: the press that changed the display may be running in it.
            if (QWidget *w = item->widget()) {
                // Deletion waits for the event loop, so the old button is hidden now to keep it
                // from showing beside its replacement.
                w->hide();
                w->deleteLater();
            }
            // Deletes only the layout item, which takeAt handed over; the widget is deleted
            // separately.
            delete item;
        }
        const session::PeerInfo &pi = ffi->ffiModel->pi;
        const int current = monitorCurrentDisplay(*ffi);
        const int count = static_cast<int>(pi.displays.size());
        QList<int> displays;
        for (int i = 0; i < count; ++i)
            displays << i;
        // The entry -1 stands for all displays at once. It comes last, and only for a peer with
        // several displays that supports it: three displays give 0, 1, 2, -1.
        if (pi.isSupportMultiUiSession && count > 1)
            displays << -1;
        for (int display : displays) {
            const bool isCurrent = display == current;
            IconMenuButtonOptions options;
            if (display == -1) {
                options.icon = monitorLayoutPicture(pi.displays, current, ToolbarTheme::accentColor());
                // The width is read before the turn below swaps the sides. A null picture, when
                // there is no layout, falls back to the 32 of the single-display icons.
                options.width = options.icon.isNull() ? 32 : qRound(options.icon.deviceIndependentSize().width());
            } else {
                options.icon = monitorOneDisplayIcon(display, isCurrent);
            }
            options.icon = monitorTurned(options.icon, m_edge);
            if (!m_inBar)
                options.tooltip = display == -1 ? QStringLiteral("All monitors")
                                                : QStringLiteral("#{%1} monitor").arg(display + 1);
            options.color = isCurrent ? ToolbarTheme::accentColor() : ToolbarTheme::inactiveColor();
            options.hoverColor = isCurrent ? ToolbarTheme::accentColor() : ToolbarTheme::hoverInactiveColor();
            if (!m_inBar) {
                options.hMargin = 6;
                options.vMargin = 12;
            }
            // The action holds copies of the hooks and values and a weak session, so it needs
            // neither the row nor a living session when it runs.
            options.action = [weak = m_ffi, hooks = m_hooks, display, inBar = m_inBar] {
                if (auto alive = weak.lock())
                    monitorButtonPressed(*alive, hooks, display, inBar);
            };
            auto *button = new IconMenuButton(std::move(options), m_hooks, this);
            button->setObjectName(QStringLiteral("monitorButton%1").arg(display));
            button->setProperty("display", display);
            button->setProperty("current", isCurrent);
            box->addWidget(button);
        }
    }

    // Handles a press on a display button. In the panel the menu is dismissed first, so it closes
    // even when the pressed display is already the current one and nothing else happens. A panel
    // press asks for the cursor position to be updated; a press in the bar does not.
    static void monitorButtonPressed(session::FFI &ffi, const ToolbarMenuHooks &hooks, int display, bool inBar)
    {
        if (!inBar)
            menuDismissCallback(hooks);
        if (display == monitorCurrentDisplay(ffi))
            return;
        showSessionDisplay(ffi, display, !inBar);
    }

    WeakSession m_ffi;
    ToolbarMenuHooks m_hooks;
    bool m_inBar;
    ToolbarEdge m_edge;
    std::weak_ptr<engine::Observable<int>> m_state;
    int m_listener = -1;
};

// Rebuilds its content from the session whenever the current display or the
// display count changes.
class MonitorFollower : public QWidget
{
public:
    using Build = std::function<void(MonitorFollower *self, session::FFI &ffi)>;
    // The first rebuild comes last, once the layout that setContent needs and both listeners are
    // in place. The build callback therefore runs inside this constructor, before the caller has
    // given the follower its object name.
    MonitorFollower(std::shared_ptr<session::FFI> ffi, Build build, QWidget *parent = nullptr)
        : QWidget(parent), m_ffi(ffi), m_build(std::move(build))
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (auto state = monitorCurrentDisplayOf(*ffi)) {
            m_state = state;
            m_listener = state->listen([this](const int &) { rebuild(); });
        }
        m_count = ffi->ffiModel->pi.displaysCount;
        m_countListener = m_count->listen([this](const int &) { rebuild(); });
        rebuild();
    }
    // The current-display state is held weakly and may be gone, while the count is held by a
    // shared pointer and can be used here even after the session has ended.
    ~MonitorFollower() override
    {
        if (auto state = m_state.lock())
            state->unlisten(m_listener);
        m_count->unlisten(m_countListener);
    }
    // Build callbacks must add their widget here. What is not in the layout is not found by the
    // next rebuild and would stay behind.
    void setContent(QWidget *content)
    {
        layout()->addWidget(content);
    }

private:
    // Empties the layout and then lets the callback fill it again. The callback may add nothing,
    // which leaves the follower empty but still listening.
    void rebuild()
    {
        auto ffi = m_ffi.lock();
        if (!ffi)
            return;
        while (QLayoutItem *item = layout()->takeAt(0)) {
            // Later: the press that changed the display may be running in it.
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        m_build(this, *ffi);
    }

    WeakSession m_ffi;
    Build m_build;
    std::weak_ptr<engine::Observable<int>> m_state;
    int m_listener = -1;
    std::shared_ptr<engine::Observable<int>> m_count;
    int m_countListener = -1;
};

} // namespace

// Displays are counted from 0 inside and from 1 for the user: current 1 gives "2". All displays
// (-1) or an index past the end gives "*".
QString MonitorCycle::label() const
{
    return inRange() ? QString::number(current + 1) : QStringLiteral("*");
}

QString MonitorCycle::tooltip(const ToolbarMenuHooks &hooks) const
{
    return hooks.text(QStringLiteral("Switch display")) + QStringLiteral(" (") + label() + QLatin1Char('/') +
           QString::number(total) + QLatin1Char(')');
}

// With three displays the steps run 0, 1, 2 and back to 0, since (2 + 1) % 3 is 0.
std::optional<int> MonitorCycle::next() const
{
    if (total <= 1)
        return std::nullopt;
    return inRange() ? (current + 1) % total : 0;
}

// Computes the union of all display rectangles, scales it so that its height takes three quarters
// of 32, and places each display in it. Two 1920 by 1080 displays side by side span 3840 by 1080:
// the scale is 24 / 1080, about 0.022, the margin 4, and the picture about 93.3 by 32 with boxes
// of about 42.7 by 24.
std::optional<MonitorLayout> monitorLayout(const QList<session::Display> &displays)
{
    if (displays.isEmpty())
        return std::nullopt;
    // Only scales above 1 shrink a display, and fractions are cut off: a width of 2560 at scale
    // 1.5 counts as 1706. The positions x and y are used as they are.
    auto sizeOf = [](const session::Display &d) {
        const double s = d.scale > 1 ? d.scale : 1.0;
        return QSizeF(static_cast<int>(d.width / s), static_cast<int>(d.height / s));
    };
    double left = displays.first().x, top = displays.first().y;
    double right = left, bottom = top;
    bool first = true;
    for (const session::Display &d : displays) {
        const QSizeF size = sizeOf(d);
        left = first ? d.x : std::min(left, d.x);
        top = first ? d.y : std::min(top, d.y);
        right = first ? d.x + size.width() : std::max(right, d.x + size.width());
        bottom = first ? d.y + size.height() : std::max(bottom, d.y + size.height());
        first = false;
    }
    const double height = bottom - top;
    const double width = right - left;
    // No height: the scale would divide by zero.
    if (height <= 0)
        return std::nullopt;
    MonitorLayout layout;
    layout.scale = 32.0 / height * 0.75;
    // A display far from the others would make the picture huge: the row is
    // scaled down to fit the bound instead (the margins grow on top and below).
    if (width * layout.scale + 32.0 - height * layout.scale > kMonitorLayoutMaxWidth)
        layout.scale = (kMonitorLayoutMaxWidth - 32.0) / (width - height);
    layout.margin = (32.0 - height * layout.scale) / 2;
    layout.size = QSizeF(width * layout.scale + 2 * layout.margin, height * layout.scale + 2 * layout.margin);
    for (int i = 0; i < displays.size(); ++i) {
        const session::Display &d = displays.at(i);
        // However small it comes out, a display stays a box of its own.
        const QSizeF size = sizeOf(d) * layout.scale;
        MonitorLayoutBox box;
        box.display = i;
        // Subtracting left and top moves the union to the margin, so displays at negative peer
        // coordinates also land inside the picture.
        box.rect = QRectF(QPointF((d.x - left) * layout.scale + layout.margin, (d.y - top) * layout.scale + layout.margin),
                          size.expandedTo(QSizeF(kMonitorLayoutMinBox, kMonitorLayoutMinBox)));
        // Uses the size before it is raised to the minimum box, so a display that scales to 1.4 by
        // 0.8 gets a 2 by 2 box but a font size of about 0.5.
        box.fontSize = 0.65 * std::min(size.width(), size.height());
        layout.boxes << box;
    }
    return layout;
}

// Draws the boxes in list order, so where displays overlap the later one lies on top. With current
// at -1 no box matches, and all stay white.
QPixmap monitorLayoutPicture(const QList<session::Display> &displays, int current, const QColor &fill)
{
    const std::optional<MonitorLayout> layout = monitorLayout(displays);
    if (!layout)
        return {};
    // The width is rounded up so that the right edge is not cut off: 93.3 becomes 94.
    QPixmap pixmap(QSize(std::max(1, qCeil(layout->size.width())), 32));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(0, (32 - layout->size.height()) / 2);
    for (const MonitorLayoutBox &box : layout->boxes) {
        const bool isCurrent = box.display == current;
        painter.setPen(QPen(Qt::gray, 1));
        painter.setBrush(isCurrent ? fill : QColor(Qt::white));
        painter.drawRect(box.rect);
        // A display without width or height has font size 0 and gets a box but no number. Sizes
        // between 0 and 1 are raised to 1 below, as Qt needs a pixel size above zero.
        if (box.fontSize > 0) {
            QFont font = painter.font();
            font.setPixelSize(std::max(1, static_cast<int>(box.fontSize)));
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(isCurrent ? QColor(Qt::white) : ToolbarTheme::inactiveColor());
            painter.drawText(box.rect, Qt::AlignCenter, QString::number(box.display + 1));
        }
    }
    return pixmap;
}

// A missing privacy state leaves the string empty, which counts as privacy mode being off. When it
// is on, the answer depends on whether this peer allows switching under that particular mode.
bool monitorSwitchBlockedByPrivacy(const session::FFI &ffi)
{
    QString privacy;
    try {
        privacy = shell::PrivacyModeState::find(ffi.engine().registry(), ffi.peerId())->value();
    } catch (const shell::SharedStateMissing &) {
    }
    return !privacy.isEmpty() && !allowDisplaySwitchInPrivacyMode(ffi.ffiModel->pi, privacy);
}

// The core is asked only when the peer supports separate sessions per display. An option that was
// never set counts as off.
bool showsDisplaysAsIndividualWindows(session::FFI &ffi)
{
    return ffi.ffiModel->pi.isSupportMultiUiSession &&
           ffi.core().sessionGetDisplaysAsIndividualWindows(ffi.sessionId).value_or(QString()) == QLatin1String("Y");
}

// The individual-windows setting is looked at first and ends the call, so the validity check
// applies only to switching within the same tab.
void showSessionDisplay(session::FFI &ffi, int display, bool updateCursorPos)
{
    session::PeerInfo &pi = ffi.ffiModel->pi;
    const int count = static_cast<int>(pi.displays.size());
    if (showsDisplaysAsIndividualWindows(ffi)) {
        shell::openMonitorInNewTabOrWindow(ffi.engine(), display, ffi.peerId(), count);
        return;
    }
    if (!pi.isValidDisplay(display))
        return;
    session::openMonitorInTheSameTab(ffi, display, true, updateCursorPos);
}

// Does nothing with fewer than two displays. From the view of all displays it goes to the first
// one.
void monitorCycleNext(session::FFI &ffi)
{
    if (const std::optional<int> next = monitorCycleOf(ffi).next())
        showSessionDisplay(ffi, *next, false);
}

QWidget *buildMonitorMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                                 ToolbarEdge edge)
{
    // The null check has to come first, as the other two conditions use the session. These
    // conditions are tested once, when the control is built; the build callback below does not
    // repeat them.
    if (!ffi || ffi->ffiModel->pi.displays.size() < 2 || monitorSwitchBlockedByPrivacy(*ffi))
        return nullptr;
    // The row in the bar listens to the current display by itself, so it is returned without a
    // follower around it.
    if (ffi->core().mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == QLatin1String("Y"))
        return new MonitorButtonRow(ffi, hooks, true, edge);

    auto build = [hooks, edge](MonitorFollower *self, session::FFI &session) {
        const session::PeerInfo &pi = session.ffiModel->pi;
        IconSubmenuButton::Options options;
        options.icon = monitorLayoutPicture(pi.displays, monitorCurrentDisplay(session), QColor(0, 0, 0, 97));
        options.width = options.icon.isNull() ? 32 : qRound(options.icon.deviceIndependentSize().width());
        options.icon = monitorTurned(options.icon, edge);
        shell::PopupMenuStyle style = ToolbarTheme::defaultMenuStyle(self);
        style.padding = QMargins(6, 0, 6, 0);
        options.menuStyle = style;
        WeakSession weak = session.weak_from_this();
        // Supplies the rows of the panel. It captures the session weakly because the button stores
        // it, and gives no rows once the session is gone.
        auto getter = [weak, hooks, edge](IconSubmenuButton *button) {
            QList<QWidget *> rows;
            auto alive = weak.lock();
            if (!alive)
                return rows;
            rows << new MonitorButtonRow(alive, hooks, false, edge);
            if (alive->ffiModel->pi.isSupportMultiUiSession) {
                rows << new shell::PopupMenuDivider(ToolbarTheme::dividerSpaceToAction * 2);
                const bool checked = showsDisplaysAsIndividualWindows(*alive);
                auto changed = [weak, button = QPointer<IconSubmenuButton>(button)](bool value) {
                    auto session = weak.lock();
                    if (!session)
                        return;
                    // The checkbox callback cannot wait for the core, so the store runs as a
                    // detached task. The new value is read back the next time
                    // showsDisplaysAsIndividualWindows is called.
                    session::runDetachedTask(session->core().sessionSetDisplaysAsIndividualWindows(
                                                 session->sessionId, value ? QStringLiteral("Y") : QStringLiteral("N")),
                                             QStringLiteral("chooseDisplayBehavior"));
                };
                rows << new CkbMenuButton(
                    checked, changed,
                    toolbarMenuLabel(hooks.text(QStringLiteral("Show displays as individual windows")), true, button),
                    hooks);
            }
            return rows;
        };
        auto *button = new IconSubmenuButton(QStringLiteral("Select Monitor"), hooks, getter, options);
        button->setObjectName(QStringLiteral("monitorMenu"));
        self->setContent(button);
    };
    auto *follower = new MonitorFollower(ffi, build);
    follower->setObjectName(QStringLiteral("monitorMenuControl"));
    return follower;
}

QWidget *buildMainMonitorSwitchControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks)
{
    if (!ffi)
        return nullptr;
    auto build = [hooks](MonitorFollower *self, session::FFI &session) {
        const MonitorCycle cycle = monitorCycleOf(session);
        // The follower hides itself instead of being removed, so its listeners live on and can
        // show it again when the peer gains a second display.
        self->setVisible(cycle.total >= 2);
        if (cycle.total < 2)
            return;
        QPixmap icon = monitorAssetPixmap(QStringLiteral("assets/display_switcher.svg"), 32, Qt::white);
        if (icon.isNull()) {
            icon = QPixmap(32, 32);
            icon.fill(Qt::transparent);
        }
        monitorDrawCentredText(icon, cycle.label(), 11, Qt::black, 1.0 / 16);
        IconMenuButtonOptions options;
        options.icon = icon;
        options.tooltip = cycle.tooltip(hooks);
        options.color = ToolbarTheme::accentColor();
        options.hoverColor = ToolbarTheme::accentColor();
        options.topLevel = true;
        // The next display is worked out at the press and not captured here, so the step starts
        // from wherever the session is by then.
        options.action = [weak = session.weak_from_this()] {
            if (auto alive = weak.lock())
                monitorCycleNext(*alive);
        };
        // The tooltip is already translated.
        ToolbarMenuHooks plain = hooks;
        plain.translate = nullptr;
        auto *button = new IconMenuButton(std::move(options), plain, self);
        button->setObjectName(QStringLiteral("mainMonitorSwitch"));
        button->setProperty("label", cycle.label());
        self->setContent(button);
    };
    auto *follower = new MonitorFollower(ffi, build);
    follower->setObjectName(QStringLiteral("mainMonitorSwitchControl"));
    return follower;
}

QWidget *buildMinimizedMonitorSwitchControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                                            std::function<QString(const QString &)> getLocalOption)
{
    if (!ffi)
        return nullptr;
    auto build = [hooks, getLocalOption](MonitorFollower *self, session::FFI &session) {
        // Without a reader function each option counts as off, which keeps the switch hidden.
        auto on = [&getLocalOption](const char *key) {
            return getLocalOption && getLocalOption(QLatin1String(key)) == QLatin1String("Y");
        };
        const MonitorCycle cycle = monitorCycleOf(session);
        // The options and the privacy mode are read at each rebuild, but only a change of the
        // current display or of the count triggers one here. A change of option or privacy mode
        // alone is picked up at the next rebuild.
        const bool shown = on("allow-monitor-switch-main-toolbar") && on("allow-monitor-switch-min-toolbar") &&
                           cycle.total > 1 && !monitorSwitchBlockedByPrivacy(session);
        self->setVisible(shown);
        if (!shown)
            return;
        QPixmap icon = monitorAssetPixmap(QStringLiteral("assets/display_switcher.svg"), 20,
                                          ToolbarTheme::accentColor());
        if (icon.isNull()) {
            icon = QPixmap(20, 20);
            icon.fill(Qt::transparent);
        }
        monitorDrawCentredText(icon, cycle.label(), 9, Qt::white, 1.0 / 16);
        auto *button = new QToolButton(self);
        button->setObjectName(QStringLiteral("minimizedMonitorSwitch"));
        button->setAutoRaise(true);
        button->setIcon(icon);
        button->setIconSize(QSize(20, 20));
        button->setToolTip(cycle.tooltip(hooks));
        button->setProperty("label", cycle.label());
        QColor hover = ToolbarTheme::accentColor();
        hover.setAlphaF(0.15);
        // The colour is written with its alpha channel; the plain name would drop it and make the
        // 15 percent hover tint opaque.
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; min-width: 0; min-height: 0; }"
                                             "QToolButton:hover { background: %1; }")
                                  .arg(hover.name(QColor::HexArgb)));
        // The button is also the context of the connection, so the handler goes away with the
        // button at the next rebuild.
        QObject::connect(button, &QToolButton::clicked, button, [weak = session.weak_from_this()] {
            if (auto alive = weak.lock())
                monitorCycleNext(*alive);
        });
        self->setContent(button);
    };
    auto *follower = new MonitorFollower(ffi, build);
    follower->setObjectName(QStringLiteral("minimizedMonitorSwitchControl"));
    return follower;
}

} // namespace quillon::remote
