// The least a session needs of the models that live in folders above this
// one, used while those folders hand over no factory of their own.
#pragma once

#include "session/model_slots.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace quillon::session {

class FFI;

// Keeps the trackpad speed; everything else is input the session does not
// send yet.
class BasicInputModel : public SessionInputModel
{
public:
    explicit BasicInputModel(std::weak_ptr<FFI> session) : m_session(std::move(session)) {}

    QCoro::Task<void> updateTrackpadSpeed() override;
    QCoro::Task<void> moveMouse(double, double) override { co_return; }
    void resetModifiers() override {}
    void disposeRelativeMouseMode() override {}
    void disposeSideButtonTracking() override {}
    void exitRelativeMouseModeWithKeyRelease() override {}

    // Percent, 10 to 1000; 100 until read.
    int trackpadSpeed() const { return m_trackpadSpeed; }

private:
    std::weak_ptr<FFI> m_session;
    int m_trackpadSpeed = 100;
};

// Action ids and their handlers.
class BasicShortcutModel : public SessionShortcutModel
{
public:
    using Handler = std::function<QCoro::Task<void>()>;

    explicit BasicShortcutModel(std::weak_ptr<FFI> session) : m_session(std::move(session)) {}

    // Nothing once the session is gone or closed; a second registration replaces the first.
    void registerHandler(const QString &action, Handler handler);
    void onTriggered(const QString &action) override;
    void clear() override { m_handlers.clear(); }
    bool hasHandler(const QString &action) const { return m_handlers.contains(action); }

private:
    bool sessionOpen() const;

    std::weak_ptr<FFI> m_session;
    QHash<QString, Handler> m_handlers;
};

// A file-transfer session without panes: its events change nothing.
class BasicFileModel : public SessionFileModel, private SessionJobController
{
public:
    void onReady() override {}
    void receiveFileDir(const QJsonObject &) override {}
    void receiveEmptyDirs(const QJsonObject &) override {}
    void handleJobError(const QJsonObject &) override {}
    void postOverrideFileConfirm(const QJsonObject &) override {}
    QCoro::Task<void> refreshAll() override { co_return; }
    SessionJobController &jobController() override { return *this; }

private:
    void tryUpdateJobProgress(const QJsonObject &) override {}
    QCoro::Task<bool> jobDone(const QJsonObject &) override { co_return false; }
    void loadLastJob(const QJsonObject &) override {}
    void updateFolderFiles(const QJsonObject &) override {}
};

// The peer directory's first tab.
class BasicPeerTabModel : public SessionPeerTabModel
{
public:
    int currentTab() const override { return 0; }
};

// The terminal id an event names ("terminal_id", a whole number or its
// decimal text); 0, logged, when it names none.
int terminalIdFromEvent(const QJsonObject &event);

} // namespace quillon::session
