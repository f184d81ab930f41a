// One pane of the file-transfer window: the tool area (title with the
// side's platform, navigation, the path bar with breadcrumbs, an editable
// path or the search field, refresh, home, new folder, delete, the More
// menu, the transfer button) over the table of file_list_view.h.
#pragma once

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QHBoxLayout;

namespace quillon {
namespace engine {
class Engine;
}
namespace session {
class FFI;
}
} // namespace quillon

namespace quillon::files {

class FileController;
class FileListView;

// What the path bar shows.
enum class LocationStatus { bread, pathLocation, fileSearchBar };

class FileManagerView : public QWidget
{
    Q_OBJECT

public:
    FileManagerView(engine::Engine &engine, FileController &controller, std::shared_ptr<session::FFI> ffi, QWidget *parent = nullptr);
    ~FileManagerView() override;

    bool isLocal() const;
    FileController &controller() const { return m_controller; }
    FileListView *list() const { return m_list; }
    LocationStatus locationStatus() const { return m_locationStatus.value(); }
    QString searchText() const { return m_searchText; }
    // The path bar's text field.
    QLineEdit *locationField() const { return m_locationField; }
    QWidget *locationBar() const { return m_locationBar; }
    // The breadcrumbs' texts, in order ("This PC" on a Windows "/").
    QStringList breadcrumbTexts() const;
    QScrollArea *breadcrumbScroller() const { return m_breadScroll; }
    // The buttons, found by their tooltip keys ("Back", "Delete", ...) and
    // "transfer" for the Send or Receive button.
    QWidget *button(const QString &key) const;

    // Tool actions, as their buttons run them.
    void onSearchText(const QString &text);
    void tapLocationBar();
    void pressSearchButton();
    void onLocationSubmitted();
    void onTransfer();
    QCoro::Task<void> onDelete();
    // The Create Folder dialog; completes when it closes.
    QCoro::Task<void> showCreateFolderDialog();
    // The More menu at a point of the window; completes when it closes.
    QCoro::Task<void> showMoreMenu(QPoint windowPos);
    // The drive menu under the bar; completes when it closes. The entries
    // it offers are left in lastDriveMenu (texts, "-" for a divider).
    QCoro::Task<void> showDriveMenu();
    QStringList lastDriveMenu() const { return m_lastDriveMenu; }
    // The window's width changed: the columns follow it.
    void handleColumnPorportions();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildTitle();
    QWidget *buildNavigation();
    QWidget *buildActions();
    QWidget *iconButton(const QString &tooltipKey, const QString &asset, int quarterTurns, std::function<void()> onPressed);
    void setLocationStatus(LocationStatus status);
    void updateLocationBar();
    void rebuildBread();
    void breadCrumbScrollToEnd();
    void updateSelectionButtons();
    void onLocationFocusChanged(bool hasFocus);
    QCoro::Task<void> loadPlatform();
    void openPathParts(const QStringList &parts);

    engine::Engine &m_engine;
    FileController &m_controller;
    std::shared_ptr<session::FFI> m_ffi;
    engine::Observable<LocationStatus> m_locationStatus{LocationStatus::bread};
    QString m_searchText;
    FileListView *m_list = nullptr;
    QWidget *m_locationBar = nullptr;
    QStackedLayout *m_locationStack = nullptr;
    QScrollArea *m_breadScroll = nullptr;
    QWidget *m_breadRow = nullptr;
    QLineEdit *m_locationField = nullptr;
    QLabel *m_locationIcon = nullptr;
    QWidget *m_searchButton = nullptr;
    QLabel *m_searchIcon = nullptr;
    QWidget *m_platformBox = nullptr;
    QHash<QString, QWidget *> m_buttons;
    QLabel *m_transferLabel = nullptr;
    QStringList m_lastDriveMenu;
    QPoint m_morePress;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    std::vector<std::function<void()>> m_unsubscribe;
};

} // namespace quillon::files
