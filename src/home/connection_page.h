// The main column of the home tab: the card where the user names a peer
// (the remote-id field with grouping and autocomplete, Connect and the menu
// of the other connection kinds), the device panel beside or under it, and
// the peer directory under both.
#pragma once

#include "home/all_peers_loader.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillon {
namespace engine {
class Engine;
class WindowManager;
enum class WindowEvent;
} // namespace engine
namespace session {
class FFI;
}
namespace shell {
class IDTextEditingController;
class TextController;
class DesktopWorkspacePanel;
} // namespace shell
} // namespace quillon

namespace quillon::home {

class AutocompleteOptionsView;

struct ConnectionPageOptions
{
    // Beside or under the id card; none in an outgoing-only build.
    QWidget *sidePanel = nullptr;
    // Under the page header (the help cards).
    QWidget *headerExtra = nullptr;
    // The peer directory shown in the lower panel.
    QWidget *peerBox = nullptr;
    // This window's events (close, full screen, minimize, restore); none: not listened to.
    engine::WindowManager *window = nullptr;
    // The online query of the autocomplete; none: the core's.
    AllPeersLoader::OnlineQuery onlineQuery;
};

class ConnectionPage : public QWidget
{
    Q_OBJECT

public:
    // The connection kinds of Connect and its menu; one at most.
    enum class Kind { remoteDesktop, fileTransfer, viewCamera, terminal, tcpTunneling };

    ConnectionPage(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, ConnectionPageOptions options, QWidget *parent = nullptr);
    ~ConnectionPage() override;

    // Connects to the id the field shows (without white space).
    void onConnect(Kind kind = Kind::remoteDesktop, const QString &loginMethod = QString());

    // The available width is divided by this before it is compared (the
    // system's text scale; 1 in this app).
    void setTextScaleFactor(double factor);
    double textScaleFactor() const { return m_textScale; }
    // Card and side panel share a row.
    bool isWide() const { return m_wide; }
    static constexpr int kWideFrom = 750;
    static constexpr int kNarrowInsetBelow = 520;

    QLineEdit *idField() const { return m_field; }
    QPushButton *connectButton() const { return m_connect; }
    QPushButton *optionsButton() const { return m_more; }
    AutocompleteOptionsView *optionsView() const;
    QWidget *peerBoxFrame() const { return m_peerBoxFrame; }
    QWidget *idCard() const { return m_card; }
    QWidget *sidePanel() const { return m_sidePanel; }
    std::shared_ptr<shell::IDTextEditingController> remoteIdController() const { return m_remoteId; }
    std::shared_ptr<shell::TextController> fieldController() const { return m_fieldText; }
    AllPeersLoader &peersLoader() { return *m_loader; }
    bool optionsMenuOpen() const { return m_menuOpen; }
    // The options built last for the field's text.
    const QList<directory::PeerPtr> &shownOptions() const { return m_shownOptions; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildCard();
    void relayout();
    void onFieldEdited(const QString &text);
    void showFieldValue();
    void pullRemoteId();
    void refreshOptions();
    void choose(const directory::PeerPtr &peer);
    void rebuild(std::function<void()> change);
    void onFocusChanged(bool focused);
    void openOptionsMenu();
    void onWindowEvent(engine::WindowEvent event);
    void applyTexts();
    QCoro::Task<void> readLastRemoteId();

    engine::Engine &m_engine;
    std::weak_ptr<session::FFI> m_ffi;
    ConnectionPageOptions m_opts;
    std::shared_ptr<shell::IDTextEditingController> m_remoteId;
    std::shared_ptr<shell::TextController> m_fieldText;
    std::unique_ptr<AllPeersLoader> m_loader;
    QList<directory::PeerPtr> m_shownOptions;
    double m_textScale = 1.0;
    bool m_wide = false;
    bool m_menuOpen = false;
    bool m_minimizedBefore = false;
    bool m_fieldFocused = false;
    bool m_syncing = false;
    bool m_focusByMouse = false;
    bool m_selectOnRelease = false;
    QPoint m_menuAt;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QGridLayout *m_cardRow = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_card = nullptr;
    QWidget *m_sidePanel = nullptr;
    QLabel *m_cardTitle = nullptr;
    QLabel *m_fieldLabel = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_connect = nullptr;
    QPushButton *m_more = nullptr;
    QWidget *m_peerPanel = nullptr;
    QLabel *m_peerTitle = nullptr;
    QWidget *m_peerBoxFrame = nullptr;
    QPointer<AutocompleteOptionsView> m_options;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace quillon::home
