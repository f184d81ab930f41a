// The square hover buttons of the tab bar.
#pragma once

#include <QWidget>

#include <functional>

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// The roles of the bar's icons; drawn as simple strokes.
enum class TabbarGlyph { minimize, maximize, restore, close, arrowDown, add };

class ActionIcon : public QWidget
{
    Q_OBJECT

public:
    // message is a translation key for the tooltip (empty: none). Without
    // onTap the icon is grey and the button does nothing.
    ActionIcon(engine::Engine &engine, const QString &message, TabbarGlyph glyph, std::function<void()> onTap,
               bool closeStyle = false, int iconSize = kIconSize, int buttonSize = kButtonSize, QWidget *parent = nullptr);

    void setOnTap(std::function<void()> onTap);
    // Receives the position of a press (window coordinates).
    void setOnTapDown(std::function<void(QPoint)> onTapDown) { m_onTapDown = std::move(onTapDown); }
    void setGlyph(TabbarGlyph glyph);
    TabbarGlyph glyph() const { return m_glyph; }
    // A new tooltip key (empty: none).
    void setMessage(const QString &message);
    bool isHovered() const { return m_hover; }
    bool isActive() const { return static_cast<bool>(m_onTap); }
    // Runs onTap as a click would.
    void tap();
    QString tooltipText() const { return m_tooltip; }

    static constexpr int kIconSize = 12;
    static constexpr int kButtonSize = 27;
    static constexpr int kTooltipDelayMs = 1000;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    std::function<void()> m_onTap;
    std::function<void(QPoint)> m_onTapDown;
    TabbarGlyph m_glyph;
    bool m_closeStyle;
    int m_iconSize;
    bool m_hover = false;
    int m_hoverGeneration = 0;
    bool m_pressed = false;
    engine::Engine *m_engine;
    QString m_message;
    QString m_tooltip;
};

// Draws a glyph of the bar in rect.
void paintTabbarGlyph(QPainter &painter, TabbarGlyph glyph, const QRectF &rect, const QColor &color);

// "New Connection": brings the main window to the front (the window call
// "main_window_on_top" with an empty text).
ActionIcon *makeAddButton(engine::Engine &engine, std::function<void()> mainWindowOnTop, QWidget *parent = nullptr);

} // namespace quillon::shell
