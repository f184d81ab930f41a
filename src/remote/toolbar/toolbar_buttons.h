// The buttons and menu entries the session toolbar and its menus are built
// from: icon buttons of the bar, icon buttons that open a panel, text
// submenus, plain, check and radio entries, the edge-thickness slider.
// Entries that act on the session first send the remote pointer back to
// where the local pointer is, so a menu closed over the view leaves the
// remote cursor under the user's pointer.
#pragma once

#include "ui/menu_entry.h"
#include "ui/popup_menu.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSlider>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace quillon::engine {
class Engine;
}
namespace quillon::session {
class FFI;
}

namespace quillon::remote {

// What the toolbar's menus need of a session: its input model's pointer
// and the window's UI texts.
struct ToolbarMenuHooks
{
    // Sends a move without buttons at the last pointer position.
    std::function<void()> refreshMousePos;
    // Stores a pointer position (window coordinates) as the last one.
    std::function<void(QPointF)> setLastMousePos;
    std::function<QString(const QString &key)> translate;

    QString text(const QString &key) const { return translate ? translate(key) : key; }
    // The hooks of a session; they do nothing once it is gone.
    static ToolbarMenuHooks forSession(const std::shared_ptr<session::FFI> &ffi);
};

// Run by every entry that acts, before its action.
void menuDismissCallback(const ToolbarMenuHooks &hooks);

// Wraps a panel entry: every pointer move over it stores the pointer's
// window position as the session's last pointer position.
class PointerTrackWidget : public QWidget
{
    Q_OBJECT

public:
    PointerTrackWidget(QWidget *child, ToolbarMenuHooks hooks, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void watch(QObject *object);

    QWidget *m_child;
    ToolbarMenuHooks m_hooks;
    std::optional<QPointF> m_lastStored;
};
QWidget *buildPointerTrackWidget(QWidget *child, const ToolbarMenuHooks &hooks);

// The rounded, coloured square of a bar button with its white icon; the
// colour follows hovers over 200 ms.
class ToolbarIconSquare : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kAnimationMs = 200;
    ToolbarIconSquare(QPixmap icon, QColor color, QColor hoverColor, int width, QWidget *parent = nullptr);

    bool isHovered() const { return m_hovered; }
    QColor shownColor() const { return m_shown; }
    // The colour it moves to (hover colour while hovered).
    QColor targetColor() const { return m_hovered ? m_hoverColor : m_color; }
    void setColors(QColor color, QColor hoverColor);
    void setIcon(QPixmap icon);
    QSize sizeHint() const override { return QSize(m_width, 32); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void animateTo(QColor target);

    QPixmap m_icon;
    QColor m_color;
    QColor m_hoverColor;
    QColor m_shown;
    int m_width;
    bool m_hovered = false;
    QVariantAnimation *m_animation;
};

// An icon drawn white at 32 x 32 from a vector image of the app
// ("assets/pinned.svg"); transparent when there is none.
QPixmap toolbarWhiteIcon(const QString &asset, int size = 32);

struct IconMenuButtonOptions
{
    QString svg;                  // icon asset, used when icon is null
    QPixmap icon;                 // a ready-made icon
    QString tooltip;              // UI-text key
    QColor color;                 // background while not hovered
    QColor hoverColor;            // background while hovered
    std::function<void()> action; // run when pressed
    int hMargin = 2;
    int vMargin = 6;
    bool topLevel = false; // an item of the bar itself, beside the submenus
    int width = 32;
};

// A button of the bar that runs an action.
class IconMenuButton : public QWidget
{
    Q_OBJECT

public:
    IconMenuButton(IconMenuButtonOptions options, const ToolbarMenuHooks &hooks, QWidget *parent = nullptr);
    ToolbarIconSquare *square() const { return m_square; }
    bool isTopLevel() const { return m_topLevel; }
    void setColors(QColor color, QColor hoverColor) { m_square->setColors(color, hoverColor); }

private:
    ToolbarIconSquare *m_square;
    bool m_topLevel;
};

// A button of the bar that opens a panel of entries. The getter is asked
// for the entries at every build; setState builds an open panel again in
// place, so an entry can show what it changed.
class IconSubmenuButton : public QWidget
{
    Q_OBJECT

public:
    using ChildrenGetter = std::function<QList<QWidget *>(IconSubmenuButton *button)>;
    struct Options
    {
        QString svg;
        QPixmap icon;
        std::optional<shell::PopupMenuStyle> menuStyle; // default ToolbarTheme::defaultMenuStyle
        int width = 32;
    };

