// The settings page of the main window: a side panel of the tabs this
// build has and, beside it, the selected tab's page. The pages keep their
// state; only the side panel and switch2page move between them. While this
// computer is controlled and the peer may not change its configuration,
// the page takes no local input.
#pragma once

#include "engine/object_registry.h"
#include "shell/desktop_tab_page.h"
#include "shell/settings_tab_key.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace quillon::engine {
class Engine;
}
namespace quillon::shell {
class StateGlobal;
}

namespace quillon::settings {

class DesktopSettingPage : public QWidget
{
    Q_OBJECT

public:
    DesktopSettingPage(engine::Engine &engine, const shell::SettingsPageArgs &args, QWidget *parent = nullptr);
    ~DesktopSettingPage() override;

    SettingsTabKey selectedTab() const { return m_selected->value(); }
    // Shows the key's page; nothing for a key this build does not have.
    void select(SettingsTabKey key);

    bool workspaceLook() const { return m_workspace; }
    bool isCompact() const { return m_compact; }
    QWidget *sidePanel() const { return m_side; }
    // The side panel's entries, in the order of the tab keys.
    QList<QAbstractButton *> entries() const { return m_entries; }
    QWidget *page(SettingsTabKey key) const;
    QWidget *currentPage() const;

    static constexpr int kClassicPanelWidth = 200;
    static constexpr int kWorkspacePanelWidth = 158;
    static constexpr int kCompactPanelWidth = 58;
    static constexpr int kClassicEntryHeight = 42;
    // The workspace look's panel shows icons only below this width (times the text scale).
    static constexpr int kCompactBelowWidth = 520;
    static constexpr int kBlockPollMs = 1000;

    // The last answer of canBeBlocked, and whether the page is shut for it.
    bool isBlockable() const { return m_blockable; }
    bool isDimmed() const;
    // The flag the pointer's entry sets while a remote mouse moves.
    std::shared_ptr<engine::Observable<bool>> blockFlag() const { return m_block; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildSidePanel();
    void translateSidePanel();
    void styleEntries();
    void updateCompact();
    void showSelected();
    QCoro::Task<void> pollBlockable();
    void updateDimmed();

    engine::Engine &m_engine;
    QList<SettingsTabKey> m_keys;
    bool m_workspace;
    bool m_compact = false;
    QWidget *m_side = nullptr;
    QVBoxLayout *m_sideLayout = nullptr;
    QList<QAbstractButton *> m_entries;
    QLabel *m_header = nullptr;
    QAbstractButton *m_notices = nullptr;
    QStackedWidget *m_stack = nullptr;
    std::shared_ptr<engine::Observable<SettingsTabKey>> m_selected;
    std::shared_ptr<shell::SettingsPageController> m_controller;
    int m_selectedListener = -1;
    QWidget *m_content = nullptr;
    QWidget *m_dim = nullptr;
    std::shared_ptr<engine::Observable<bool>> m_block = std::make_shared<engine::Observable<bool>>(false);
    bool m_blockable = false;
    std::shared_ptr<shell::StateGlobal> m_state;
    int m_videoListener = -1;
};

// One tab's page, as the settings page holds it.
QWidget *makeSettingsTabPage(engine::Engine &engine, SettingsTabKey key);

// The page for the main window's settings tab (AppParts::settingsPage).
QWidget *makeDesktopSettingPage(engine::Engine &engine, const shell::SettingsPageArgs &args);

} // namespace quillon::settings
