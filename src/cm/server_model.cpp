/*
 * Keeps the list of incoming connections in step with the core and mirrors it as tabs. JSON from
 * events, or the whole list read back, becomes Client records; record i and tab i must stand for
 * the same connection, because selecting and removing go by index. A repeating poll compares the
 * list's length with the core, shows, hides or closes the window and refreshes the password
 * options. A changed record steps its revision, which copies of the record share, while notify
 * tells the model's own listeners. Coroutines and timers test a weak m_alive after waiting, since
 * the model may be gone by then.
 */
#include "cm/server_model.h"

#include "bridge/core_platform_forms.h"
#include "bridge/core_session_forms.h"
#include "bridge/quillon_impl.h"
#include "cm/chat_model.h"
#include "cm/cm_log.h"
#include "engine/engine.h"
#include "engine/window_manager.h"
#include "shell/cm_window.h"
#include "shell/launch.h"
#include "shell/multi_window_manager.h"
#include "shell/options.h"
#include "shell/placeholder_pages.h"
#include "ui/desktop_tab_controller.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/remote_id.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quillon::cm {

namespace {

std::runtime_error keyError(const char *key, const char *what)
{
    return std::runtime_error(QStringLiteral("\"%1\" is %2").arg(QLatin1String(key), QLatin1String(what)).toStdString());
}

// A key that is present with a null value passes here; the type check of the caller then refuses
// it.
QJsonValue required(const QJsonObject &o, const char *key)
{
    const auto it = o.constFind(QLatin1String(key));
    if (it == o.constEnd())
        throw keyError(key, "missing");
    return *it;
}

// Nothing is converted: the number 1 or the text "true" fails just as a missing key does.
bool requiredBool(const QJsonObject &o, const char *key)
{
    const QJsonValue v = required(o, key);
    if (!v.isBool())
        throw keyError(key, "not a bool");
    return v.toBool();
}

QString requiredText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = required(o, key);
    if (!v.isString())
        throw keyError(key, "not a text");
    return v.toString();
}

// Absent or null: the default; any other type fails.
bool optionalBool(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return false;
    if (!v.isBool())
        throw keyError(key, "not a bool");
    return v.toBool();
}

QString optionalText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        throw keyError(key, "not a text");
    return v.toString();
}

