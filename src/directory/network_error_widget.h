// What the address-book and group tabs show instead of their content while
// the last refresh of the signed-in user failed.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace quillon::engine {
class Engine;
}

namespace quillon::directory {

class UserModel;

// A centred column: "network_error_tip" (left out for an error answer of
// the server), "Retry", which refreshes the user, and the error in red,
// selectable. Follows the user model's error while it lives.
class NetworkErrorWidget : public QWidget
{
    Q_OBJECT

public:
    NetworkErrorWidget(engine::Engine &engine, std::shared_ptr<UserModel> userModel, QWidget *parent = nullptr);
    ~NetworkErrorWidget() override;

    QLabel *tip() const { return m_tip; }
    QLabel *error() const { return m_error; }
    QPushButton *retry() const { return m_retry; }

private:
    void refresh();

    engine::Engine &m_engine;
    std::shared_ptr<UserModel> m_userModel;
    QLabel *m_tip;
    QPushButton *m_retry;
    QLabel *m_error;
    int m_errorListener;
    int m_serverErrorListener;
};

// What the address-book and group tabs show while no one is signed in: a
// centred "Login" button (named "login") that runs login; button receives it.
QWidget *loginPromptPage(engine::Engine &engine, std::function<void()> login, QPushButton **button);

} // namespace quillon::directory
