// Per-engine registry of objects by type and tag, and observable values.
#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace quillon::engine {

// A value whose changes notify its listeners (on the engine's thread).
template<typename T>
class Observable
{
public:
    using Listener = std::function<void(const T &)>;

    Observable() = default;
    explicit Observable(T value) : m_value(std::move(value)) {}

    const T &value() const { return m_value; }
    // Notifies only when the value changes.
    void set(T value)
    {
        if (m_value == value)
            return;
        m_value = std::move(value);
        notify();
    }
    // For values changed in place.
    template<typename F>
    void update(F &&change)
    {
        change(m_value);
        notify();
    }

    int listen(Listener listener)
    {
        const int id = m_nextId++;
        m_listeners.emplace(id, std::move(listener));
        return id;
    }
    void unlisten(int id) { m_listeners.erase(id); }
    int listenerCount() const { return static_cast<int>(m_listeners.size()); }

private:
    void notify()
    {
        // A listener may unlisten itself or others while we run.
        const auto listeners = m_listeners;
        for (const auto &[id, listener] : listeners) {
            if (m_listeners.count(id))
                listener(m_value);
        }
    }

    T m_value{};
    std::map<int, Listener> m_listeners;
    int m_nextId = 0;
};

class ObjectRegistry
{
public:
    // Files an object under its type and tag; an existing one stays unless replace.
    template<typename T>
    std::shared_ptr<T> put(std::shared_ptr<T> object, const QString &tag = {}, bool replace = false)
    {
        const Key key{std::type_index(typeid(T)), tag};
        auto it = m_objects.find(key);
        if (it != m_objects.end() && !replace)
            return std::static_pointer_cast<T>(it->second);
        m_objects[key] = object;
        return object;
    }

    template<typename T>
    std::shared_ptr<T> find(const QString &tag = {}) const
    {
        auto it = m_objects.find(Key{std::type_index(typeid(T)), tag});
        return it == m_objects.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    template<typename T>
    bool isRegistered(const QString &tag = {}) const
    {
        return m_objects.count(Key{std::type_index(typeid(T)), tag}) != 0;
    }

    template<typename T>
    bool remove(const QString &tag = {})
    {
        return m_objects.erase(Key{std::type_index(typeid(T)), tag}) != 0;
    }

    // Observable values are filed like any object.
    template<typename T>
    std::shared_ptr<Observable<T>> putValue(const QString &tag, T initial)
    {
        return put(std::make_shared<Observable<T>>(std::move(initial)), tag);
    }
    template<typename T>
    std::shared_ptr<Observable<T>> findValue(const QString &tag) const
    {
        return find<Observable<T>>(tag);
    }

    // Drops every object; an object may still use the registry while it goes away.
    void clear()
    {
        auto objects = std::exchange(m_objects, {});
        objects.clear();
    }

private:
    using Key = std::pair<std::type_index, QString>;
    std::map<Key, std::shared_ptr<void>> m_objects;
};

} // namespace quillon::engine
