// The session object: one remote session as a window sees it. It adds the
// session to the core (or attaches to one another window runs), consumes
// the session's stream, hands each item to the model that owns it, does
// the first-frame duties and closes the session in a fixed order.
//
// Made without a session to start it is the window-wide object that every
// window keeps for its whole life; its models are the ones that do not
// belong to a session.
//
// Models of the folders below (connection manager and chat, directory) are
// held directly. Models of the folders above (remote input, file transfer,
// terminals, the home window's peer tabs) are held through the interfaces
// of model_slots.h: those folders implement them and hand their factories
// over with setSessionModelFactories, which src/app wires; until they do,
// the basic models of basic_models.h stand in. Terminal models are filed by
// their pages with registerTerminalModel.
#pragma once

#include "session/model_slots.h"

#include "bridge/event_to_ui.h"
#include "bridge/wire_stream.h"
#include "cm/chat_model.h"
#include "cm/server_model.h"
#include "cm/session_parent.h"
#include "directory/ab_model.h"
#include "directory/group_model.h"
#include "directory/peers.h"
#include "directory/user_model.h"

#include <quillon/conn_type.h>

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
namespace shell {
class OverlayDialogManager;
}
namespace cm {
class CmFileModel;
}
} // namespace quillon

namespace quillon::session {

class CanvasModel;
class CursorModel;
class ElevationModel;
class FfiModel;
class ImageModel;
class QualityMonitorModel;
class RecordingModel;
class TextureModel;

// What start takes beyond the peer id; an absent value is the default.
struct StartArguments
{
    bool forceRelay = false;
    bool isSharedPassword = false;
    QString loginMethod;
    QString password; // never logged
    std::optional<QString> connToken;
    // The display to show; with tabWindowId, a further view of a session
    // another window runs.
    std::optional<int> display;
    std::optional<QList<int32_t>> displays;
    bool isFileTransfer = false;
    bool isPortForward = false;
    bool isRdp = false;
    bool isTerminal = false;
    bool isViewCamera = false;
    std::optional<QString> switchUuid;
    // The window that ran the session before this one.
    std::optional<int64_t> tabWindowId;
};

class FFI final : public std::enable_shared_from_this<FFI>, public cm::SessionParent
{
public:
    // Makes the object and every model in a fixed order. An empty session
    // id draws a new random one (UUID version 4).
    static std::shared_ptr<FFI> create(engine::Engine &engine, QString sessionId = {});
    ~FFI();
    FFI(const FFI &) = delete;
    FFI &operator=(const FFI &) = delete;

    engine::Engine &engine() const { return m_engine; }
    // The window's binding of the core.
    QuillonImpl &core() const;

    const QString sessionId;
    // Set at the end of start, emptied at the end of close.
    const QString &peerId() const { return m_peerId; }
    ConnType connType() const { return m_connType; }
    // Set by close and by the stream's "close"; while set, stream items are dropped.
    bool isClosed() const { return m_closed; }
    // While a stream's event is handed to its listener (until the listener
    // first waits): the length of the event's text; else -1. A listener can
    // tell a large event without reading its values, which would copy them.
    static qsizetype dispatchedTextSize();
    // The session's own dialogs; made on first use.
    shell::OverlayDialogManager &dialogManager();

    // Adds and starts the session and begins consuming its stream; returns at once.
    void start(const QString &peerId, StartArguments arguments);
    // The first-frame duties; started for every frame that yields bytes and
    // every texture that is accepted.
    QCoro::Task<void> onEvent2UIRgba();
    // Closes the session in its fixed order; closeSession false leaves the
    // core's session running (a tab handed to another window).
    QCoro::Task<void> close(bool closeSession = true);

    // Called on the window-wide object by the connection dialogs, for the
    // session they name; not waited for.
    void login(const QString &osUsername, const QString &osPassword, const QString &sessionId, const QString &password, bool remember);
    void send2FA(const QString &sessionId, const QString &code, bool trustThisDevice);

