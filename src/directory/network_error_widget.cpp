/*
 * Shows why the last user refresh failed, offers another try, and builds the page with the login
 * button. The user model's error text and server-error flag each have a listener that calls
 * refresh(), which reads both values afresh. Retry goes the other way, into the model, whose new
 * values come back through the same listeners. The widget shares ownership of the model, so its
 * destructor can still take the listeners off.
 */
#include "directory/network_error_widget.h"

#include "directory/user_model.h"
#include "ui/translate.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::directory {

NetworkErrorWidget::NetworkErrorWidget(engine::Engine &engine, std::shared_ptr<UserModel> userModel, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_userModel(std::move(userModel))
{
    setObjectName(QStringLiteral("networkError"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    m_tip = new QLabel(this);
    m_tip->setObjectName(QStringLiteral("networkErrorTip"));
    m_tip->setAlignment(Qt::AlignCenter);
    m_tip->setWordWrap(true);
    shell::bindTranslatedText(engine, m_tip, QStringLiteral("network_error_tip"));
    layout->addWidget(m_tip);
    layout->addSpacing(16);
    m_retry = new QPushButton(this);
    m_retry->setObjectName(QStringLiteral("retry"));
    shell::bindTranslatedText(engine, m_retry, QStringLiteral("Retry"));
    layout->addWidget(m_retry, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("networkErrorText"));
    // The server's words, never markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    QFont font = m_error->font();
    font.setPixelSize(11);
    m_error->setFont(font);
    m_error->setStyleSheet(QStringLiteral("color: red;"));
    layout->addWidget(m_error);
    layout->addStretch(1);

    // The click handler holds the model weakly, so the connection adds no owner. The task that
    // refreshCurrentUser() returns is dropped here and runs on by itself.
    std::weak_ptr<UserModel> weak = m_userModel;
    connect(m_retry, &QPushButton::clicked, this, [weak] {
        if (auto user = weak.lock())
            user->refreshCurrentUser();
    });
    // The listeners are stored in the model, which other owners may keep longer than this widget,
    // so they reach it through a guarded pointer.
    QPointer<NetworkErrorWidget> self(this);
    m_errorListener = m_userModel->networkError.listen([self](const QString &) {
        if (self)
            self->refresh();
    });
    m_serverErrorListener = m_userModel->isServerError.listen([self](const bool &) {
        if (self)
            self->refresh();
    });
    // An error set before the widget existed must show at once, not at the next change.
    refresh();
}

NetworkErrorWidget::~NetworkErrorWidget()
{
    m_userModel->networkError.unlisten(m_errorListener);
    m_userModel->isServerError.unlisten(m_serverErrorListener);
}

void NetworkErrorWidget::refresh()
{
    // Both values are read here whichever listener fired, so the order in which the model sets
    // them does not matter.
    m_tip->setVisible(!m_userModel->isServerError.value());
    m_error->setText(m_userModel->networkError.value());
}

QWidget *loginPromptPage(engine::Engine &engine, std::function<void()> login, QPushButton **button)
{
    // The page has no parent: the caller must place it in a widget tree or delete it. The button
    // pointer is written without a check and must not be null.
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *loginButton = new QPushButton;
    loginButton->setObjectName(QStringLiteral("login"));
    shell::bindTranslatedText(engine, loginButton, QStringLiteral("Login"));
    // The button is also the context object, so the connection and the moved-in callback go away
    // with it.
    QObject::connect(loginButton, &QPushButton::clicked, loginButton, std::move(login));
    layout->addStretch(1);
    layout->addWidget(loginButton, 0, Qt::AlignCenter);
    layout->addStretch(1);
    *button = loginButton;
    return page;
}

} // namespace quillon::directory
