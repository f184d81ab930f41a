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

namespace {

// Every entry has its partner at its own place: the paths and types agree
// place by place, and no path comes twice (so no later duplicate takes it).
bool partnersInPlace(const QList<EntryPtr> &old, const QList<EntryPtr> &entries, bool eachPathOnce)
{
    if (!eachPathOnce || old.size() != entries.size())
        return false;
    for (qsizetype i = 0; i < old.size(); ++i) {
        const Entry &was = *old.at(i);
        const Entry &now = *entries.at(i);
        if (was.entryType != now.entryType || was.path != now.path)
            return false;
    }
    return true;
}

} // namespace

void SelectedItems::reconcile(const QList<EntryPtr> &entries, bool eachPathOnce)
{
    const QList<EntryPtr> &old = items.value();
    if (old.isEmpty())
        return;
    // Everything selected, then a reload of the same rows: the selection is
    // the new listing, read place by place without a table.
    if (partnersInPlace(old, entries, eachPathOnce)) {
        items.update([&](QList<EntryPtr> &list) { list = entries; });
        return;
    }
    // The new rows' places by path, the paths viewed in place; a later
    // duplicate path takes the place.
    QHash<QStringView, qsizetype> placeOf;
    placeOf.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        placeOf.insert(entries.at(i)->path, i);
    // While every selected row finds the row at its own place, the selection
    // is the whole listing in order (all selected, then a reload): it then
    // shares the listing's list instead of a copy of 100,000 references.
    bool whole = old.size() == entries.size();
    QList<EntryPtr> kept;
    for (qsizetype i = 0; i < old.size(); ++i) {
        const EntryPtr &was = old.at(i);
        const auto place = placeOf.constFind(was->path);
        const bool found = place != placeOf.cend() && entries.at(*place)->entryType == was->entryType;
        if (whole) {
            if (found && *place == i)
                continue;
            whole = false;
            kept.reserve(old.size());
            for (qsizetype j = 0; j < i; ++j)
                kept.append(entries.at(j));
        }
        if (found)
            kept.append(entries.at(*place));
    }
    if (whole)
        kept = entries;
    items.update([&](QList<EntryPtr> &list) { list = std::move(kept); });
}

} // namespace quillon::files
