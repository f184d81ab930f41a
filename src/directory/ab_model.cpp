#include "directory/ab_model.h"

#include "bridge/core_peer_forms.h"
#include "bridge/quillon_impl.h"
#include "directory/directory_log.h"
#include "directory/peers.h"

namespace quillon::directory {

QString toString(ForcePullAb force)
{
    return force == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent") : QStringLiteral("ForcePullAb.current");
}

AbModel::AbModel(PlatformFFI &platform, QuillonImpl &core, std::weak_ptr<UserModel> userModel)
    : m_core(core)
    , m_userModel(std::move(userModel))
{
    m_peersModel = std::make_unique<Peers>(
        platform, [this] { return currentAbPeers(); }, QStringLiteral("load_address_book_peers"), QStringLiteral("address book peer"));
}

AbModel::~AbModel() = default;

QCoro::Task<void> AbModel::loadCache()
{
    if (m_cacheLoadTried)
        co_return;
    m_cacheLoadTried = true;
    const QString token = m_core.mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty())
        co_return;
    try {
        const QString text = co_await m_core.mainLoadAb();
        m_books = forms::parseAbCache(text, token);
    } catch (const std::exception &error) {
        qCWarning(lcDirectory) << "load ab cache: " << error.what();
    }
}

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force)
{
    Q_UNUSED(force)
    co_return;
}

QCoro::Task<void> AbModel::reset()
{
    qCDebug(lcDirectory) << "reset ab model";
    m_books.reset();
    m_currentPeers.clear();
    co_await m_core.mainClearAb();
}

QCoro::Task<void> AbModel::changePersonalHashPassword(QString id, QString hash)
{
    if (id.isEmpty())
        co_return;
    m_personalHashes.insert(id, hash);
}

} // namespace quillon::directory
