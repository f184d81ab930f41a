// A scroll bar of the remote view as the canvas drives it.
#pragma once

#include "session/canvas_model.h"

#include <QPointer>
#include <QScrollBar>

namespace quillon::remote {

class ScrollBarController : public session::ScrollController
{
public:
    explicit ScrollBarController(QScrollBar *bar = nullptr) : m_bar(bar) {}

    void attach(QScrollBar *bar) { m_bar = bar; }
    bool attached() const override { return !m_bar.isNull(); }
    double position() const override { return m_bar ? m_bar->value() : 0; }
    double maximum() const override { return m_bar ? m_bar->maximum() : 0; }
    double viewport() const override { return m_bar ? m_bar->pageStep() : 0; }
    // A bar holds whole pixels.
    void jumpTo(double position) override
    {
        if (m_bar)
            m_bar->setValue(qRound(position));
    }

private:
    QPointer<QScrollBar> m_bar;
};

} // namespace quillon::remote
