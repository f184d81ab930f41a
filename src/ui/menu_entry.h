// Menu entries: what a page lists for a context menu, each turning itself
// into the rows of a popup menu.
#pragma once

#include "engine/object_registry.h"
#include "popup_menu.h"

#include <QColor>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;

namespace quillon::shell {

struct MenuConfig
{
    QColor accentColor = QColor::fromRgba(0xFF463BD6);
    int itemHeight = 20;
    int dividerHeight = 3; // 12 in the right-click menus of tabs
    std::optional<int> menuWidth;
    // The look of the submenus the rows open.
    PopupMenuStyle panelStyle;
};

struct MenuTextStyle
{
    QColor color;
    int pixelSize = 14;
    int weight = 400;
};
bool operator==(const MenuTextStyle &a, const MenuTextStyle &b);
// A label in a menu text style.
QLabel *menuLabel(const QString &text, const MenuTextStyle &style);

using ObservableBool = std::shared_ptr<engine::Observable<bool>>;

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase>
{
public:
    virtual ~MenuEntryBase() = default;

    bool dismissOnClicked = false;
    std::function<void()> onDismissed; // after the entry closed the menu
    ObservableBool enabled;            // none: enabled

    virtual QList<QWidget *> build(QWidget *context, const MenuConfig &config) = 0;
    static MenuTextStyle enabledStyle(const QWidget *context);
    static MenuTextStyle disabledStyle();

protected:
    // Closes the submenu and menu the row sits in; then onDismissed.
    void dismissFrom(QWidget *row);
    ObservableBool ensureEnabled();
};

using MenuEntries = QList<std::shared_ptr<MenuEntryBase>>;
// Every entry's rows, in order.
QList<QWidget *> buildMenuItems(const MenuEntries &entries, QWidget *context, const MenuConfig &config);

class MenuEntryDivider : public MenuEntryBase
{
public:
    QList<QWidget *> build(QWidget *context, const MenuConfig &config) override;
};

class MenuEntryButton : public MenuEntryBase
{
public:
    using LabelBuilder = std::function<QWidget *(const MenuTextStyle &style)>;
    MenuEntryButton(LabelBuilder labelBuilder, std::function<void()> action, QMargins padding = {},
                    bool dismissOnClicked = false);
    // A plain text row.
    static LabelBuilder text(const QString &text);

    LabelBuilder labelBuilder;
    std::function<void()> action;
    QMargins padding;

    QList<QWidget *> build(QWidget *context, const MenuConfig &config) override;
};

enum class SwitchType { sswitch, scheckbox };

class MenuEntrySwitchBase : public MenuEntryBase
{
public:
    SwitchType switchKind = SwitchType::scheckbox;
    QString text;
    std::optional<QMargins> padding;
    std::shared_ptr<engine::Observable<MenuTextStyle>> textStyle;

    virtual ObservableBool current() const = 0;
    virtual QCoro::Task<void> setOption(std::optional<bool> value) = 0;
    bool isEnabled() const { return !enabled || enabled->value(); }
    void tryPop(QWidget *row);

    QList<QWidget *> build(QWidget *context, const MenuConfig &config) override;
};

// A switch bound to a stored value: shows what getter reports after a write.
class MenuEntrySwitch : public MenuEntrySwitchBase
{
public:
    using Getter = std::function<QCoro::Task<bool>()>;
    using Setter = std::function<QCoro::Task<void>(bool)>;
    MenuEntrySwitch(QString text, Getter getter, Setter setter, bool dismissOnClicked = false);

    ObservableBool current() const override { return m_current; }
    QCoro::Task<void> setOption(std::optional<bool> value) override;

private:
    Getter m_getter;
    Setter m_setter;
    ObservableBool m_current;
};

class MenuEntrySwitchSync : public MenuEntrySwitchBase
{
public:
    using Setter = std::function<QCoro::Task<void>(bool)>;
    MenuEntrySwitchSync(QString text, bool currentValue, Setter setter, bool dismissOnClicked = false);

    ObservableBool current() const override { return m_current; }
    QCoro::Task<void> setOption(std::optional<bool> value) override;

private:
    Setter m_setter;
    ObservableBool m_current;
};

class MenuEntrySubMenu : public MenuEntryBase
{
public:
    MenuEntrySubMenu(QString text, MenuEntries entries, QMargins padding = {}, double arrowScale = 1.0);

    QString text;
    MenuEntries entries;
    QMargins padding;
    double arrowScale;

    QList<QWidget *> build(QWidget *context, const MenuConfig &config) override;
};

// The row of a submenu entry: opens its submenu 200 ms after the pointer
// entered it (or at once when pressed) and closes it after 400 ms on
// another row of the parent menu, on a press there, or on Escape.
class PopupSubMenuItem : public PopupMenuItem
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kOpenDelay{200};
    static constexpr std::chrono::milliseconds kCloseDelay{400};

    PopupSubMenuItem(QWidget *row, ObservableBool enabled, MenuEntries entries, MenuConfig config);
    ~PopupSubMenuItem() override;

    bool isOpen() const { return m_submenu != nullptr; }
    PopupMenuOverlay *submenu() const { return m_submenu; }
    void openSubmenu();
    void closeSubmenu();
    void dismiss();

    // Pointer tracking of the open submenu, in layer coordinates.
    void pointerHover(QPoint layerPosition);
    void pointerPress(QPoint layerPosition);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool closesAt(QPoint layerPosition) const;
    MenuTimer &timer();

    ObservableBool m_enabled;
    int m_enabledListener = -1;
    MenuEntries m_entries;
    MenuConfig m_config;
    std::unique_ptr<MenuTimer> m_timer;
    QPointer<PopupMenuOverlay> m_submenu;
    QList<QMetaObject::Connection> m_tracking;
};

} // namespace quillon::shell
