#include "files/selected_items.h"

#include <QHash>

#include <algorithm>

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
    QHash<QString, EntryPtr> byPath;
    // Grown once: a large listing would rehash it many times over.
    byPath.reserve(entries.size());
    for (const EntryPtr &entry : entries)
        byPath.insert(entry->path, entry);
    QList<EntryPtr> kept;
    kept.reserve(items.value().size());
    for (const EntryPtr &old : items.value()) {
        const EntryPtr partner = byPath.value(old->path);
        if (partner && partner->entryType == old->entryType)
            kept.append(partner);
    }
    items.update([&](QList<EntryPtr> &list) { list = std::move(kept); });
}

} // namespace quillon::files
