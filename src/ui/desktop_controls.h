// Small controls that several desktop pages share.
#pragma once

#include "ui/ui_types.h"

#include <QAbstractButton>
#include <QIcon>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// A 150 pixels wide text button whose text shrinks to fit.
class FixedWidthButton : public QWidget
{
    Q_OBJECT

public:
    // textKey is translated when shown.
    FixedWidthButton(engine::Engine &engine, const QString &textKey, std::function<void()> onTap, QWidget *parent = nullptr);

    bool isPressed() const { return m_pressed; }
    bool isHovered() const { return m_hover; }
    // The font size the text fits in (20 down to 12).
    int fittedFontSize() const;
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_text;
    std::function<void()> m_onTap;
    bool m_pressed = false;
    bool m_hover = false;
};

// An icon button with a hover colour and a tooltip.
class MenuButton : public QWidget
{
    Q_OBJECT

public:
    MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget *child, const QString &tooltip,
               QMargins padding = {}, QWidget *parent = nullptr);

    bool isHovered() const { return m_hover; }
    QColor currentColor() const { return m_hover ? m_hoverColor : m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onPressed;
    QColor m_color;
    QColor m_hoverColor;
    QMargins m_padding;
    bool m_hover = false;
};

// A thin vertical line between columns that reports horizontal drags.
class DraggableDivider : public QWidget
{
    Q_OBJECT

public:
    explicit DraggableDivider(std::function<void(double dx)> onMove, QMargins padding = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    std::function<void(double)> m_onMove;
    QMargins m_padding;
    double m_lastX = 0;
};

// Wraps a window's whole app so that it can be built again.
class RefreshWrapper : public QWidget
{
    Q_OBJECT

public:
    using Builder = std::function<QWidget *(QWidget *context)>;

    // thisWindowId: the session window's id; none in the main-engine windows.
    RefreshWrapper(Builder builder, std::optional<int64_t> thisWindowId, QWidget *parent = nullptr);

    // The nearest wrapper at or above w; none (and a log line) without one.
    static RefreshWrapper *of(QWidget *w);
    // Re-creates every element below the wrapper.
    void rebuild();
    QWidget *child() const { return m_child; }

private:
    void build();

    Builder m_builder;
    std::optional<int64_t> m_windowId;
    QPointer<QWidget> m_child;
};


// Type-to-find in a list: each typed character goes to the buffer, whose
// answer picks the action.
class ListSearchActionListener : public QWidget
{
    Q_OBJECT

public:
    // The time-limited text buffer of the shared helpers.
    struct Buffer
    {
        std::function<ListSearchAction(const QString &character)> input;
        std::function<QString()> text;
    };

    ListSearchActionListener(Buffer buffer, QWidget *child, std::function<void(const QString &)> onNext,
                             std::function<void(const QString &)> onSearch, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    Buffer m_buffer;
    std::function<void(const QString &)> m_onNext;
    std::function<void(const QString &)> m_onSearch;
};

// An icon that turns once per press.
class AnimatedRotationWidget : public QWidget
{
    Q_OBJECT

public:
    AnimatedRotationWidget(QIcon icon, int iconSize, std::function<void()> onPressed, std::function<void(bool)> onHover,
                           QWidget *parent = nullptr);

    int turns() const { return m_turns; }
    double angle() const { return m_angle; }
    void press();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QIcon m_icon;
    int m_iconSize;
    std::function<void()> m_onPressed;
    std::function<void(bool)> m_onHover;
    int m_turns = 0;
    double m_angle = 0;
    QVariantAnimation *m_animation;
};

// An entry of the main window's workspace navigation.
class NavItem : public QWidget
{
    Q_OBJECT

public:
    NavItem(QIcon icon, const QString &label, bool collapsed, bool selected, std::function<void()> onTap,
            QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    bool isCollapsed() const { return m_collapsed; }
    QString label() const { return m_label; }
    // The label as drawn: cut with an ellipsis where it does not fit.
    QString shownLabel() const;
    // The largest pixel size, from font's own down to 10, at which every
    // label fits entries of that width and horizontal padding.
    static int fittingPixelSize(const QStringList &labels, const QFont &font, int itemWidth, int padding);
    // Space left and right of the content (16 unless set).
    void setHorizontalPadding(int padding);
    QColor foreground() const;
    QColor background() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRect iconRect() const;
    QRect labelRect() const;

    QIcon m_icon;
    QString m_label;
    bool m_collapsed;
    bool m_selected;
    std::function<void()> m_onTap;
    int m_padding = 16;
};


// An on/off switch drawn as a track with a knob, 40 x 22.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quillon::shell
