// The selection of one pane: entries of the listing shown, in the order
// they were selected (the first is a range's anchor, the last the cursor
// of keyboard navigation), compared by identity, never by name.
#pragma once

#include "files/file_directory.h"

#include "engine/object_registry.h"

#include <QList>

namespace quillon::files {

class SelectedItems
{
public:
    explicit SelectedItems(bool isLocal) : isLocal(isLocal) {}

    const bool isLocal;
    engine::Observable<QList<EntryPtr>> items;

    // Appends the entry unless it is there already; a drive is never added.
    void add(const EntryPtr &entry);
    void remove(const EntryPtr &entry);
    void clear();
    // Exactly the given entries in their order, drives included.
    void selectAll(const QList<EntryPtr> &entries);
    // Something other than drives is selected.
    bool valid() const;
    // After a new listing was read: each selected entry gives way to the new
    // entry of the same path and type (a later duplicate path wins); one
    // without such a partner is dropped. eachPathOnce: no two entries have
    // the same path (FileDirectory::eachPathOnce).
    void reconcile(const QList<EntryPtr> &entries, bool eachPathOnce = false);
};

} // namespace quillon::files
