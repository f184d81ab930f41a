// The strip entry of a remote tab: the tab's icon and label, and once the
// peer's connection is known, the connection icon (secure or not, direct
// or relayed) with its tooltip and the unread-chat badge.
#pragma once

#include "engine/object_registry.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {
class ConnectionType;
class DesktopTabController;
class StateGlobal;
} // namespace quillon::shell

namespace quillon::remote {

// The picture of a connection kind: "secure" or "insecure", then "" or "_relay".
QString connectionIconPath(const QString &secure, const QString &direct);
// The connection icon's tooltip: the connection text, then the fingerprint
// ("N/A" when empty), broken after its 40th character when longer.
QString connectionTooltip(engine::Engine &engine, const shell::ConnectionType &type, const QString &fingerprint);

class ConnectionTabEntry : public QWidget
{
    Q_OBJECT

public:
    ConnectionTabEntry(engine::Engine &engine, const QString &peerId, QWidget *icon, QWidget *label, QWidget *parent = nullptr);
    ~ConnectionTabEntry() override;

    // The connection icon; shown once the connection kind is valid.
    QLabel *connectionIcon() const { return m_connection; }
    QWidget *unreadBadge() const { return m_badge; }

    static constexpr int kConnectionIconSize = 18;

private:
    void refresh();

    engine::Engine &m_engine;
    QString m_peerId;
    std::shared_ptr<shell::ConnectionType> m_type;
    QLabel *m_connection = nullptr;
    QWidget *m_badge = nullptr;
    std::vector<int> m_listeners;
    std::shared_ptr<engine::Observable<QString>> m_fingerprint;
    int m_fingerprintListener = -1;
};

// The badge at the end of the tab strip while relative mouse mode holds the
// selected tab's pointer: how to get out of it.
class RelativeMouseModeHint : public QWidget
{
    Q_OBJECT

public:
    RelativeMouseModeHint(engine::Engine &engine, std::shared_ptr<shell::DesktopTabController> controller,
                          std::function<bool(QWidget *page)> isRemotePage, QWidget *parent = nullptr);
    ~RelativeMouseModeHint() override;

    bool shown() const;

private:
    void refresh();

    std::shared_ptr<shell::DesktopTabController> m_controller;
    std::function<bool(QWidget *page)> m_isRemotePage;
    std::shared_ptr<shell::StateGlobal> m_state;
    int m_tabsListener = -1;
    int m_modeListener = -1;
};

} // namespace quillon::remote
