// The group tab of the peer directory: the device groups and users the
// signed-in user may reach, with a search field and a selection, beside the
// group's peers that the search and the selection let through.
#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace quillon::engine {
class Engine;
}

namespace quillon::directory {
class GroupModel;
class UserModel;
} // namespace quillon::home

namespace quillon::home {

class PeersView;
using directory::GroupModel;
using directory::UserModel;

// The side panel's rows: the listed device groups, then the listed users.
class AccessibleItemsModel : public QAbstractListModel
{
public:
    enum Role { NameRole = Qt::UserRole + 1, IsDeviceGroupRole, IsMeRole, SelectedRole };

    struct Row
    {
        bool isDeviceGroup = false;
        QString name;
        QString shownText;
        bool isMe = false;
        bool selected = false;
    };

    void setRows(std::vector<Row> rows);
    const Row &row(int index) const { return m_rows[size_t(index)]; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<Row> m_rows;
};

class MyGroup : public QWidget
{
    Q_OBJECT

public:
    enum class Shown { login, networkError, loading, lists };

    // login runs on "Login" (the window's sign-in dialog).
    MyGroup(engine::Engine &engine, std::shared_ptr<UserModel> userModel, std::shared_ptr<GroupModel> groupModel,
            std::function<void()> login, QWidget *parent = nullptr);
    ~MyGroup() override;

    Shown shown() const { return m_shown; }
    QPushButton *loginButton() const { return m_login; }
    QLineEdit *searchField() const { return m_search; }
    QListView *accessibleList() const { return m_list; }
    const AccessibleItemsModel &accessibleItems() const { return m_items; }
    // The group's peer cards.
    PeersView *peerView() const { return m_peers; }

    // A tap on a row of the side panel: selects it, or clears the
    // selection when it was selected.
    void tapRow(int row);

private:
    QWidget *buildLists();
    void refresh();
    void refreshItems();
    template<typename T, typename F>
    void watch(T &observable, F &&onChange);

    engine::Engine &m_engine;
    std::shared_ptr<UserModel> m_userModel;
    std::shared_ptr<GroupModel> m_groupModel;
    std::function<void()> m_loginAction;
    std::vector<std::function<void()>> m_unlisten;
    Shown m_shown = Shown::login;
    AccessibleItemsModel m_items;

    QStackedWidget *m_stack = nullptr;
    QPushButton *m_login = nullptr;
    QWidget *m_networkErrorPage = nullptr;
    QWidget *m_loadingPage = nullptr;
    QWidget *m_listsPage = nullptr;
    QLineEdit *m_search = nullptr;
    QListView *m_list = nullptr;
    PeersView *m_peers = nullptr;
};

} // namespace quillon::home
