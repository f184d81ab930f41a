// The About tab: the brand mark, the product's name and its version; and
// the open-source notices the settings' side panel opens.
#pragma once

#include "ui/overlay_dialog_manager.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace quillon::engine {
class Engine;
}

namespace quillon::settings {

// The licence text, on the product's web site; only ever opened over https.
inline constexpr const char *kLicenceUrl = "https://tavelin.org/licence.txt";

// The running program's version, as the build set it.
QCoro::Task<QString> packageVersion();

class DesktopAboutPage : public QWidget
{
    Q_OBJECT

public:
    using VersionSource = std::function<QCoro::Task<QString>()>;

    // version: asked once, when the page is made; the program's own by default.
    explicit DesktopAboutPage(engine::Engine &engine, VersionSource version = {}, QWidget *parent = nullptr);

    // The version pill's text.
    QString versionText() const;

    static constexpr int kCardWidth = 420;
    static constexpr int kPillHeight = 32;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<void> readVersion(VersionSource source);
    void showVersion();
    void stylePill();

    engine::Engine &m_engine;
    std::optional<QString> m_version;
    QLabel *m_pill;
};

// Shows the notices over dialogManager; completes when the dialog closes.
QCoro::Task<void> showDesktopOpenSourceNotices(shell::OverlayDialogManager &dialogManager);

} // namespace quillon::settings
