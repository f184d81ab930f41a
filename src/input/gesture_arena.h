// The gesture arena: every pointer-down opens an arena for that pointer in
// which the recognizers that want the pointer compete. A member accepts (wins)
// or rejects (leaves); a lone remaining member wins; at the pointer's up the
// arena is swept (its first member wins) unless a member holds it.
#pragma once

#include <QHash>
#include <QList>

#include <memory>

namespace quillon::input {

class GestureClock;
class GestureTimer;

enum class GestureDisposition { accepted, rejected };

class GestureArenaMember
{
public:
    virtual ~GestureArenaMember() = default;
    virtual void acceptGesture(int pointer) = 0;
    virtual void rejectGesture(int pointer) = 0;
};

class GestureArenaManager;

// A member's place in one pointer's arena.
class GestureArenaEntry
{
public:
    GestureArenaEntry() = default;
    GestureArenaEntry(GestureArenaManager *arena, int pointer, GestureArenaMember *member)
        : m_arena(arena), m_pointer(pointer), m_member(member) {}
    void resolve(GestureDisposition disposition) const;
    int pointer() const { return m_pointer; }

private:
    GestureArenaManager *m_arena = nullptr;
    int m_pointer = 0;
    GestureArenaMember *m_member = nullptr;
};

class GestureArenaManager
{
public:
    // The clock defers the win of a lone member until the current event is handled.
    explicit GestureArenaManager(GestureClock &clock);
    ~GestureArenaManager();

    GestureArenaEntry add(int pointer, GestureArenaMember *member);
    // No more members: called after the pointer-down has been handed out.
    void close(int pointer);
    // At the pointer's up: the first member wins, unless the arena is held.
    void sweep(int pointer);
    // Each holder's hold counts apart: the arena stays held until every
    // holder has released it, so that one recognizer that gives up does not
    // end another's wait.
    void hold(int pointer, const void *holder = nullptr);
    // Sweeps now when a sweep was put off and no hold is left.
    void release(int pointer, const void *holder = nullptr);
    // Leaves every arena without a word, for a member that goes away.
    void forget(GestureArenaMember *member);

    bool hasArena(int pointer) const { return m_arenas.contains(pointer); }
    bool isHeld(int pointer) const;
    QList<GestureArenaMember *> members(int pointer) const;

private:
    friend class GestureArenaEntry;
    struct Arena
    {
        QList<GestureArenaMember *> members;
        bool isOpen = true;
        QList<const void *> holders;
        bool hasPendingSweep = false;
        GestureArenaMember *eagerWinner = nullptr;
    };
    void resolve(int pointer, GestureArenaMember *member, GestureDisposition disposition);
    void tryToResolveArena(int pointer, Arena &arena);
    void resolveByDefault();
    void resolveInFavorOf(int pointer, GestureArenaMember *member);

    QHash<int, Arena> m_arenas;
    std::unique_ptr<GestureTimer> m_defaultTimer;
    QList<int> m_defaultPending;
};

} // namespace quillon::input
