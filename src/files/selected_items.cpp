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
    if (items.value().isEmpty())
        return;
    // An open-addressed table of positions in entries: no node, string or
    // row is copied per entry, which kept a reload of a large folder with
    // everything selected well over a frame.
    const qsizetype count = entries.size();
    std::size_t slots = 16;
    while (slots < std::size_t(count) * 2)
        slots *= 2;
    const std::size_t mask = slots - 1;
    std::vector<qsizetype> table(slots, -1);
    const auto slotOf = [&](QStringView path, std::size_t hash) {
        std::size_t at = hash & mask;
        while (table[at] >= 0 && entries.at(table[at])->path != path)
            at = (at + 1) & mask;
        return at;
    };
    for (qsizetype i = 0; i < count; ++i) {
        const QString &path = entries.at(i)->path;
        // A later duplicate path takes the slot.
        table[slotOf(path, qHash(path))] = i;
    }
    QList<EntryPtr> kept;
    kept.reserve(items.value().size());
    for (const EntryPtr &old : items.value()) {
        const qsizetype at = table[slotOf(old->path, qHash(old->path))];
        if (at >= 0 && entries.at(at)->entryType == old->entryType)
            kept.append(entries.at(at));
    }
    items.update([&](QList<EntryPtr> &list) { list = std::move(kept); });
}

} // namespace quillon::files
