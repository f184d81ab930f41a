// The classic Account tab (sign-in to the directory server, where there is
// no account center) and the Printer tab (the program's own printer and what
// happens with incoming print jobs).
#pragma once

#include "settings/setting_controls.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillon::engine {
class Engine;
}
namespace quillon::directory {
class UserModel;
}

namespace quillon::settings {

class ClassicAccountTab : public QWidget
{
    Q_OBJECT

public:
    explicit ClassicAccountTab(engine::Engine &engine, QWidget *parent = nullptr);
    ~ClassicAccountTab() override;

    QPushButton *button() const { return m_button; }
    // The user box; hidden while signed out.
    QWidget *userBox() const { return m_userBox; }

protected:
    // Cuts the display name to one line as its label resizes.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    engine::Engine &m_engine;
    std::shared_ptr<directory::UserModel> m_users;
    QList<int> m_listeners;
    QPushButton *m_button;
    QWidget *m_userBox;
    QVBoxLayout *m_userLayout;
};

class PrinterTab : public QWidget
{
    Q_OBJECT

public:
    explicit PrinterTab(engine::Engine &engine, QWidget *parent = nullptr);

    void rebuild();

Q_SIGNALS:
    void rebuilt();

private:
    void scheduleRebuild();
    QWidget *buildContent();
    // None where the printer driver cannot be had and the system is not Windows.
    QWidget *outgoingCard();
    QWidget *incomingCard();

    engine::Engine &m_engine;
    QueuedRebuild m_rebuild{this, [this] { rebuild(); }};
    QVBoxLayout *m_layout;
};

} // namespace quillon::settings
