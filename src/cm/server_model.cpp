#include "cm/server_model.h"

#include "bridge/quillon_impl.h"

namespace quillon::cm {

QCoro::Task<void> ServerModel::startService()
{
    m_started.set(true);
    co_await m_core.mainStartService();
}

} // namespace quillon::cm
