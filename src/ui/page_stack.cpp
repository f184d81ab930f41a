/*
 * Stacks pages over a base widget and lets the coroutine that pushed a page wait until that page
 * is destroyed. pop() takes the top page off and schedules its deletion, whose destroyed signal
 * ends the wait in push().
 */
#include "page_stack.h"

#include <QTimer>

#include <coroutine>

namespace quillon::ui {

namespace {

// Resumes on the next turn of the event loop after the page is destroyed,
// never inside its destructor.
struct PageGone
{
    QPointer<QWidget> page;
    // A page that is already gone will send no destroyed signal, so the wait ends at once.
    bool await_ready() const noexcept { return !page; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(page, &QObject::destroyed, [handle] { QTimer::singleShot(0, [handle] { handle.resume(); }); });
    }
    void await_resume() const noexcept {}
};

} // namespace

PageStack::PageStack(QWidget *base, QWidget *parent) : QStackedWidget(parent)
{
    addWidget(base);
}

QCoro::Task<void> PageStack::push(QWidget *page)
{
    addWidget(page);
    setCurrentWidget(page);
    PageGone gone{page};
    co_await gone;
}

PageStack *PageStack::of(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<PageStack *>(w))
            return stack;
    }
    return nullptr;
}

void PageStack::pop()
{
    // Index 0 holds the base, which pop() leaves in place.
    if (count() <= 1)
        return;
    QWidget *page = widget(count() - 1);
    removeWidget(page);
    setCurrentIndex(count() - 1);
    Q_EMIT popped(page);
    page->deleteLater();
}

} // namespace quillon::ui
