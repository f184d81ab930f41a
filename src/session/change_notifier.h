// The listeners of an observable model: views and sibling models subscribe
// and are told after every change the model announces.
#pragma once

#include <functional>
#include <map>

namespace quillon::session {

class ChangeNotifier
{
public:
    using Listener = std::function<void()>;

    int addListener(Listener listener)
    {
        const int id = m_nextId++;
        m_listeners.emplace(id, std::move(listener));
        return id;
    }
    void removeListener(int id) { m_listeners.erase(id); }
    int listenerCount() const { return static_cast<int>(m_listeners.size()); }

    void notifyListeners()
    {
        // A listener may remove itself or others while we run.
        const auto listeners = m_listeners;
        for (const auto &[id, listener] : listeners) {
            if (m_listeners.count(id))
                listener();
        }
    }

protected:
    ~ChangeNotifier() = default;

private:
    std::map<int, Listener> m_listeners;
    int m_nextId = 0;
};

} // namespace quillon::session
