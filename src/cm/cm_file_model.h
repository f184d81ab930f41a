// The connection manager's log of the file transfers of its connections.
#pragma once

#include "engine/object_registry.h"

#include <QJsonObject>
#include <QList>

namespace quillon::cm {

class CmFileModel
{
public:
    // One entry of the log as the core reports it.
    void onFileTransferLog(const QJsonObject &event);

    const QList<QJsonObject> &entries() const { return m_entries; }
    // Counts the entries; listeners follow the log.
    engine::Observable<int> count{0};

private:
    QList<QJsonObject> m_entries;
};

} // namespace quillon::cm
