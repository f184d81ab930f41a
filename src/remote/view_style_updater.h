// Tells the canvas and the input model the view's size whenever it or the
// screen's pixel ratio changes, once per frame however often it changed.
#pragma once

#include <QObject>
#include <QSizeF>

#include <functional>
#include <optional>

class QWidget;

namespace quillon::remote {

class ViewStyleUpdater : public QObject
{
public:
    // updateViewStyle runs first, then updateImageWidgetSize with the size.
    ViewStyleUpdater(QWidget *view, std::function<void()> updateViewStyle, std::function<void(QSizeF size)> updateImageWidgetSize);

    // The view was laid out with size at a pixel ratio.
    void report(QSizeF size, double devicePixelRatio);
    bool updatePending() const { return m_updatePending; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    QWidget *m_view;
    std::function<void()> m_updateViewStyle;
    std::function<void(QSizeF size)> m_updateImageWidgetSize;
    std::optional<QSizeF> m_lastSize;
    std::optional<double> m_lastDevicePixelRatio;
    bool m_updatePending = false;
};

} // namespace quillon::remote
