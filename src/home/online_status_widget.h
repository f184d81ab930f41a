// The home tab's status line: whether this device's service runs and is
// registered with the rendezvous service, so that peers reach it by its ID.
// It polls the core every second for as long as it lives, shown or not,
// publishes the status for the window, and offers to start a stopped service.
#pragma once

#include "engine/object_registry.h"
#include "ui/ui_types.h"

#include <QCoroTask>
#include <QColor>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;

namespace quillon::engine {
class Engine;
}

namespace quillon::home {

class ClockPoll;
class LinkButton;

class OnlineStatusWidget : public QWidget
{
    Q_OBJECT

public:
    // incomingOnly: the translated texts and the plain start link of an
    // incoming-only build; else the device-ID texts. onSvcStatusBuilt runs
    // each time the status text is built.
    OnlineStatusWidget(engine::Engine &engine, bool incomingOnly, std::function<void()> onSvcStatusBuilt = {}, QWidget *parent = nullptr);
    ~OnlineStatusWidget() override;

    // One poll: the connection status (and the video connection count)
    // for the window, and whether the public server is in use.
    QCoro::Task<void> updateStatus();

    std::shared_ptr<engine::Observable<bool>> serviceStopped() const { return m_serviceStopped; }
    bool usingPublicServer() const { return m_usingPublicServer; }
    bool startingService() const { return m_startingService; }
    bool polling() const;
    QColor dotColor() const;
    // The status text as shown (without the set-up link).
    QString statusText() const { return m_status; }
    // ", " and the set-up link follow the status text.
    bool setupLinkShown() const { return m_setupShown; }
    LinkButton *startLink() const { return m_startLink; }

    static constexpr std::chrono::milliseconds kPollInterval{1000};
    static constexpr int kStartReads = 12;
    static constexpr std::chrono::milliseconds kStartReadGap{1000};

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void onStartLink();
    QCoro::Task<void> startDeviceIdService();
    shell::SvcStatus status() const;

    engine::Engine &m_engine;
    bool m_incomingOnly;
    std::function<void()> m_onSvcStatusBuilt;
    std::shared_ptr<engine::Observable<bool>> m_serviceStopped;
    int m_stoppedListener = -1;
    int m_statusListener = -1;
    bool m_usingPublicServer = true;
    bool m_startingService = false;
    std::unique_ptr<ClockPoll> m_poll;
    QWidget *m_dot;
    // The status and the set-up link, one paragraph that wraps.
    QLabel *m_text;
    QString m_status;
    bool m_setupShown = false;
    LinkButton *m_startLink;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace quillon::home
