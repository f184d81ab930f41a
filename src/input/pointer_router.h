// Routes the events of a tracked pointer to the handlers of the recognizers
// that track it, whatever view the pointer moves over.
#pragma once

#include "input/pointer_event.h"

#include <QHash>
#include <QList>

#include <functional>

namespace quillon::input {

class PointerRouter
{
public:
    using Handler = std::function<void(const PointerEvent &)>;

    // One route per pointer and owner; adding again replaces the handler.
    void addRoute(int pointer, const void *owner, Handler handler);
    void removeRoute(int pointer, const void *owner);
    // Drops every route of an owner that goes away.
    void removeRoutes(const void *owner);
    bool hasRoute(int pointer, const void *owner) const;
    // Calls the pointer's handlers in the order they were added; a route
    // removed by an earlier handler is skipped.
    void route(const PointerEvent &event);

private:
    struct Route
    {
        const void *owner;
        quint64 id;
        Handler handler;
    };
    QHash<int, QList<Route>> m_routes;
    quint64 m_nextId = 1;
};

} // namespace quillon::input
