/*
 * Keeps a list of owner and handler pairs for each pointer, in the order they were added, and
 * passes an event to the list of its pointer. A route's id, unlike its owner, is used only once,
 * so route() can tell its routes apart while handlers add and remove them. A pointer left without
 * routes loses its entry in the map.
 */
#include "input/pointer_router.h"

namespace quillon::input {

void PointerRouter::addRoute(int pointer, const void *owner, Handler handler)
{
    QList<Route> &routes = m_routes[pointer];
    for (Route &route : routes) {
        if (route.owner == owner) {
            // The route keeps its id and place, so a route() under way that has yet to reach it
            // calls the new handler.
            route.handler = std::move(handler);
            return;
        }
    }
    routes.append(Route{owner, m_nextId++, std::move(handler)});
}

void PointerRouter::removeRoute(int pointer, const void *owner)
{
    const auto it = m_routes.find(pointer);
    if (it == m_routes.end())
        return;
    it->removeIf([owner](const Route &route) { return route.owner == owner; });
    if (it->isEmpty())
        m_routes.erase(it);
}

void PointerRouter::removeRoutes(const void *owner)
{
    for (auto it = m_routes.begin(); it != m_routes.end();) {
        it->removeIf([owner](const Route &route) { return route.owner == owner; });
        it = it->isEmpty() ? m_routes.erase(it) : std::next(it);
    }
}

bool PointerRouter::hasRoute(int pointer, const void *owner) const
{
    const auto it = m_routes.constFind(pointer);
    if (it == m_routes.constEnd())
        return false;
    return std::any_of(it->begin(), it->end(), [owner](const Route &route) { return route.owner == owner; });
}

void PointerRouter::route(const PointerEvent &event)
{
    // Walks a copy, as handlers may change m_routes. Looking each route up by id makes one that
    // was removed and added again wait for the next event.
    const QList<Route> routes = m_routes.value(event.pointer);
    for (const Route &route : routes) {
        const auto current = m_routes.constFind(event.pointer);
        if (current == m_routes.constEnd())
            return;
        const auto still = std::find_if(current->begin(), current->end(),
                                        [&route](const Route &r) { return r.id == route.id; });
        if (still == current->end())
            continue;
        const Handler handler = still->handler; // the handler may remove its own route
        handler(event);
    }
}

} // namespace quillon::input
