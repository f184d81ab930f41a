// The port-forwarding window: one tab per peer, each with its own
// port-forward session, listing the peer's forwarding rules (or, for an RDP
// tab, one row that opens an RDP tunnel) and adding and removing them.
#pragma once

#include "terminal/terminal_connection.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
}

namespace quillon::terminal {

// What a port field of the add row says of an edit it refused.
QString portRefusedText(engine::Engine &engine);

struct PortForwardRule
{
    int localPort = 0;
    QString remoteHost;
    int remotePort = 0;
    bool operator==(const PortForwardRule &) const = default;
};

// The rules of a peer record's JSON text; none when "port_forwards" is
// missing, not a list or holds an element of the wrong form.
std::optional<QList<PortForwardRule>> parsePortForwards(const QString &peerRecord);

// The arguments of one tab, from the window arguments or a "new_port_forward" call.
struct PortForwardArguments : PeerConnectArguments
{
    bool isRDP = false;

    static PortForwardArguments parse(const QJsonObject &arguments);
};

class PortForwardPage : public QWidget
{
    Q_OBJECT

public:
    PortForwardPage(engine::Engine &engine, PortForwardArguments arguments, std::shared_ptr<shell::DesktopTabController> controller,
                    QWidget *parent = nullptr);
    ~PortForwardPage() override;

    const std::shared_ptr<session::FFI> &ffi() const { return m_ffi; }
    const QString &peerId() const { return m_arguments.id; }
    bool isRDP() const { return m_arguments.isRDP; }
    const QList<PortForwardRule> &rules() const { return m_rules; }

    // Reads the rules from the peer's record again.
    void refreshTunnelConfig();
    // The add row's "Add"; finishes once the core answered and the list was read again.
    QCoro::Task<void> addRule();
    QCoro::Task<void> removeRule(int localPort);
    QCoro::Task<void> newRdp();

    QLineEdit *localPortField() const { return m_localPort; }
    QLineEdit *remoteHostField() const { return m_remoteHost; }
    QLineEdit *remotePortField() const { return m_remotePort; }
    // The reason the core gave for the last refused add or remove; empty when none.
    QString errorText() const;
    bool bannerShown() const;
    // Rows of the table below the header (the add row and the rules, or the RDP row).
    int tableRowCount() const;

Q_SIGNALS:
    void rulesChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeBanner();
    QWidget *makeHeader(bool withAction);
    QWidget *makeAddRow();
    QWidget *makeRdpRow();
    QWidget *makeRuleRow(int index, const PortForwardRule &rule);
    void rebuildRules();
    void showError(const QString &text);

    engine::Engine &m_engine;
    PortForwardArguments m_arguments;
    std::shared_ptr<shell::DesktopTabController> m_controller;
    std::shared_ptr<session::FFI> m_ffi;
    QList<PortForwardRule> m_rules;
    QWidget *m_banner = nullptr;
    QVBoxLayout *m_table = nullptr;
    QList<QWidget *> m_ruleRows;
    QLineEdit *m_localPort = nullptr;
    QLineEdit *m_remoteHost = nullptr;
    QLineEdit *m_remotePort = nullptr;
    QLabel *m_error = nullptr;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The body of a port-forwarding window: the tab controller, the tabs and the
// answers to other windows' calls.
class PortForwardTabPage : public QObject
{
    Q_OBJECT

public:
    PortForwardTabPage(engine::Engine &engine, QJsonObject arguments, QObject *parent = nullptr);
    ~PortForwardTabPage() override;

    const std::shared_ptr<shell::DesktopTabController> &controller() const { return m_controller; }
    int64_t windowId() const { return m_windowId; }
    shell::DesktopTabOptions frameOptions();
    void addInitialTab();
    QCoro::Task<QVariant> handleCall(QString method, QVariant argument, int64_t fromWindowId);

private:
    void addTab(const PortForwardArguments &arguments);
    void onSelected(const QString &key);
    void onRemoveId();

    engine::Engine &m_engine;
    QJsonObject m_arguments;
    std::shared_ptr<shell::DesktopTabController> m_controller;
    int64_t m_windowId = -1;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

using PortForwardFrameBuilder = std::function<QWidget *(std::shared_ptr<shell::DesktopTabController>, shell::DesktopTabOptions)>;

class DesktopPortForwardScreen : public QWidget
{
    Q_OBJECT

public:
    DesktopPortForwardScreen(engine::Engine &engine, const QJsonObject &arguments, const PortForwardFrameBuilder &frameBuilder,
                             QWidget *parent = nullptr);

    PortForwardTabPage *tabPage() const { return m_tabPage; }

private:
    PortForwardTabPage *m_tabPage = nullptr;
};

} // namespace quillon::terminal