    void registerTerminalModel(int terminalId, std::shared_ptr<SessionTerminalModel> model);
    void unregisterTerminalModel(int terminalId);
    // A "terminal_response" event goes to the terminal it names, if registered.
    void routeTerminalResponse(const QJsonObject &event);
    // Nothing on this system answers it.
    QCoro::Task<bool> invokeMethod();

    // Shows the display that was shown before a reconnection, once.
    void applyPendingMonitorRestore();

    // The models, made by create in this order and never replaced.
    std::shared_ptr<ImageModel> imageModel;
    std::shared_ptr<FfiModel> ffiModel;
    std::shared_ptr<CursorModel> cursorModel;
    std::shared_ptr<CanvasModel> canvasModel;
    std::shared_ptr<cm::ServerModel> serverModel;
    std::shared_ptr<cm::ChatModel> chatModel;
    std::shared_ptr<SessionFileModel> fileModel;
    std::shared_ptr<directory::UserModel> userModel;
    std::shared_ptr<SessionPeerTabModel> peerTabModel;
    std::shared_ptr<directory::AbModel> abModel;
    std::shared_ptr<directory::GroupModel> groupModel;
    std::shared_ptr<QualityMonitorModel> qualityMonitorModel;
    std::shared_ptr<RecordingModel> recordingModel;
    std::shared_ptr<SessionInputModel> inputModel;
    std::shared_ptr<ElevationModel> elevationModel;
    std::shared_ptr<cm::CmFileModel> cmFileModel;
    std::shared_ptr<TextureModel> textureModel;
    std::shared_ptr<SessionShortcutModel> shortcutModel;
    std::shared_ptr<directory::Peers> recentPeersModel;
    std::shared_ptr<directory::Peers> favoritePeersModel;
    std::shared_ptr<directory::Peers> lanPeersModel;

    const std::map<int, std::shared_ptr<SessionTerminalModel>> &terminalModels() const { return m_terminalModels; }

    // cm::SessionParent
    QString parentSessionId() const override { return sessionId; }
    QString parentPeerId() const override { return m_peerId; }
    QString parentPeerUserName() const override;
    std::shared_ptr<cm::ServerModel> parentServerModel() const override { return serverModel; }
    std::shared_ptr<cm::ChatModel> parentChatModel() const override { return chatModel; }
    void installEventFallback() override;
    shell::OverlayDialogManager &parentDialogManager() override { return dialogManager(); }
    bool parentClosed() const override { return m_closed; }
    CancelTimer parentSingleShot(std::chrono::milliseconds delay, std::function<void()> run) override;

private:
    struct StreamState;

    FFI(engine::Engine &engine, QString sessionId);
    void makeModels();
    static QCoro::Task<void> handleStreamItem(std::weak_ptr<FFI> weak, EventToUI item, std::shared_ptr<StreamState> state);
    static QCoro::Task<void> exchangeCachedData(std::weak_ptr<FFI> weak, std::shared_ptr<StreamState> state);

    engine::Engine &m_engine;
    QString m_peerId;
    ConnType m_connType = ConnType::defaultConn;
    bool m_closed = false;
    std::unique_ptr<shell::OverlayDialogManager> m_dialogManager;
    std::map<int, std::shared_ptr<SessionTerminalModel>> m_terminalModels;
    StreamSubscription m_subscription;
};

// Shows display (-1: all of them) in this session's tab: remembers the choice
// for a reconnection unless recordSelection is false, drops the combined
// picture when all displays give way to one (it would stand in the single
// display's place until its first frame), has the core switch and makes
// the display current.
void openMonitorInTheSameTab(FFI &ffi, int display, bool recordSelection = true, bool updateCursorPos = true);

// Asks the core for fresh frames of the shown displays, one after another.
QCoro::Task<void> sessionRefreshVideo(QuillonImpl &core, QString sessionId, int currentDisplay, int displayCount);

// The sessions being closed in this process; the app waits for them before
// it exits, so that every core session is told.
int closingSessions();
// Runs the event loop until no session is being closed, for at most timeout.
void finishClosingSessions(std::chrono::milliseconds timeout);

} // namespace quillon::session
