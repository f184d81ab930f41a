// Full pages over a base widget: a page is pushed on top and the caller
// awaits its pop; the base shows again when the stack is empty. The main
// window's content sits on one: a page pushed there covers the whole window.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QStackedWidget>

#include <memory>

namespace quillon::ui {

class PageStack : public QStackedWidget
{
    Q_OBJECT

public:
    // Takes base as the bottom page.
    explicit PageStack(QWidget *base, QWidget *parent = nullptr);

    // The stack owns page; completes when it is popped (or the stack goes).
    QCoro::Task<void> push(QWidget *page);
    // Removes and deletes the top page; nothing when only the base is left.
    void pop();
    int depth() const { return count() - 1; }
    QWidget *top() const { return currentWidget(); }

    // The nearest stack that holds widget (its navigator), or null.
    static PageStack *of(const QWidget *widget);

Q_SIGNALS:
    void popped(QWidget *page);
};

} // namespace quillon::ui
