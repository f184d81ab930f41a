// The peer directory of the home tab: a bar of the shown tabs (dragged into
// order, hidden through a menu) with a row of actions (search, refresh,
// select, view, sort, web console, tags), or the multi-selection bar while a
// selection is made; under it the current tab's list.
#pragma once

#include "home/peer_tab_model.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace quillon {
namespace engine {
class Engine;
class WindowManager;
} // namespace engine
namespace session {
class FFI;
}
} // namespace quillon

namespace quillon::home {

class PeerTabPage : public QWidget
{
    Q_OBJECT

public:
    PeerTabPage(engine::Engine &engine, engine::WindowManager *window = nullptr, QWidget *parent = nullptr);
    ~PeerTabPage() override;

    QTabBar *tabBar() const { return m_bar; }
    QWidget *content() const { return m_content; }
    QWidget *shownContent() const { return m_shown; }
    QWidget *multiSelectionBar() const { return m_selectionBar; }
    bool searchExpanded() const { return m_searchExpanded; }

    // A click on the tab of number: the selection, its load with hint false
    // and the stored "peer-tab-index". Nothing when the build fixes that option.
    QCoro::Task<void> clickTab(int number);
    // The forced load of the current tab (the refresh button).
    void refreshCurrent();
    // The tab visibility menu at a point of the window.
    void openVisibilityMenu(QPoint at);
    // The actions of the multi-selection bar; each awaits its core calls
    // and leaves the mode on a failure.
    QCoro::Task<void> deleteSelected();
    QCoro::Task<void> addSelectedToFavorites();
    QCoro::Task<void> toggleTags();
    QCoro::Task<void> openWebConsole();
    void setSearchExpanded(bool expanded);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void loadLocalOptions();
    void rebuild();
    void rebuildBar();
    void rebuildContent();
    void updateActions();
    void updateSelectionBar();
    QWidget *makeActions();
    QWidget *makeSelectionBar();
    QWidget *tabContent(int number);
    QCoro::Task<void> loadTab(int number, std::optional<bool> hint);
    void tabDropped();
    void openViewMenu(QPoint at);
    void openSortMenu(QPoint at);
    void spinRefresh();
    // Sets an icon drawn in the text colour, and again on a theme switch.
    void themeIcon(QToolButton *button, const char *body, std::optional<QColor> colour = std::nullopt);
    bool webConsoleShown() const;
    QCoro::Task<void> removeSelected(QList<directory::PeerPtr> selected, int tab);

    engine::Engine &m_engine;
    engine::WindowManager *m_window;
    std::weak_ptr<session::FFI> m_ffi;
    std::shared_ptr<PeerTabModel> m_model;
    bool m_visibilityFixed = false;
    bool m_indexFixed = false;
    bool m_searchExpanded = false;
    bool m_syncing = false;
    bool m_barPressed = false;
    bool m_barMoved = false;
    int m_shownTab = -1;

    QWidget *m_topBar = nullptr;
    QTabBar *m_bar = nullptr;
    QWidget *m_selectionBar = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QPointer<QWidget> m_shown;
    QToolButton *m_searchButton = nullptr;
    QWidget *m_searchBox = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_refresh = nullptr;
    QToolButton *m_select = nullptr;
    QToolButton *m_view = nullptr;
    QToolButton *m_sort = nullptr;
    QToolButton *m_webConsole = nullptr;
    QToolButton *m_tags = nullptr;
    QToolButton *m_selDelete = nullptr;
    QToolButton *m_selFav = nullptr;
    QToolButton *m_selAb = nullptr;
    QToolButton *m_selTag = nullptr;
    QToolButton *m_selAll = nullptr;
    QLabel *m_selCount = nullptr;
    double m_refreshAngle = 0;
    int m_refreshTurns = 0;
    QList<std::function<void()>> m_unlisten;
    QList<std::function<void()>> m_iconPainters;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace quillon::home
