#include "files/selected_items.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace quillon::files {

void SelectedItems::add(const EntryPtr &entry)
{
    if (!entry || entry->isDrive() || items.value().contains(entry))
        return;
    items.update([&](QList<EntryPtr> &list) { list.append(entry); });
}

void SelectedItems::remove(const EntryPtr &entry)
{
    if (!items.value().contains(entry))
        return;
    items.update([&](QList<EntryPtr> &list) { list.removeOne(entry); });
}

void SelectedItems::clear()
{
    if (items.value().isEmpty())
        return;
    items.update([](QList<EntryPtr> &list) { list.clear(); });
}

void SelectedItems::selectAll(const QList<EntryPtr> &entries)
{
    items.update([&](QList<EntryPtr> &list) { list = entries; });
}

bool SelectedItems::valid() const
{
    const QList<EntryPtr> &list = items.value();
    return std::any_of(list.begin(), list.end(), [](const EntryPtr &entry) { return entry && !entry->isDrive(); });
}

void SelectedItems::reconcile(const QList<EntryPtr> &entries)
{
    const QList<EntryPtr> &old = items.value();
    if (old.isEmpty())
        return;
    // An open-addressed table of positions in entries, each with its path's
    // hash: a probe reads a row only when the hashes agree, and no node,
    // string or row is copied per entry. At most three quarters full: a
    // probe that runs on stays within a line or two of slots, and a smaller
    // table is fewer fresh pages and cache misses.
    struct Slot
    {
        quint32 hash = 0;
        qint32 index = -1;
    };
    const qsizetype count = entries.size();
    std::size_t slots = 16;
    while (slots < std::size_t(count) + std::size_t(count) / 3)
        slots *= 2;
    const std::size_t mask = slots - 1;
    std::vector<Slot> table(slots);
    const auto slotOf = [&](const QString &path, quint32 hash) {
        std::size_t at = hash & mask;
        while (table[at].index >= 0 && (table[at].hash != hash || entries.at(table[at].index)->path != path))
            at = (at + 1) & mask;
        return at;
    };
    const auto hashOf = [](const QString &path) { return quint32(qHash(path)); };
    for (qsizetype i = 0; i < count; ++i) {
        const QString &path = entries.at(i)->path;
        const quint32 hash = hashOf(path);
        // A later duplicate path takes the slot.
        table[slotOf(path, hash)] = Slot{hash, qint32(i)};
    }
    // While every selected row finds the row at its own place, the selection
    // is the whole listing in order (all selected, then a reload): it then
    // shares the listing's list instead of a copy of 100,000 references.
    bool whole = old.size() == count;
    QList<EntryPtr> kept;
    for (qsizetype i = 0; i < old.size(); ++i) {
        const EntryPtr &was = old.at(i);
        const qint32 at = table[slotOf(was->path, hashOf(was->path))].index;
        const bool found = at >= 0 && entries.at(at)->entryType == was->entryType;
        if (whole) {
            if (found && at == i)
                continue;
            whole = false;
            kept.reserve(old.size());
            for (qsizetype j = 0; j < i; ++j)
                kept.append(entries.at(j));
        }
        if (found)
            kept.append(entries.at(at));
    }
    if (whole)
        kept = entries;
    items.update([&](QList<EntryPtr> &list) { list = std::move(kept); });
}

} // namespace quillon::files
