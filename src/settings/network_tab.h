// The Network tab: the ID/relay server and proxy dialogs and the transport
// switches. Like the Security tab it starts locked on an installed copy,
// with a lock of its own that lasts as long as the settings page.
#pragma once

#include "settings/safety_tab.h"
#include "ui/desktop_controls.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QTimer;

namespace quillon::engine {
class Engine;
template<typename T>
class Observable;
} // namespace quillon::engine
namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::settings {

// The network card's switches are the shared ones.
using SettingSwitch = shell::ToggleSwitch;

// One row of the Network card: an icon, the title and a trailing control.
// With a tip, a help icon follows the title and the tip opens after the
// pointer rested on the title for a second.
class NetworkTile : public QWidget
{
    Q_OBJECT

public:
    NetworkTile(engine::Engine &engine, const QString &name, const char *glyph, const QString &titleKey, const QString &tip,
                QWidget *trailing, std::function<void()> onTap, bool enabled, QWidget *parent = nullptr);

    QString tip() const { return m_tip; }
    QWidget *titleArea() const { return m_titleArea; }
    bool isTipPending() const;
    // What the rest timer does when it fires.
    void showTip();

    static constexpr int kRestMs = 1000;
    static constexpr int kRadius = 10;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The glyphs take the text colour of the theme the tile shows in.
    void paintGlyphs();

    const char *m_glyph;
    QLabel *m_icon = nullptr;
    QLabel *m_help = nullptr;
    QString m_tip;
    std::function<void()> m_onTap;
    QWidget *m_titleArea;
    QTimer *m_rest = nullptr;
};

class NetworkTab : public QWidget
{
    Q_OBJECT

public:
    explicit NetworkTab(engine::Engine &engine, QWidget *parent = nullptr);
    ~NetworkTab() override;

    bool isLocked() const { return m_lock->isLocked(); }
    QCoro::Task<void> unlock();
    void rebuild();
    // The names of the card's rows and dividers, top to bottom; empty
    // without a card.
    QStringList rowNames() const;
    // Whether the rows that wait for the server's kind are built.
    bool lastRowsBuilt() const { return m_lastRowsBuilt; }

Q_SIGNALS:
    void rebuilt();
    // The rows after the server's kind was answered (none on the public server).
    void lastRowsReady();

private:
    void scheduleRebuild();
    QWidget *buildContent();
    QWidget *networkCard();
    QWidget *switchWidget(const char *glyph, const QString &titleKey, const QString &tip, const QString &key);
    QCoro::Task<void> fillLastRows(QWidget *holder, bool dividerFirst);
    QCoro::Task<void> storeSwitch(QString key, bool on);
    QCoro::Task<void> storeDisableUdp(bool on);

    engine::Engine &m_engine;
    SettingsLock *m_lock;
    QueuedRebuild m_rebuild;
    bool m_lastRowsBuilt = false;
    int m_generation = 0;
    QScrollArea *m_scroll;
    QWidget *m_card = nullptr;
};

// The proxy dialog over the window's dialogs; done once it shows.
QCoro::Task<void> changeSocks5Proxy(shell::OverlayDialogManager &dialogManager);

// The address the core tests for a proxy text: after the first "://" (up
// to a second one), else the whole text.
QString proxyTestAddress(const QString &proxy);

} // namespace quillon::settings