// An event without its "client" text arrives here as an empty text, which is a parse error, so the
// callers need no check of their own.
QJsonObject objectOfText(const QString &text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw std::runtime_error(parseError.errorString().toStdString());
    if (!document.isObject())
        throw std::runtime_error("not an object");
    return document.object();
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// The first match wins, so the order is a rule: a client with is_file_transfer set and a
// port_forward text counts as a file transfer. With nothing set it is a remote session.
ClientType Client::type() const
{
    if (isFileTransfer)
        return ClientType::file;
    if (isViewCamera)
        return ClientType::camera;
    if (isTerminal)
        return ClientType::terminal;
    if (!portForward.isEmpty())
        return ClientType::portForward;
    return ClientType::remote;
}

// Throws at the first bad field, so no half-read client gets out. Only is_terminal, avatar and
// privacy_mode may be missing. The revision is not part of the JSON: a record starts with its own,
// and updateClientState swaps in the old one for a known id.
Client Client::fromJson(const QJsonObject &o)
{
    Client c;
    const QJsonValue id = required(o, "id");
    // toInteger gives 0 for a number with a fraction: 12.5 is compared with 0 and refused, while
    // 12 equals 12 and passes.
    if (!id.isDouble() || id.toDouble() != double(id.toInteger()))
        throw keyError("id", "not a whole number");
    c.id = id.toInteger();
    c.authorized = requiredBool(o, "authorized");
    c.isFileTransfer = requiredBool(o, "is_file_transfer");
    c.isViewCamera = requiredBool(o, "is_view_camera");
    c.isTerminal = optionalBool(o, "is_terminal");
    c.portForward = requiredText(o, "port_forward");
    c.name = requiredText(o, "name");
    c.avatar = optionalText(o, "avatar");
    c.peerId = requiredText(o, "peer_id");
    c.keyboard = requiredBool(o, "keyboard");
    c.clipboard = requiredBool(o, "clipboard");
    c.audio = requiredBool(o, "audio");
    c.file = requiredBool(o, "file");
    c.restart = requiredBool(o, "restart");
    c.recording = requiredBool(o, "recording");
    c.blockInput = requiredBool(o, "block_input");
    c.privacyMode = optionalBool(o, "privacy_mode");
    c.disconnected = requiredBool(o, "disconnected");
    c.fromSwitch = requiredBool(o, "from_switch");
    c.inVoiceCall = requiredBool(o, "in_voice_call");
    c.incomingVoiceCall = requiredBool(o, "incoming_voice_call");
    return c;
}

std::optional<Client> Client::fromJsonText(const QString &text, QString *error)
{
    try {
        return fromJson(objectOfText(text));
    } catch (const std::exception &e) {
        if (error)
            *error = errorText(e);
        return std::nullopt;
    }
}

QJsonObject Client::toJson() const
{
    // QJsonObject sorts its keys; the text form keeps the order.
    QJsonObject o;
    o.insert(QLatin1String("id"), qint64(id));
    o.insert(QLatin1String("authorized"), authorized);
    o.insert(QLatin1String("is_file_transfer"), isFileTransfer);
    o.insert(QLatin1String("is_view_camera"), isViewCamera);
    o.insert(QLatin1String("is_terminal"), isTerminal);
    o.insert(QLatin1String("port_forward"), portForward);
    o.insert(QLatin1String("name"), name);
    o.insert(QLatin1String("avatar"), avatar);
    o.insert(QLatin1String("peer_id"), peerId);
    o.insert(QLatin1String("keyboard"), keyboard);
    o.insert(QLatin1String("clipboard"), clipboard);
    o.insert(QLatin1String("audio"), audio);
    o.insert(QLatin1String("file"), file);
    o.insert(QLatin1String("restart"), restart);
    o.insert(QLatin1String("recording"), recording);
    o.insert(QLatin1String("block_input"), blockInput);
    o.insert(QLatin1String("privacy_mode"), privacyMode);
    o.insert(QLatin1String("disconnected"), disconnected);
    o.insert(QLatin1String("from_switch"), fromSwitch);
    o.insert(QLatin1String("in_voice_call"), inVoiceCall);
    o.insert(QLatin1String("incoming_voice_call"), incomingVoiceCall);
    return o;
}

// The keys come out in the fixed order written here. arg is applied to the id part alone, before
// the parts are joined, so a % in a name is left as it is.
QString Client::toJsonText() const
{
    auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    auto text = [](const QString &value) {
        // A JSON string as QJsonDocument writes it.
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // The brackets of the one-element array are cut off: a"b is first written as ["a\"b"], and
        // the quoted, escaped text between them is kept.
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    QStringList parts;
    parts << QStringLiteral("\"id\":%1").arg(id) << QStringLiteral("\"authorized\":") + flag(authorized)
          << QStringLiteral("\"is_file_transfer\":") + flag(isFileTransfer) << QStringLiteral("\"is_view_camera\":") + flag(isViewCamera)
          << QStringLiteral("\"is_terminal\":") + flag(isTerminal) << QStringLiteral("\"port_forward\":") + text(portForward)
          << QStringLiteral("\"name\":") + text(name) << QStringLiteral("\"avatar\":") + text(avatar)
          << QStringLiteral("\"peer_id\":") + text(peerId) << QStringLiteral("\"keyboard\":") + flag(keyboard)
          << QStringLiteral("\"clipboard\":") + flag(clipboard) << QStringLiteral("\"audio\":") + flag(audio)
          << QStringLiteral("\"file\":") + flag(file) << QStringLiteral("\"restart\":") + flag(restart)
          << QStringLiteral("\"recording\":") + flag(recording) << QStringLiteral("\"block_input\":") + flag(blockInput)
          << QStringLiteral("\"privacy_mode\":") + flag(privacyMode) << QStringLiteral("\"disconnected\":") + flag(disconnected)
          << QStringLiteral("\"from_switch\":") + flag(fromSwitch) << QStringLiteral("\"in_voice_call\":") + flag(inVoiceCall)
          << QStringLiteral("\"incoming_voice_call\":") + flag(incomingVoiceCall);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString getLoginDialogTag(int64_t connId)
{
    return QStringLiteral("LOGIN") + QString::number(connId);
}

// Both text fields start with the generating text, until fetchID and updatePasswordModel put
// values from the core in. The parent is held weakly, so each use has to lock it and cope with its
// absence.
ServerModel::ServerModel(engine::Engine &engine, QuillonImpl &core, std::weak_ptr<SessionParent> parent, const QString &generating)
    : serverId(std::make_shared<shell::IDTextEditingController>(generating))
    , oneTimePasswordField(std::make_shared<shell::TextController>(generating))
    , tabController(std::make_shared<shell::DesktopTabController>(shell::DesktopTabType::cm))
    , m_engine(engine)
    , m_core(core)
    , m_parent(std::move(parent))
{
}

ServerModel::~ServerModel()
{
    // m_minimiseTimer holds the function that cancels the pending timer, so calling it stops the
    // callback.
    if (m_minimiseTimer)
        m_minimiseTimer();
    clearTabs();
}

void ServerModel::disposePage(QWidget *page)
{
    // A frame that shows the tabs owns their pages; the others are ours.
    if (page && !page->parent())
        delete page;
}

void ServerModel::clearTabs()
{
    // Collected before clear(), which empties the tabs. A QPointer turns null if a frame deletes
    // its page meanwhile, so disposePage does not touch a deleted widget.
    QList<QPointer<QWidget>> pages;
    for (const shell::TabInfo &tab : tabController->state.value().tabs)
        pages.append(tab.page);
    tabController->clear();
    for (const QPointer<QWidget> &page : std::as_const(pages))
        disposePage(page);
}

// m_verificationMethod keeps the option as the core gave it; an unset or unknown text reads as
// both passwords.
QString ServerModel::verificationMethod() const
{
    for (const char *method : {"use-temporary-password", "use-permanent-password", "use-both-passwords"}) {
        if (m_verificationMethod == QLatin1String(method))
            return m_verificationMethod;
    }
    return QStringLiteral("use-both-passwords");
}

QString ServerModel::temporaryPasswordLength() const
{
    for (const char *length : {"6", "8", "10"}) {
        if (m_temporaryPasswordLength == QLatin1String(length))
            return m_temporaryPasswordLength;
    }
    return QStringLiteral("6");
}

// This setter and the ones below only write the option; the member follows when
// updatePasswordModel reads it back. The text is taken by value because the coroutine needs its
// own copy across the wait.
QCoro::Task<void> ServerModel::setVerificationMethod(QString method)
{
    co_await m_core.mainSetOption(QStringLiteral("verification-method"), method);
}

QCoro::Task<void> ServerModel::setTemporaryPasswordLength(QString length)
{
    co_await m_core.mainSetOption(QStringLiteral("temporary-password-length"), length);
}

QCoro::Task<void> ServerModel::setApproveMode(QString mode)
{
    co_await m_core.mainSetOption(QStringLiteral("approve-mode"), mode);
}

QCoro::Task<void> ServerModel::switchAllowNumericOneTimePassword()
{
    co_await shell::Options::instance(m_engine).mainSetBoolOption(QStringLiteral("allow-numeric-one-time-password"), !m_allowNumeric);
}

QCoro::Task<void> ServerModel::fetchID()
{
    std::weak_ptr<int> alive = m_alive;
    const QString id = co_await m_core.mainGetMyId();
    if (alive.expired() || id == serverId->id())
        co_return;
    serverId->setId(id);
    notify();
}

// Reads the password options, stores what changed and calls notify at most once. The core calls go
// through a local reference because the model may go away during one of the waits.
QCoro::Task<void> ServerModel::updatePasswordModel()
{
    std::weak_ptr<int> alive = m_alive;
    QuillonImpl &core = m_core;
    const QString temporary = co_await core.mainGetTemporaryPassword();
    const QString method = co_await core.mainGetOption(QStringLiteral("verification-method"));
    const QString length = co_await core.mainGetOption(QStringLiteral("temporary-password-length"));
    const QString approve = co_await core.mainGetOption(QStringLiteral("approve-mode"));
    const bool numeric = (co_await core.mainGetOption(QStringLiteral("allow-numeric-one-time-password"))) == QLatin1String("Y");
    // One test is enough for the five reads above, since none of them touches a member.
    if (alive.expired())
        co_return;
    bool changed = false;
    if (approve != m_approveMode) {
        m_approveMode = approve;
        changed = true;
        notifyCards();
    }
    const bool stopped = (co_await core.mainGetOption(QStringLiteral("stop-service"))) == QLatin1String("Y");
    if (alive.expired())
        co_return;
    // A dash stands in for the one-time password when the service is stopped, only the permanent
    // password counts, or approval is by click. Otherwise an empty answer from the core leaves the
    // field as it was.
    const QString before = oneTimePasswordField->text();
    if (stopped || method == QLatin1String("use-permanent-password") || m_approveMode == QLatin1String("click"))
        oneTimePasswordField->setText(QStringLiteral("-"));
    else if (!temporary.isEmpty() && temporary != oneTimePasswordField->text())
        oneTimePasswordField->setText(temporary);
    if (oneTimePasswordField->text() != before)
        changed = true;
    if (method != m_verificationMethod) {
        m_verificationMethod = method;
        changed = true;
    }
    // Going from "6" to "8" also asks the core to update the password, while this pass still shows
    // the one read above.
    if (length != m_temporaryPasswordLength) {
        // The first read after start only takes the length.
        if (!m_temporaryPasswordLength.isEmpty())
            core.mainUpdateTemporaryPassword();
        m_temporaryPasswordLength = length;
        changed = true;
    }
    if (numeric != m_allowNumeric) {
        m_allowNumeric = numeric;
        changed = true;
    }
    if (changed)
        notify();
}

bool ServerModel::isCmWindow() const
{
    return shell::WindowGlobals::of(m_engine).thisDesktopType == shell::DesktopType::cm;
}

void ServerModel::attachCmWindow(const shell::CmWindow &window)
{
    m_cmWindow = std::make_unique<shell::CmWindow>(window);
    // The window's session outlives the window: polls and events that come
    // after it went leave it alone.
    std::weak_ptr<int> alive = m_alive;
    // Only the address is compared, so the end of an earlier window does not drop one that was
    // attached later.
    QObject::connect(&window.window, &QObject::destroyed, [this, alive, gone = &window.window](QObject *) {
        if (!alive.expired() && m_cmWindow && &m_cmWindow->window == gone)
            m_cmWindow.reset();
    });
}

// Does nothing until a window is attached, or when the engine's window is of another type;
// hideWindow keeps to the same rule.
void ServerModel::showWindow()
{
    if (m_cmWindow && isCmWindow())
        shell::showCmWindow(*m_cmWindow);
}

void ServerModel::hideWindow()
{
    if (m_cmWindow && isCmWindow())
        shell::hideCmWindow(*m_cmWindow);
}

void ServerModel::windowOnTopLater()
{
    std::weak_ptr<int> alive = m_alive;
    QTimer::singleShot(0, [this, alive] {
        if (alive.expired() || hideCm)
            return;
        shell::QuillonMultiWindowManager::instance(m_engine).windowOnTop(std::nullopt);
    });
}

// One tick of the poll. For the connection-manager window it either reloads a list the core
// disagrees with, or keeps the window shown while there are clients, or hides it and counts the
// empty ticks. A failure is logged, and the tick still goes on to the passwords.
QCoro::Task<void> ServerModel::statusPoll()
{
    std::weak_ptr<int> alive = m_alive;
    QuillonImpl &core = m_core;
    try {
        const std::optional<forms::ConnectStatus> status = forms::parseConnectStatus(co_await core.mainGetConnectStatus());
        if (alive.expired())
            co_return;
        if (status && status->statusNum != m_statusNum) {
            m_statusNum = status->statusNum;
            notify();
        }
        if (isCmWindow()) {
            const std::optional<QString> mismatch = co_await core.cmCheckClientsLength(uint64_t(m_clients.size()));
            if (alive.expired())
                co_return;
            if (mismatch) {
                qCWarning(lcCm) << "clients not match!";
                updateClientState();
            } else if (!m_clients.isEmpty()) {
                m_emptyPolls = 0;
                if (!hideCm)
                    showWindow();
            } else {
                hideWindow();
                // The counter runs on past the limit, so the equality holds for one tick only:
                // counted from 0 with a limit of n, ticks 1 to n pass and tick n + 1 closes the
                // window. A client in between sets it back to 0.
                const int64_t old = m_emptyPolls++;
                // About 6.5 s after the last connection went, once.
                if (old == kEmptyTicksBeforeClose && m_cmWindow) {
                    qCInfo(lcCm) << "no connections left: closing the connection manager";
                    m_cmWindow->window.close();
                }
            }
        }
    } catch (const std::exception &error) {
        qCDebug(lcCm) << "status poll:" << error.what();
    }
    if (!alive.expired())
        updatePasswordModel();
}

// Only the first call has an effect. A tick runs at once if the options are synced; otherwise, or
// if asking fails, the first one comes from the repeating timer.
void ServerModel::startStatusPoll()
{
    if (m_polling)
        return;
    m_polling = true;
    std::weak_ptr<int> alive = m_alive;
    // The lambda has no captures on purpose: they would die with the temporary lambda at the end
    // of this statement, while parameters are kept in the coroutine's frame.
    [](ServerModel *self, std::weak_ptr<int> alive) -> QCoro::Task<void> {
        bool synced = false;
        try {
            synced = co_await self->m_core.optionSynced();
        } catch (const std::exception &error) {
            qCDebug(lcCm) << "optionSynced:" << error.what();
        }
        if (synced && !alive.expired())
            self->statusPoll();
    }(this, alive);
    schedulePoll();
}

// A single shot that arms the next one itself. The chain ends when the model or its parent is gone
// or the parent is closed, so nobody has to stop it.
void ServerModel::schedulePoll()
{
    auto parent = m_parent.lock();
    if (!parent)
        return;
    std::weak_ptr<int> alive = m_alive;
    parent->parentSingleShot(kStatusPollInterval, [this, alive] {
        if (alive.expired())
            return;
        auto owner = m_parent.lock();
        if (!owner || owner->parentClosed())
            return;
        // Started on time: a tick still waiting on the core does not hold this one back.
        statusPoll();
        schedulePoll();
    });
}

QCoro::Task<void> ServerModel::startService()
{
    notify();
    m_started.set(true);
    if (auto parent = m_parent.lock())
        parent->installEventFallback();
    std::weak_ptr<int> alive = m_alive;
    co_await m_core.mainStartService();
    if (!alive.expired())
        updateClientState();
}

// Gives -1 for an unknown id. The map is rebuilt on the first lookup after a removal: ids 5, 7, 5
// are inserted from the back with indexes 2, 1, 0, so 5 ends up at index 0.
int ServerModel::indexOf(int64_t id) const
{
    if (m_indexStale) {
        m_index.clear();
        // The first of two records with one id is the one found.
        for (int i = int(m_clients.size()) - 1; i >= 0; --i)
            m_index.insert(m_clients[i].id, i);
        m_indexStale = false;
    }
    return m_index.value(id, -1);
}

// A current map is extended rather than rebuilt, and a second record with a known id does not
// replace the first. A stale map is left for indexOf.
void ServerModel::appendClient(const Client &client)
{
    m_clients.append(client);
    if (!m_indexStale && !m_index.contains(client.id))
        m_index.insert(client.id, int(m_clients.size() - 1));
}

// index must be valid. Copies of a Client share the revision object, so a card built from a copy
// sees the step as well.
void ServerModel::changedAt(int index)
{
    const auto &revision = m_clients[index].revision;
    revision->set(revision->value() + 1);
}

// The pointer leads into m_clients: do not keep it past a change to the list.
const Client *ServerModel::findClient(int64_t id) const
{
    const int index = indexOf(id);
    return index < 0 ? nullptr : &m_clients[index];
}

QWidget *ServerModel::pageFor(const Client &client)
{
    if (clientPage)
        return clientPage(client);
    QWidget *card = shell::textPlaceholderPage(m_engine, client.name, client.peerId);
    card->setObjectName(QStringLiteral("cmClientCard"));
    return card;
}

// The client must already be in m_clients, because keepWaitingInFront looks it up by id. Calling
// this for a client that has a tab builds no second page.
void ServerModel::addTab(const Client &client, bool minimiseWhenAuthorized)
{
    shell::TabInfo tab;
    tab.key = QString::number(client.id);
    tab.label = client.name;
    tab.canClose = false;
    tab.onClick = [] {};
    // A listed client's tab stays; it is only selected.
    const bool newCard = tabController->indexOf(tab.key) < 0;
    if (newCard)
        tab.page = pageFor(client);
    tabController->add(std::move(tab), false);
    keepWaitingInFront(client.id, newCard);
    windowOnTopLater();
    if (client.authorized && minimiseWhenAuthorized) {
        // A newer timer replaces the pending one: an older one left running
        // would minimise the window while the user works in it.
        if (m_minimiseTimer)
            m_minimiseTimer();
        m_minimiseTimer = nullptr;
        if (auto parent = m_parent.lock()) {
            std::weak_ptr<int> alive = m_alive;
            // The number tells a callback whether it is still the latest one: after a replacement
            // or cancelMinimiseTimer the numbers differ and it does nothing, even if it was
            // already due.
            const uint64_t generation = ++m_minimiseGeneration;
            m_minimiseTimer = parent->parentSingleShot(kMinimiseDelay, [this, alive, generation] {
                if (alive.expired() || generation != m_minimiseGeneration)
                    return;
                // A request the user has not answered stays on screen.
                if (!hideCm && m_cmWindow && isCmWindow() && !hasWaitingClient())
                    m_cmWindow->window.minimize();
                m_minimiseTimer = nullptr;
            });
        }
    }
    // The peer's conversation follows it to this connection.
    if (auto parent = m_parent.lock()) {
        if (auto chat = parent->parentChatModel())
            chat->updateConnIdOfKey(MessageKey{client.peerId, client.id});
    }
}

// The tab key is the id in decimal, so it reads back as a number. Null when no tab is selected or
// its id is not listed.
const Client *ServerModel::selectedClient() const
{
    const std::optional<shell::TabInfo> tab = tabController->state.value().selectedTabInfo();
    return tab ? findClient(tab->key.toLongLong()) : nullptr;
}

bool ServerModel::hasWaitingClient() const
{
    return std::any_of(m_clients.cbegin(), m_clients.cend(), [](const Client &c) { return c.isWaiting(); });
}

void ServerModel::keepWaitingInFront(std::optional<int64_t> newcomer, bool newcomerHasNewCard)
{
    // Whatever order the events come in: the user cannot answer a request
    // they cannot see, and a card that changes under the pointer could be
    // accepted by mistake.
    const Client *shown = selectedClient();
    if (shown && shown->isWaiting())
        return;
    // The newcomer is preferred, but not over a waiting client when it is not waiting itself. With
    // 3 accepted and shown, 5 waiting and 8 just added as accepted, the target goes from index 2
    // to index 1. If nobody waits, 8 stays the target.
    int target = newcomer ? indexOf(*newcomer) : -1;
    if (target < 0 || !m_clients[target].isWaiting()) {
        const auto waiting = std::find_if(m_clients.cbegin(), m_clients.cend(), [](const Client &c) { return c.isWaiting(); });
        if (waiting != m_clients.cend())
            target = int(waiting - m_clients.cbegin());
    }
    if (target < 0)
        return;
    const bool toNewCard = newcomerHasNewCard && m_clients[target].id == *newcomer;
    if (!toNewCard && shown && shown->id == m_clients[target].id)
        return;
    // A new card tells the page itself once it shows.
    tabController->jumpTo(target, !toNewCard);
}

void ServerModel::cancelMinimiseTimer()
{
    if (m_minimiseTimer)
        m_minimiseTimer();
    m_minimiseTimer = nullptr;
    ++m_minimiseGeneration;
}

// flag picks the field to set, for example &Client::keyboard. Only the local record changes here,
// and an id that is no longer listed is ignored.
void ServerModel::setClientPermission(int64_t id, bool Client::*flag, bool on)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    m_clients[index].*flag = on;
    changedAt(index);
    notify();
}

// Drops the record and its tab together so that their indexes keep matching. The map is marked
// stale because the records behind this one move down by one. The page is noted before its tab
// goes, and the QPointer turns null if the removal deletes it.
void ServerModel::removeAt(int index)
{
    m_clients.removeAt(index);
    m_indexStale = true;
    const QList<shell::TabInfo> &tabs = tabController->state.value().tabs;
    const QPointer<QWidget> page = index < tabs.size() ? tabs[index].page : nullptr;
    tabController->remove(index);
    disposePage(page);
}

void ServerModel::dismissLoginDialog(int64_t connId)
{
    if (auto parent = m_parent.lock())
        parent->parentDialogManager().dismissByTag(getLoginDialogTag(connId));
}

// Reads the whole list back from the core and rebuilds records and tabs. A failed call or an
// unreadable answer leaves the present list alone.
QCoro::Task<void> ServerModel::updateClientState()
{
    std::weak_ptr<int> alive = m_alive;
    QString text;
    try {
        text = co_await m_core.cmGetClientsState();
    } catch (const std::exception &error) {
        qCWarning(lcCm) << "cmGetClientsState failed:" << error.what();
        co_return;
    }
    if (alive.expired())
        co_return;
    const std::optional<QJsonArray> items = forms::parseClientsState(text);
    if (!items)
        co_return;
    const qsizetype oldCount = m_clients.size();
    // A card that outlives the reload follows its connection's new record.
    QHash<int64_t, std::shared_ptr<engine::Observable<int>>> revisions;
    // Connections accepted before the reload: listed again, they do not
    // minimise the window the user may be working in.
    QSet<int64_t> wereAuthorized;
    for (const Client &client : std::as_const(m_clients)) {
        revisions.insert(client.id, client.revision);
        if (client.authorized)
            wereAuthorized.insert(client.id);
    }
    // The records go before the tabs, so a listener that runs while the tabs are cleared finds no
    // client rather than an outdated one.
    m_clients.clear();
    m_index.clear();
    m_indexStale = false;
    clearTabs();
    for (const QJsonValue &item : *items) {
        // An item is decoded in full before it is appended, so a bad one is logged and skipped
        // without leaving a record, and the rest are still read.
        try {
            if (!item.isObject())
                throw std::runtime_error("not an object");
            Client client = Client::fromJson(item.toObject());
            if (auto revision = revisions.value(client.id)) {
                client.revision = revision;
                revision->set(revision->value() + 1);
            }
            appendClient(client);
            addTab(client, !wereAuthorized.contains(client.id));
        } catch (const std::exception &error) {
            const QByteArray array = QJsonDocument(QJsonArray{item}).toJson(QJsonDocument::Compact);
            qCWarning(lcCm).noquote() << QStringLiteral("Failed to decode clientJson '") + QString::fromUtf8(array.mid(1, array.size() - 2))
                    + QStringLiteral("', error ") + errorText(error);
        }
    }
    if (isCmWindow()) {
        if (m_clients.isEmpty())
            hideWindow();
        else if (!hideCm)
            showWindow();
    }
    // An equal count sends no notify; holders of a known client's revision have already been told
    // above.
    if (m_clients.size() != oldCount)
        notify();
}

// The event carries the client as JSON text. A new id gets a record and a tab. A known client that
// is now authorized for the first time keeps its record and goes through addTab again, which
// starts the minimise delay. In the remaining cases, a repeat for an authorized client or an
// unauthorized event for a known one, only the privacy mode is taken over and the window is not
// raised.
void ServerModel::addConnection(const QJsonObject &event)
{
    try {
        const Client client = Client::fromJson(objectOfText(event.value(QLatin1String("client")).toString()));
        const int index = indexOf(client.id);
        if (client.authorized) {
            dismissLoginDialog(client.id);
            if (index < 0) {
                appendClient(client);
            } else if (m_clients[index].authorized) {
                m_clients[index].privacyMode = client.privacyMode;
                changedAt(index);
                notify();
                return;
            } else {
                m_clients[index].authorized = true;
                m_clients[index].privacyMode = client.privacyMode;
                changedAt(index);
            }
        } else if (index >= 0) {
            m_clients[index].privacyMode = client.privacyMode;
            changedAt(index);
            notify();
            return;
        } else {
            appendClient(client);
        }
        addTab(client);
        // The peer's earlier, ended connection makes room for this one (never
        // the entry being added: one the core reports live again keeps its card).
        for (int i = 0; i < m_clients.size(); ++i) {
            // A peer that ended as 4 and returns as 9 loses card 4 once 9 is in place. The loop
            // stops after one, since removeAt has shifted the records behind it.
            if (m_clients[i].disconnected && m_clients[i].peerId == client.peerId && m_clients[i].id != client.id) {
                removeAt(i);
                break;
            }
        }
        if (isCmWindow() && !hideCm)
            showWindow();
        notify();
    } catch (const std::exception &error) {
        qCWarning(lcCm).noquote() << QStringLiteral("Failed to call loginRequest,error:") + errorText(error);
    }
}

void ServerModel::onClientRemove(const QJsonObject &event)
{
    bool ok = false;
    // Both values are read as text: "12" gives 12, while an id sent as a JSON number reads as an
    // empty text and is refused.
    const int64_t id = event.value(QLatin1String("id")).toString().toLongLong(&ok);
    if (!ok) {
        qCWarning(lcCm) << "onClientRemove failed,error: \"id\" is not a decimal number";
        return;
    }
    const bool close = event.value(QLatin1String("close")).toString() == QLatin1String("true");
    const int index = indexOf(id);
    if (index >= 0) {
        // Without close the record stays, marked as ended, so its card remains.
        if (close) {
            removeAt(index);
        } else {
            m_clients[index].disconnected = true;
            changedAt(index);
        }
        dismissLoginDialog(id);
        // The tab in front may now be an accepted client's while another client still waits.
        keepWaitingInFront();
    }
    if (isCmWindow() && m_clients.isEmpty())
        hideWindow();
    notify();
}

void ServerModel::setShowElevation(bool show)
{
    if (m_showElevation == show)
        return;
    m_showElevation = show;
    notifyCards();
    notify();
}

// Takes only the two call flags from the event's client, so the other fields keep the values held
// here. An id that is not listed is ignored, and an incoming call brings the window up.
void ServerModel::updateVoiceCallState(const QJsonObject &event)
{
    try {
        const Client client = Client::fromJson(objectOfText(event.value(QLatin1String("client")).toString()));
        const int index = indexOf(client.id);
        if (index < 0)
            return;
        m_clients[index].inVoiceCall = client.inVoiceCall;
        m_clients[index].incomingVoiceCall = client.incomingVoiceCall;
        changedAt(index);
        if (client.incomingVoiceCall)
            windowOnTopLater();
        notify();
    } catch (const std::exception &error) {
        qCWarning(lcCm).noquote() << QStringLiteral("updateVoiceCallState failed: ") + errorText(error);
    }
}

// The core is told first, whether or not the client is still listed. A refusal leaves the record
// as it is; an acceptance marks it and lets the next waiting request come to the front.
void ServerModel::sendLoginResponse(const Client &client, bool res)
{
    const int64_t id = client.id;
    m_core.cmLoginRes(int32_t(id), res);
    const int index = indexOf(id);
    if (index >= 0 && res) {
        m_clients[index].authorized = true;
        changedAt(index);
        keepWaitingInFront();
    }
    notify();
}

// True when the connection was already in front or has been selected. False for an unknown id, and
// also when another card in front still waits for an answer, which must not be left.
bool ServerModel::jumpTo(int64_t connId)
{
    const int index = indexOf(connId);
    if (index < 0)
        return false;
    const Client *shown = selectedClient();
    if (shown && shown->id == connId)
        return true;
    if (shown && shown->isWaiting())
        return false;
    tabController->jumpTo(index);
    return true;
}

// The ids are read and all requests made before the first wait, so a change of the list meanwhile
// does not matter. A failing close is logged and does not stop the others from being waited for.
QCoro::Task<void> ServerModel::closeAll()
{
    std::weak_ptr<int> alive = m_alive;
    // Every close is asked at once, then all are waited for.
    std::vector<QCoro::Task<void>> closing;
    for (const Client &client : std::as_const(m_clients))
        closing.push_back(m_core.cmCloseConnection(int32_t(client.id)));
    for (auto &task : closing) {
        try {
            co_await std::move(task);
        } catch (const std::exception &error) {
            qCWarning(lcCm) << "cmCloseConnection failed:" << error.what();
        }
    }
    if (alive.expired())
        co_return;
    m_clients.clear();
    m_index.clear();
    m_indexStale = false;
    clearTabs();
}

} // namespace quillon::cm
