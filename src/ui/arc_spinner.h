#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace quillon::shell {

// An indeterminate progress indicator: a three-quarter arc that turns while the
// widget is shown. Each page keeps its own size and colour.
class ArcSpinner : public QWidget
{
public:
    struct Look
    {
        int size = 36;
        qreal penWidth = 4;
        qreal inset = 3;
        int stepDegrees = 12;
        int intervalMs = 30;
        // Invalid: the theme's primary colour, read at each paint.
        QColor colour;
    };

    explicit ArcSpinner(const Look &look, QWidget *parent = nullptr);

    int angle() const { return m_angle; }
    bool turning() const { return m_timer.isActive(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace quillon::shell
