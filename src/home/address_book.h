// The address-book tab of the peer directory: the book selector, the tag
// panel and the share rule of the current book beside its peers, which the
// selected tags filter. Everything shown is a value of the address-book and
// user models; the tab redraws when one of them changes.
#pragma once

#include "engine/object_registry.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace quillon {
class PlatformFFI;
}
namespace quillon::directory {
class AbModel;
class AddressBookTag;
class BaseAb;
class UserModel;
} // namespace quillon::directory
namespace quillon::engine {
class Engine;
}
namespace quillon::session {
class FFI;
}

namespace quillon::home {

class MoreButton;
class PeersView;

// Hides the tab's side panel in every window ("hideAbTagsPanel").
engine::Observable<bool> &hideAbTagsPanel();

// Names of the rules of a shared book.
struct ShareRule
{
    // 1 "Read-only", 2 "Read/Write", 3 "Full Control", translated; any
    // other rule as its number.
    static QString desc(engine::Engine &engine, int rule);
};

class AddressBook : public QWidget
{
    Q_OBJECT

public:
    enum class Shown { login, networkError, body };

    // login runs on "Login" (the window's sign-in dialog).
    AddressBook(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, std::function<void()> login,
                QWidget *parent = nullptr);
    ~AddressBook() override;

    Shown shown() const { return m_shown; }
    QPushButton *loginButton() const { return m_login; }
    QPushButton *bookSelector() const { return m_selector; }
    QWidget *sidePanel() const { return m_panel; }
    QWidget *shareRuleRow() const { return m_shareRow; }
    MoreButton *menuButton() const { return m_menuButton; }
    QProgressBar *loadingBar() const { return m_loadingBar; }
    // The book's peer cards.
    PeersView *peerView() const { return m_peerView; }
    // The chips of the tag grid, "Untagged" first.
    QList<directory::AddressBookTag *> tagChips() const;
    // Whether the current book may be changed by the user.
    bool writable() const;

    // The selector's entries: book names, an empty name for the divider.
    QStringList selectorEntries() const;
    // The open selector's list, or null while it is closed.
    QListWidget *selectorList() const;
    void openSelector();
    // The tag-panel menu, opened where the pointer last went down on the
    // menu button (window coordinates).
    void openTagPanelMenu();
    // A tag chip's menu at pos (window coordinates).
    void openTagMenu(const QString &tag, QPointF pos);

private:
    QWidget *buildBody();
    void refresh();
    void refreshBook();
    void refreshPanel();
    void refreshTags();
    void refreshShareRule();
    void followCurrentBook();
    void chooseBook(const QString &name);
    template<typename T, typename F>
    void watch(engine::Observable<T> &observable, F &&onChange, std::vector<std::function<void()>> &into);

    engine::Engine &m_engine;
    std::weak_ptr<session::FFI> m_ffi;
    std::shared_ptr<directory::UserModel> m_userModel;
    std::shared_ptr<directory::AbModel> m_abModel;
    std::function<void()> m_loginAction;
    std::vector<std::function<void()>> m_unlisten;
    std::vector<std::function<void()>> m_bookUnlisten;
    std::shared_ptr<directory::BaseAb> m_book; // the book m_bookUnlisten listens to
    std::weak_ptr<PlatformFFI> m_platform; // where the event handler is registered
    QString m_handlerName;
    Shown m_shown = Shown::login;

    std::shared_ptr<engine::Observable<QString>> m_pullError = std::make_shared<engine::Observable<QString>>();
    std::shared_ptr<engine::Observable<QString>> m_pushError = std::make_shared<engine::Observable<QString>>();
    std::shared_ptr<engine::Observable<bool>> m_loading = std::make_shared<engine::Observable<bool>>(false);

    QStackedWidget *m_stack = nullptr;
    QPushButton *m_login = nullptr;
    QWidget *m_networkErrorPage = nullptr;
    QWidget *m_bodyPage = nullptr;
    QProgressBar *m_loadingBar = nullptr;
    QWidget *m_panel = nullptr;
    QPushButton *m_selector = nullptr;
    QPointer<QFrame> m_selectorPopup;
    MoreButton *m_menuButton = nullptr;
    QScrollArea *m_tagScroll = nullptr;
    QWidget *m_tagGrid = nullptr;
    QWidget *m_shareRow = nullptr;
    PeersView *m_peerView = nullptr;
    QStringList m_shownTags; // what the grid shows, to rebuild it only on a change
};

} // namespace quillon::home
