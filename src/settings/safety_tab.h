// The Security tab: who may connect to this computer and what a connected
// peer may do. An installed copy shows it locked until the settings PIN or
// the system's super-user permission opens it; the lock lasts as long as the
// settings page.
#pragma once

#include "settings/setting_controls.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillon::engine {
class Engine;
template<typename T>
class Observable;
} // namespace quillon::engine
namespace quillon::cm {
class ServerModel;
}

namespace quillon::settings {

// The strip over a locked tab: one raised button, a shield and the label.
// Nothing (an empty widget taking no space) when not locked.
QWidget *settingsLockBar(engine::Engine &engine, bool locked, const QString &labelKey, std::function<void()> onPressed);

// The unlock procedure of a locked tab: a stored PIN (unless the build
// disables it) is asked for; else the system's super-user permission.
// unlock runs once either said yes. A PIN the core cannot read never counts
// as none: the permission is asked then.
QCoro::Task<void> unlockSettings(engine::Engine &engine, std::function<void()> unlock);

// The lock of a tab that an installed copy (or one that cannot tell) keeps
// locked: its bar, the flag its rows follow, and the unlock procedure, after
// which onUnlocked runs. A child of the tab: nothing runs once the tab goes.
class SettingsLock : public QObject
{
public:
    // settingsName: the tab's settings as the log names them ("network").
    SettingsLock(engine::Engine &engine, const char *settingsName, std::function<void()> onUnlocked, QObject *tab);

    bool isLocked() const { return m_locked; }
    const std::shared_ptr<engine::Observable<bool>> &flag() const { return m_flag; }
    // settingsLockBar with labelKey; its press runs unlock().
    QWidget *bar(const QString &labelKey);
    QCoro::Task<void> unlock();

private:
    engine::Engine &m_engine;
    bool m_locked = true;
    std::shared_ptr<engine::Observable<bool>> m_flag;
    std::function<void()> m_onUnlocked;
};

// The port and time-out editor under a switch: a field taking only a
// number from lowest to 65535 without leading zeros (or nothing), and "Apply".
class SettingPortEditor : public FieldApplyEditor
{
    Q_OBJECT

public:
    // refusedKey: the line shown under the field after a refused edit.
    SettingPortEditor(engine::Engine &engine, const QString &labelKey, const QString &valueKey, const QString &hint,
                      const QString &refusedKey, int lowest, bool switchOn, bool unlocked, QWidget *parent = nullptr);

    // Stores the field's text; a text the pattern refuses is never stored.
    QCoro::Task<void> apply() override;

private:
    void edited() override;
    void updateApply();

    QString m_key;
    int m_lowest;
    bool m_edited = false;
};

class SafetyTab : public QWidget
{
    Q_OBJECT

public:
    explicit SafetyTab(engine::Engine &engine, QWidget *parent = nullptr);
    ~SafetyTab() override;

    bool isLocked() const { return m_lock->isLocked(); }
    // The unlock bar's press.
    QCoro::Task<void> unlock();
    // Builds the content again from what the core holds now.
    void rebuild();

Q_SIGNALS:
    void rebuilt();

private:
    void scheduleRebuild();
    QWidget *buildContent();
    QWidget *permissionsCard();
    void fillPasswordCard();
    void fillChangeId();
    QWidget *tfaCard();
    QWidget *securityCard();
    void chooseMethod(const QString &label);
    QCoro::Task<void> applyMethod(QString method);
    QCoro::Task<void> applyLength(QString length);
    QCoro::Task<void> storeAndRefreshPasswords(QCoro::Task<void> (cm::ServerModel::*store)(QString), QString value, const char *what);

    engine::Engine &m_engine;
    SettingsLock *m_lock;
    QueuedRebuild m_rebuild;
    // The window's model of the password and approval options and the status.
    std::shared_ptr<cm::ServerModel> m_server;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_passwordHolder = nullptr;
    QWidget *m_changeIdHolder = nullptr;
    int m_serverListener = -1;
};

} // namespace quillon::settings
