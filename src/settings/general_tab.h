// The General tab: the program-wide settings (service, theme, language,
// codec, audio input, recording, the stored Wayland screen selection, the
// other switches and the keyboard shortcuts of sessions). Cards that wait
// for an answer of the core show nothing until it comes and ask again at
// every rebuild.
#pragma once

#include "settings/setting_controls.h"

#include "bridge/core_result_forms.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quillon::engine {
class Engine;
template<typename T>
class Observable;
} // namespace quillon::engine

namespace quillon::settings {

// The language choices: the first entry ("default" in a custom client, else
// the empty code) named "Default", then the core's codes in their first
// order, each with the last name given for it.
QList<forms::LanguageEntry> languageChoices(const QList<forms::LanguageEntry> &fromCore, bool customClient, const QString &defaultName);

// The folder rows of the Recording card: the service's folder (service)
// or the user's with its "Change" button, under their labels.
struct RecordingFolderRow
{
    QString labelKey;
    bool service = false;
    bool operator==(const RecordingFolderRow &) const = default;
};
QList<RecordingFolderRow> recordingFolderRows(bool installed, bool incomingOnly, bool outgoingOnly);

// The relay fallback delay: the whole text is 0 to 99 with at most one
// decimal digit (or nothing), and it may be stored unless it ends in "." or
// is a number equal to 0.
class RelayDelayEditor : public FieldApplyEditor
{
    Q_OBJECT

public:
    RelayDelayEditor(engine::Engine &engine, bool webrtcOn, QWidget *parent = nullptr);

    QCoro::Task<void> apply() override;

    static bool isDelayText(const QString &text);
    static bool canApply(const QString &trimmed);

private:
    void edited() override { updateApply(); }
    void updateApply();

    QString m_lastApplied;
};

// The stored Wayland screen selection and its "Clear" button; nothing
// while there is none.
class WaylandCard : public QWidget
{
    Q_OBJECT

public:
    explicit WaylandCard(engine::Engine &engine, QWidget *parent = nullptr);

    bool hasToken() const { return m_token; }
    QPushButton *clearButton() const { return m_clear; }
    // Asks the core for the token again.
    QCoro::Task<void> refresh();
    QCoro::Task<void> clear();

Q_SIGNALS:
    void refreshed();

private:
    engine::Engine &m_engine;
    bool m_token = false;
    QPushButton *m_clear = nullptr;
    QVBoxLayout *m_layout;
};

class GeneralTab : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralTab(engine::Engine &engine, QWidget *parent = nullptr);
    ~GeneralTab() override;

    // Builds the content again from what the core holds now.
    void rebuild();
    QScrollArea *scrollArea() const { return m_scroll; }
    // The keyboard-shortcuts page while it is open over the tab.
    QWidget *shortcutsPage() const;
    void openShortcutsPage();
    // Presses the service card's button.
    QCoro::Task<void> toggleService();
    bool isServiceBusy() const { return m_serviceBusy; }

    static constexpr int kServiceRestMs = 1000;
    static constexpr int kScrollMs = 250;

Q_SIGNALS:
    void rebuilt();
    // A card filled in after the core answered.
    void cardLoaded(const QString &name);

private:
    void scheduleRebuild();
    QWidget *buildContent();
    void fillService();
    QWidget *themeCard();
    QCoro::Task<void> fillLanguage(QWidget *holder);
    QCoro::Task<void> chooseLanguage(QString code);
    QWidget *hwcodecCard();
    QWidget *audioCard();
    QWidget *recordingCard();
    QCoro::Task<void> changeFolder();
    QWidget *otherCard();
    QCoro::Task<void> fillWallpaper(QWidget *holder);
    QCoro::Task<void> monitorSwitchChanged(bool on);
    void scrollToMinToolbar();
    QWidget *shortcutsCard();
    void reloadAllWindows();

    engine::Engine &m_engine;
    QueuedRebuild m_rebuild{this, [this] { rebuild(); }};
    bool m_serviceBusy = false;
    bool m_scrollToMin = false;
    std::shared_ptr<engine::Observable<bool>> m_stopped;
    int m_stoppedListener = -1;
    QStackedWidget *m_stack;
    QScrollArea *m_scroll;
    QWidget *m_serviceHolder = nullptr;
    QWidget *m_shortcuts = nullptr;
};

} // namespace quillon::settings
