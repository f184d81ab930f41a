// The window as the session canvases read it: one per window, filed in the
// window's registry by the first session page and kept for the window's
// life. It measures the window through whichever of the window's session
// pages is still there, so a closed tab leaves the others measured.
#pragma once

#include "session/canvas_model.h"

#include <QList>
#include <QPointer>

class QWidget;

namespace quillon::engine {
class Engine;
}

namespace quillon::remote {

class WindowView : public session::ImplicitView
{
public:
    // Adds the page to the window's view, filing the view when the window
    // has none. A view filed by someone else (a test's) stays as it is.
    static void attach(engine::Engine &engine, QWidget *page);

    QSizeF windowSize() const override;
    double devicePixelRatio() const override;

private:
    QWidget *livePage() const;

    QList<QPointer<QWidget>> m_pages;
};

} // namespace quillon::remote
