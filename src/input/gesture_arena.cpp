/*
 * Decides which of the members competing for a pointer gets it. add fills an open arena, close
 * ends the joining and settles what is already clear, and sweep gives what is left to the first
 * member or waits for the holders. An accept made while the arena is open is only remembered as
 * eagerWinner; after close it wins at once, held or not. Each path that picks a winner takes the
 * arena out of m_arenas before it calls the members, so a call back from one of them finds nothing
 * left to resolve.
 */
#include "input/gesture_arena.h"

#include "input/gesture_clock.h"

namespace quillon::input {

void GestureArenaEntry::resolve(GestureDisposition disposition) const
{
    if (m_arena)
        m_arena->resolve(m_pointer, m_member, disposition);
}

GestureArenaManager::GestureArenaManager(GestureClock &clock) : m_defaultTimer(clock.createTimer()) {}

GestureArenaManager::~GestureArenaManager() = default;

GestureArenaEntry GestureArenaManager::add(int pointer, GestureArenaMember *member)
{
    Arena &arena = m_arenas[pointer];
    // A second add by the same member keeps its first place, which matters because sweep favours
    // the first.
    if (!arena.members.contains(member))
        arena.members.append(member);
    return GestureArenaEntry(this, pointer, member);
}

void GestureArenaManager::close(int pointer)
{
    const auto it = m_arenas.find(pointer);
    if (it == m_arenas.end())
        return;
    it->isOpen = false;
    tryToResolveArena(pointer, *it);
}

void GestureArenaManager::sweep(int pointer)
{
    const auto it = m_arenas.find(pointer);
    if (it == m_arenas.end())
        return;
    // The sweep is only noted here; the release that takes the last holder away runs it.
    if (!it->holders.isEmpty()) {
        it->hasPendingSweep = true;
        return;
    }
    const Arena arena = *it;
    m_arenas.erase(it);
    if (arena.members.isEmpty())
        return;
    arena.members.first()->acceptGesture(pointer);
    for (qsizetype i = 1; i < arena.members.size(); ++i)
        arena.members[i]->rejectGesture(pointer);
}

void GestureArenaManager::hold(int pointer, const void *holder)
{
    const auto it = m_arenas.find(pointer);
    if (it != m_arenas.end() && !it->holders.contains(holder))
        it->holders.append(holder);
}

void GestureArenaManager::release(int pointer, const void *holder)
{
    const auto it = m_arenas.find(pointer);
    if (it == m_arenas.end())
        return;
    it->holders.removeAll(holder);
    if (it->holders.isEmpty() && it->hasPendingSweep)
        sweep(pointer);
}

void GestureArenaManager::forget(GestureArenaMember *member)
{
    for (auto it = m_arenas.begin(); it != m_arenas.end(); ++it) {
        // No member is called and no arena is decided here. eagerWinner is cleared too, since
        // close would otherwise call a member that is gone.
        it->members.removeAll(member);
        it->holders.removeAll(member);
        if (it->eagerWinner == member)
            it->eagerWinner = nullptr;
    }
}

bool GestureArenaManager::isHeld(int pointer) const
{
    const auto it = m_arenas.constFind(pointer);
    return it != m_arenas.constEnd() && !it->holders.isEmpty();
}

QList<GestureArenaMember *> GestureArenaManager::members(int pointer) const
{
    return m_arenas.value(pointer).members;
}

void GestureArenaManager::resolve(int pointer, GestureArenaMember *member, GestureDisposition disposition)
{
    const auto it = m_arenas.find(pointer);
    if (it == m_arenas.end() || !it->members.contains(member))
        return; // already resolved
    if (disposition == GestureDisposition::rejected) {
        // The member leaves before it is told, so a second reject from inside rejectGesture
        // returns at the check above.
        it->members.removeAll(member);
        if (it->eagerWinner == member)
            it->eagerWinner = nullptr;
        member->rejectGesture(pointer);
        // The member may have swept or resolved the arena meanwhile.
        const auto again = m_arenas.find(pointer);
        if (again != m_arenas.end() && !again->isOpen)
            tryToResolveArena(pointer, *again);
        return;
    }
    if (it->isOpen) {
        if (!it->eagerWinner)
            it->eagerWinner = member;
        return;
    }
    resolveInFavorOf(pointer, member);
}

void GestureArenaManager::tryToResolveArena(int pointer, Arena &arena)
{
    if (arena.members.size() == 1) {
        // The lone member wins once the current event has been handled, so
        // that it never wins from inside another member's call.
        if (!m_defaultPending.contains(pointer))
            m_defaultPending.append(pointer);
        if (!m_defaultTimer->isActive())
            m_defaultTimer->start(std::chrono::milliseconds(0), [this] { resolveByDefault(); });
    } else if (arena.members.isEmpty()) {
        // This destroys the Arena that the parameter refers to, so nothing may use it afterwards;
        // the same holds after resolveInFavorOf.
        m_arenas.remove(pointer);
    } else if (arena.eagerWinner) {
        resolveInFavorOf(pointer, arena.eagerWinner);
    }
}

void GestureArenaManager::resolveByDefault()
{
    // The list is emptied first, so a pointer queued by a winner's call goes into a new list and a
    // new timer run.
    const QList<int> pending = std::exchange(m_defaultPending, {});
    for (const int pointer : pending) {
        const auto it = m_arenas.find(pointer);
        if (it == m_arenas.end() || it->members.size() != 1)
            continue; // resolved or joined meanwhile
        GestureArenaMember *winner = it->members.first();
        m_arenas.erase(it);
        winner->acceptGesture(pointer);
    }
}

void GestureArenaManager::resolveInFavorOf(int pointer, GestureArenaMember *member)
{
    const auto it = m_arenas.find(pointer);
    if (it == m_arenas.end())
        return;
    const QList<GestureArenaMember *> members = it->members;
    m_arenas.erase(it);
    // The losers are told first: with members A, B and C and B winning, the calls are reject A,
    // reject C, accept B.
    for (GestureArenaMember *other : members) {
        if (other != member)
            other->rejectGesture(pointer);
    }
    member->acceptGesture(pointer);
}

} // namespace quillon::input
