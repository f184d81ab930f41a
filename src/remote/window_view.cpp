/*
 * Answers size and pixel ratio questions for a window through whichever of its pages is still
 * alive. The engine's registry holds one shared view, created by the first attach, and later pages
 * join it.
 */
#include "remote/window_view.h"

#include "engine/engine.h"

#include <QWidget>

namespace quillon::remote {

void WindowView::attach(engine::Engine &engine, QWidget *page)
{
    engine::ObjectRegistry &registry = engine.registry();
    std::shared_ptr<session::ImplicitView> filed = registry.find<session::ImplicitView>();
    if (!filed)
        filed = registry.put<session::ImplicitView>(std::make_shared<WindowView>());
    auto view = std::dynamic_pointer_cast<WindowView>(filed);
    // A view of another type already in the registry is left in place, and the page is not added.
    if (!view)
        return;
    // Drops the entries of deleted pages, which have turned null, so the list does not grow as
    // tabs come and go.
    view->m_pages.removeAll(QPointer<QWidget>());
    view->m_pages.append(page);
}

QWidget *WindowView::livePage() const
{
    for (const QPointer<QWidget> &page : m_pages) {
        if (page)
            return page;
    }
    return nullptr;
}

QSizeF WindowView::windowSize() const
{
    // The pages of one window share its top-level widget.
    QWidget *page = livePage();
    return page ? QSizeF(page->window()->size()) : QSizeF(0, 0);
}

double WindowView::devicePixelRatio() const
{
    QWidget *page = livePage();
    return page ? page->devicePixelRatioF() : 1.0;
}

} // namespace quillon::remote
