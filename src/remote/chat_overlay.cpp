#include "remote/chat_overlay.h"

#include "cm/chat_model.h"
#include "dialogs/chat_page.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon::remote {

namespace {

constexpr QSize kOverlaySize{360, 460};
constexpr int kOverlayMargin = 16;

} // namespace

ChatOverlay::ChatOverlay(engine::Engine &engine, std::shared_ptr<cm::ChatModel> model, QWidget *parent)
    : QFrame(parent)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("chatOverlay"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 4, 4, 4);
    auto *title = new QLabel(header);
    shell::bindTranslatedText(engine, title, QStringLiteral("Chat"));
    headerLayout->addWidget(title, 1);
    auto *close = new QToolButton(header);
    close->setObjectName(QStringLiteral("chatClose"));
    close->setAutoRaise(true);
    close->setIcon(QIcon(shell::shellIcon(shell::ShellIcon::Close, 16, palette().color(QPalette::WindowText))));
    shell::bindTranslatedToolTip(engine, close, QStringLiteral("Close"));
    headerLayout->addWidget(close);
    layout->addWidget(header);
    m_page = new dialogs::ChatPage(engine, m_model, std::nullopt, this);
    layout->addWidget(m_page, 1);
    connect(close, &QToolButton::clicked, this, [this] { m_model->setChatOverlayShown(false); });

    resize(kOverlaySize);
    parent->installEventFilter(this);
    m_listener = m_model->changes.listen([this](int) { follow(); });
    follow();
}

ChatOverlay::~ChatOverlay()
{
    m_model->changes.unlisten(m_listener);
}

void ChatOverlay::follow()
{
    const bool shown = m_model->isChatOverlayShown();
    // isHidden, not isVisible: made before its page shows, the overlay would
    // otherwise show with the page although the chat is closed.
    if (shown == !isHidden())
        return;
    if (shown) {
        place();
        raise();
    }
    setVisible(shown);
}

void ChatOverlay::place()
{
    const QSize area = parentWidget()->size();
    const QSize size = kOverlaySize.boundedTo(area - QSize(2 * kOverlayMargin, 2 * kOverlayMargin)).expandedTo(QSize(200, 200));
    resize(size);
    move(qMax(0, area.width() - size.width() - kOverlayMargin), kOverlayMargin);
}

bool ChatOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

} // namespace quillon::remote
