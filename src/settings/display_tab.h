// The Display tab: the defaults of new remote sessions (the core's user
// defaults) and this computer's privacy-mode implementation. It keeps no
// state: every card reads the core when the tab is built, and a change is
// stored and the tab built again.
#pragma once

#include "settings/setting_controls.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <utility>

class QScrollArea;

namespace quillon::engine {
class Engine;
}

namespace quillon::settings {

class DisplayTab : public QWidget
{
    Q_OBJECT

public:
    explicit DisplayTab(engine::Engine &engine, QWidget *parent = nullptr);

    void rebuild();

Q_SIGNALS:
    void rebuilt();
    // A value the trackpad-speed editor handed over was stored.
    void trackpadSpeedStored();

private:
    void scheduleRebuild();
    QWidget *buildContent();
    // Nothing stored selects unset, what a session uses then.
    QWidget *radioCard(const QString &titleKey, const QString &key, const QList<std::pair<QString, QString>> &choices,
                       const QString &unset, QWidget *after = nullptr);
    QWidget *scrollCard();
    QWidget *qualityCard();
    QWidget *codecCard();
    QWidget *trackpadCard();
    QWidget *privacyModeCard();
    QWidget *otherDefaultsCard();
    QCoro::Task<void> storeDefault(QString key, QString value, bool rebuildAfter);
    QCoro::Task<void> storeOther(QString key, QString value);
    QCoro::Task<void> storePrivacyImpl(QString key);

    engine::Engine &m_engine;
    QueuedRebuild m_rebuild{this, [this] { rebuild(); }};
    QScrollArea *m_scroll;
};

} // namespace quillon::settings
