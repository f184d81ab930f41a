#include "directory/group_model.h"

#include "bridge/quillon_impl.h"
#include "directory/directory_log.h"
#include "directory/peers.h"

namespace quillon::directory {

GroupModel::GroupModel(PlatformFFI &platform, QuillonImpl &core, std::weak_ptr<UserModel> userModel)
    : m_core(core)
    , m_userModel(std::move(userModel))
{
    m_peersModel = std::make_unique<Peers>(
        platform, [this] { return m_peers; }, QStringLiteral("load_group_peers"), QStringLiteral("group peer"));
}

GroupModel::~GroupModel() = default;

QCoro::Task<void> GroupModel::loadCache()
{
    if (m_cacheLoadTried)
        co_return;
    m_cacheLoadTried = true;
    const QString token = m_core.mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty())
        co_return;
    try {
        const QString text = co_await m_core.mainLoadGroup();
        m_cache = forms::parseGroupCache(text, token);
    } catch (const std::exception &error) {
        qCWarning(lcDirectory) << "load group cache: " << error.what();
    }
    if (!m_cache)
        co_return;
    m_peers.clear();
    for (const QJsonValue &record : std::as_const(m_cache->peers)) {
        if (!record.isObject()) {
            qCWarning(lcDirectory) << "load group cache: a peer that is not an object; skipped";
            continue;
        }
        try {
            auto peer = std::make_shared<Peer>(Peer::fromJson(record.toObject()));
            m_peers.append(std::move(peer));
        } catch (const std::exception &error) {
            qCWarning(lcDirectory) << "load group cache: " << error.what();
        }
    }
}

QCoro::Task<void> GroupModel::pull(bool force)
{
    Q_UNUSED(force)
    co_return;
}

QCoro::Task<void> GroupModel::reset()
{
    m_cache.reset();
    m_peers.clear();
    co_await m_core.mainClearGroup();
}

} // namespace quillon::directory
