#include "cm/cm_file_model.h"

namespace quillon::cm {

void CmFileModel::onFileTransferLog(const QJsonObject &event)
{
    m_entries.append(event);
    count.set(static_cast<int>(m_entries.size()));
}

} // namespace quillon::cm