    IconSubmenuButton(const QString &tooltip, ToolbarMenuHooks hooks, ChildrenGetter menuChildrenGetter,
                      Options options, QWidget *parent = nullptr);
    ~IconSubmenuButton() override;

    ToolbarIconSquare *square() const { return m_square; }
    bool isHovered() const { return m_square->isHovered(); }
    bool isOpen() const { return m_panel && !m_panel->isClosing(); }
    shell::PopupMenuLayer *panel() const { return isOpen() ? m_panel.data() : nullptr; }
    void openPanel();
    void closePanel();
    void setState();
    // Timers of the panel's submenus (tests give their own).
    void setMenuClock(shell::MenuClock *clock) { m_clock = clock; }

private:
    QList<QWidget *> buildEntries();

    ToolbarIconSquare *m_square;
    ToolbarMenuHooks m_hooks;
    ChildrenGetter m_getter;
    Options m_options;
    shell::MenuClock *m_clock = nullptr;
    QPointer<shell::PopupMenuLayer> m_panel;
};

// A text label in the look of the toolbar's menu items.
QWidget *toolbarMenuLabel(const QString &text, bool enabled, const QWidget *context = nullptr);

// A text submenu inside a panel.
class SubmenuButton : public shell::PopupSubMenuItem
{
    Q_OBJECT

public:
    using RowsGetter = std::function<QList<QWidget *>()>;
    SubmenuButton(QWidget *label, RowsGetter rows, const ToolbarMenuHooks &hooks, const QWidget *context = nullptr);
};

// A plain entry; without an action it is disabled.
class MenuButton : public shell::PopupMenuItem
{
    Q_OBJECT

public:
    MenuButton(QWidget *label, ToolbarMenuHooks hooks, std::function<void()> action, QWidget *trailingIcon = nullptr);
};

// A check-box entry; none shows an undetermined box. Without a change
// action it is disabled.
class CkbMenuButton : public shell::PopupMenuItem
{
    Q_OBJECT

public:
    CkbMenuButton(std::optional<bool> value, std::function<void(bool)> onChanged, QWidget *label,
                  ToolbarMenuHooks hooks);
    std::optional<bool> value() const { return m_value; }

private:
    std::optional<bool> m_value;
};

// A radio entry of a group; closeOnActivate says whether choosing it closes
// the menu. Without a change action it is disabled.
class RdoMenuButton : public shell::PopupMenuItem
{
    Q_OBJECT

public:
    RdoMenuButton(QVariant value, QVariant groupValue, std::function<void(const QVariant &)> onChanged,
                  QWidget *label, ToolbarMenuHooks hooks, bool closeOnActivate);
    bool isSelected() const { return m_value == m_groupValue; }

    template<typename T>
    static RdoMenuButton *of(T value, T groupValue, std::function<void(T)> onChanged, QWidget *label,
                             ToolbarMenuHooks hooks, bool closeOnActivate)
    {
        std::function<void(const QVariant &)> changed;
        if (onChanged)
            changed = [onChanged](const QVariant &v) { onChanged(v.value<T>()); };
        return new RdoMenuButton(QVariant::fromValue(value), QVariant::fromValue(groupValue), std::move(changed),
                                 label, std::move(hooks), closeOnActivate);
    }

private:
    QVariant m_value;
    QVariant m_groupValue;
};

// The slider thumb that shows its value: a rounded rectangle with the value
// and its unit in white.
struct RectValueThumbShape
{
    double min = 0;
    double max = 1;
    QSize size{52, 24};
    int radius = 4;
    QString unit;
    // From the normalized value (0 to 1) to a text; none: the rounded value.
    std::function<QString(double)> formatter;
    static constexpr int kMaxTextWidth = 48;

    QSize preferredSize() const { return size; }
    QString text(double normalized) const;
    void paint(QPainter &painter, QPointF center, double normalized, const QColor &fill) const;
};

// The slider of the edge-scroll thickness: 20 to 150 px, one pixel a step.
class EdgeThicknessControl : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMin = 20;
    static constexpr int kMax = 150;

    EdgeThicknessControl(double value, std::function<void(double)> onChanged,
                         std::optional<QColor> primary = std::nullopt, QWidget *parent = nullptr);
    QSlider *slider() const { return m_slider; }
    const RectValueThumbShape &thumb() const { return m_thumb; }
    // What the thumb shows now ("45px").
    QString thumbText() const;
    QSize sizeHint() const override;

private:
    QSlider *m_slider;
    RectValueThumbShape m_thumb;
};

} // namespace quillon::remote
