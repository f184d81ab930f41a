/*
 * Draws the parts of a tab bar that tell how a peer is connected: an icon with a tooltip, a badge
 * for unread chat messages and a hint for relative mouse mode. The entry looks up the peer's
 * shared states in the engine's registry, where they may be missing, and a change in the
 * connection type or fingerprint runs refresh, which redoes the icon from current values. The hint
 * follows the tab controller's state and the mode table in the same way. Both widgets stop
 * listening in their destructors, since the listeners hold a bare pointer to them.
 */
#include "remote/connection_tab_entry.h"

#include "engine/engine.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/desktop_tab_controller.h"
#include "ui/shared_controls.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

static void initRemoteAssets() // outside any namespace, as Qt's resource macro needs
{
    // Resources linked in from a static library may stay unregistered without this call, and icons
    // under :/assets/ would not load.
    Q_INIT_RESOURCE(remote_assets);
}

namespace quillon::remote {

namespace {

constexpr int kFingerprintLine = 40;

// A peer without a fingerprint state yields null instead of an exception.
std::shared_ptr<engine::Observable<QString>> fingerprintOf(engine::Engine &engine, const QString &peerId)
{
    try {
        return shell::FingerprintState::find(engine.registry(), peerId);
    } catch (const shell::SharedStateMissing &) {
        return nullptr;
    }
}

} // namespace

// Joins the two values as they are: "secure" with an empty direct gives :/assets/secure.svg.
QString connectionIconPath(const QString &secure, const QString &direct)
{
    return QStringLiteral(":/assets/") + secure + direct + QStringLiteral(".svg");
}

// An empty direct value counts as a direct connection. A fingerprint is broken once, after 40
// characters: 64 of them show as lines of 40 and 24, and 40 or fewer stay on one line.
QString connectionTooltip(engine::Engine &engine, const shell::ConnectionType &type, const QString &fingerprint)
{
    const QString connection = shell::getConnectionText(engine, type.secure.value() == QLatin1String("secure"), type.direct.value().isEmpty(),
                                                        type.streamType.value());
    QString shown = fingerprint.isEmpty() ? QStringLiteral("N/A") : fingerprint;
    // Every character stays, so what is read matches what is copied.
    if (shown.size() > kFingerprintLine)
        shown = shown.left(kFingerprintLine) + QLatin1Char('\n') + shown.mid(kFingerprintLine);
    return connection + QLatin1Char('\n') + shell::translate(engine, QStringLiteral("Fingerprint")) + QStringLiteral(":\n") + shown;
}

ConnectionTabEntry::ConnectionTabEntry(engine::Engine &engine, const QString &peerId, QWidget *icon, QWidget *label, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_peerId(peerId)
{
    initRemoteAssets();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (icon)
        row->addWidget(icon);
    m_connection = new QLabel(this);
    // Five pixels wider than the icon; refresh sets a right margin of 5, which leaves a square for
    // the picture.
    m_connection->setFixedSize(kConnectionIconSize + 5, kConnectionIconSize);
    m_connection->setObjectName(QStringLiteral("connectionIcon"));
    row->addWidget(m_connection);
    if (label)
        row->addWidget(label);
    // Without an unread count for the peer the entry simply has no badge.
    try {
        auto unread = shell::UnreadChatCountState::find(engine.registry(), peerId);
        auto *badgeBox = new QWidget(this);
        auto *badgeRow = new QHBoxLayout(badgeBox);
        badgeRow->setContentsMargins(4, 0, 0, 0);
        m_badge = shell::unreadMessageCountBuilder(unread);
        badgeRow->addWidget(m_badge);
        row->addWidget(badgeBox);
    } catch (const shell::SharedStateMissing &) {
    }
    row->addStretch(1);
    try {
        m_type = shell::ConnectionTypeState::find(engine.registry(), peerId);
    } catch (const shell::SharedStateMissing &) {
    }
    if (m_type) {
        // The handles are stored in the order secure, direct, streamType; the destructor walks the
        // same list to match them up.
        for (engine::Observable<QString> *value : {&m_type->secure, &m_type->direct, &m_type->streamType})
            m_listeners.push_back(value->listen([this](const QString &) { refresh(); }));
    }
    m_fingerprint = fingerprintOf(engine, peerId);
    if (m_fingerprint)
        m_fingerprintListener = m_fingerprint->listen([this](const QString &) { refresh(); });
    refresh();
}

ConnectionTabEntry::~ConnectionTabEntry()
{
    if (m_type) {
        int i = 0;
        for (engine::Observable<QString> *value : {&m_type->secure, &m_type->direct, &m_type->streamType})
            value->unlisten(m_listeners.at(i++));
    }
    if (m_fingerprint)
        m_fingerprint->unlisten(m_fingerprintListener);
}

void ConnectionTabEntry::refresh()
{
    // The icon stays hidden until the connection type is known and valid.
    const bool valid = m_type && m_type->isValid();
    m_connection->setVisible(valid);
    if (!valid)
        return;
    const QIcon icon(connectionIconPath(m_type->secure.value(), m_type->direct.value()));
    m_connection->setPixmap(icon.pixmap(QSize(kConnectionIconSize, kConnectionIconSize), devicePixelRatioF()));
    m_connection->setContentsMargins(0, 0, 5, 0);
    // Looked up again instead of using m_fingerprint, so a state created after this entry is
    // picked up at the next refresh.
    const auto fingerprint = fingerprintOf(m_engine, m_peerId);
    m_connection->setToolTip(connectionTooltip(m_engine, *m_type, fingerprint ? fingerprint->value() : QString()));
    adjustSize();
}

} // namespace quillon::remote

namespace quillon::remote {

RelativeMouseModeHint::RelativeMouseModeHint(engine::Engine &engine, std::shared_ptr<shell::DesktopTabController> controller,
                                             std::function<bool(QWidget *page)> isRemotePage, QWidget *parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_isRemotePage(std::move(isRemotePage))
{
    shell::StateGlobal::instance(engine);
    // May be null; the hint then stays hidden and has no mode table to listen to.
    m_state = engine.registry().find<shell::StateGlobal>();
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 8, 0);
    auto *badge = new QLabel(this);
    badge->setObjectName(QStringLiteral("relativeMouseHint"));
    shell::bindTranslatedText(engine, badge, QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip"));
    QFont font = badge->font();
    font.setPixelSize(11);
    badge->setFont(font);
    // Deep orange on a faint orange field.
    badge->setStyleSheet(QStringLiteral("QLabel { color: #f57c00; background: rgba(255, 152, 0, 51); border: 1px solid rgba(255, 152, 0, 128);"
                                        " border-radius: 4px; padding: 4px 8px; }"));
    outer->addWidget(badge);
    // Both sources are followed because switching tabs and toggling the mode can each change
    // whether the hint applies.
    m_tabsListener = m_controller->state.listen([this](const shell::DesktopTabState &) { refresh(); });
    if (m_state)
        m_modeListener = m_state->relativeMouseModeState.listen([this](const QHash<QString, bool> &) { refresh(); });
    refresh();
}

RelativeMouseModeHint::~RelativeMouseModeHint()
{
    m_controller->state.unlisten(m_tabsListener);
    if (m_state)
        m_state->relativeMouseModeState.unlisten(m_modeListener);
}

// An empty m_isRemotePage accepts any page. A tab key absent from the table counts as off: with
// the mode on for A alone, selecting B hides the hint.
bool RelativeMouseModeHint::shown() const
{
    const std::optional<shell::TabInfo> selected = m_controller->state.value().selectedTabInfo();
    if (!selected || !m_state || (m_isRemotePage && !m_isRemotePage(selected->page)))
        return false;
    return m_state->relativeMouseModeState.value().value(selected->key, false);
}

void RelativeMouseModeHint::refresh()
{
    setVisible(shown());
}

} // namespace quillon::remote
