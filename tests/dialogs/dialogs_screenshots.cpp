// Renders the dialogs to PNG files (docs/screenshots by default), through
// the real theme: dialog-fields.png (the shared fields in a dialog frame,
// light and dark side by side) and the dialogs the settings open, each over
// a window of its own on the stand-in core beside this program.
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/change_2fa_dialog.h"
#include "dialogs/change_id_dialog.h"
#include "dialogs/chat_view.h"
#include "dialogs/conn_end_audit_dialog.h"
#include "dialogs/connection_dialogs.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/elevation_dialogs.h"
#include "dialogs/password_strength_indicator.h"
#include "dialogs/password_widget.h"
#include "dialogs/server_settings_dialog.h"
#include "dialogs/session_action_dialogs.h"
#include "dialogs/trusted_devices_dialogs.h"
#include "dialogs/validation_rule_chips.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/image_model.h"
#include "session/ffi_model.h"
#include "shell/options.h"
#include "shell/shared_states.h"
#include "input/keyboard_shortcuts_page.h"
#include "input/shortcut_model.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/translate.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace quillon;

namespace {

// The window is declared last and so destroyed first, while the text controllers and the
// observable that its fields were given still exist.
struct Panel
{
    dialogs::TextController user{QStringLiteral("admin")};
    dialogs::TextController password;
    // The trimmed password, shared by the strength indicator and the rule chips, so both judge the
    // same text.
    std::shared_ptr<engine::Observable<QString>> typed = std::make_shared<engine::Observable<QString>>();
    QWidget window;

    Panel(engine::Engine &engine, shell::ThemeMode mode)
    {
        // Themed first, as a window is before any dialog opens in it.
        shell::MyTheme::apply(&window, mode);
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new dialogs::DialogTextField(&user, QStringLiteral("The user name or password is wrong."),
                                                       QStringLiteral("Username")));
        dialogs::PasswordWidget::Options options;
        options.autoFocus = false;
        layout->addWidget(new dialogs::PasswordWidget(engine, &password, options));
        layout->addWidget(new dialogs::PasswordStrengthIndicator(engine, typed));
        layout->addSpacing(12);
        layout->addWidget(new dialogs::ValidationRuleChips(dialogs::permanentPasswordValidationRules(engine), typed));
        // Connected before the password is set below, because that change is what first fills the
        // observable. The window is the context object, so the connection ends with it.
        QObject::connect(&password, &dialogs::TextController::changed, &window,
                         [this] { typed->set(password.text().trimmed()); });
        password.setText(QStringLiteral("tavelin2024"));

        auto *title = new QLabel(QStringLiteral("Set Password"));
        QFont font = title->font();
        font.setPixelSize(20);
        title->setFont(font);
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        shell::DialogButtonOptions outline;
        outline.isOutline = true;
        // Both handlers are empty: the buttons are there to be drawn, and nothing in this panel
        // closes.
        setup.actions = {shell::dialogButton(engine, QStringLiteral("Cancel"), [] {}, outline),
                         shell::dialogButton(engine, QStringLiteral("OK"), [] {})};
        // The dialog is placed in the window's own layout instead of being opened through a dialog
        // manager, so the window can take its size from it.
        auto *dialog = new shell::CustomAlertDialog(setup, &window);
        auto *outer = new QVBoxLayout(&window);
        outer->setContentsMargins(20, 20, 20, 20);
        outer->addWidget(dialog);
        // The width is fixed and the height comes from the size hint, which counts the dialog only
        // once it is in the layout.
        window.resize(460, window.sizeHint().height());
        window.show();
    }
};

// The image format follows from the file extension. A failed write is logged and returned, and
// ends up in the exit code of the program.
bool save(const QPixmap &picture, const QString &path)
{
    const bool ok = picture.save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    return ok;
}

// Both panels share one engine and are open at the same time, since the theme is applied to each
// window and not to the engine.
bool shootFields(const QString &folder)
{
    engine::Engine engine;
    Panel light(engine, shell::ThemeMode::light);
    Panel dark(engine, shell::ThemeMode::dark);
    QTest::qWait(300);
    const QPixmap left = light.window.grab();
    const QPixmap right = dark.window.grab();
    // Pixmap sizes count device pixels, while the painter works in logical units once the ratio is
    // set. At ratio 2 a panel 460 wide gives a pixmap of 920, the joined picture is 1840 wide, and
    // the right half starts at 920 / 2 = 460.
    QPixmap both(left.width() + right.width(), qMax(left.height(), right.height()));
    both.setDevicePixelRatio(left.devicePixelRatio());
    // A new pixmap has undefined contents, and a shorter half would leave part of them showing
    // below it.
    both.fill(Qt::transparent);
    {
        // The block ends the painter before the picture is saved, as a pixmap should not be read
        // while it is still being painted on.
        QPainter painter(&both);
        painter.drawPixmap(0, 0, left);
        painter.drawPixmap(left.width() / left.devicePixelRatio(), 0, right);
    }
    return save(both, folder + QStringLiteral("/dialog-fields.png"));
}

// A themed window on the stand-in core with its dialogs drawn over it.
struct CoreWindow
{
    // Members are destroyed in reverse order: the manager first, then the window, and the engine
    // that both rely on last.
    engine::Engine engine;
    QWidget window;
    std::unique_ptr<shell::OverlayDialogManager> manager;

    // Returns only once the bridge has finished its start, so callers may open dialogs and call
    // the core straight away.
    CoreWindow(QSize size, shell::ThemeMode mode)
    {
        auto ffi = PlatformFFI::install(engine, QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so"));
        bool done = false;
        // The lambda captures nothing and gets its state as parameters: the closure is gone after
        // this statement, while the coroutine may still be suspended. The references stay valid
        // because the loop below holds this frame until done is set. Dropping the returned task
        // does not stop the coroutine.
        [](PlatformFFI &ffi, bool &done) -> QCoro::Task<void> {
            co_await ffi.init(QStringLiteral("main"));
            done = true;
        }(*ffi, done);
        // Sleeps until an event arrives instead of spinning; the coroutine resumes from within
        // this event processing.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        shell::useCoreTranslations(engine);
        shell::MyTheme::apply(&window, mode);
        shell::setRootOverlay(engine, &window);
        manager = std::make_unique<shell::OverlayDialogManager>(engine);
        window.resize(size);
        window.show();
    }
    // Runs before the members are destroyed, so open dialogs are closed while the manager, the
    // window and the engine still exist.
    ~CoreWindow() { manager->dismissAll(); }

    QuillonImpl &core() { return PlatformFFI::instance(engine).ffiBind(); }
    // Searches the whole window, hidden widgets included, and gives null when there is none of
    // that type and name.
    template<typename T>
    T *find(const QString &name) const
    {
        return window.findChild<T *>(name);
    }
    QPixmap shoot()
    {
        // The dialog's opening animation and the core's first answers.
        QTest::qWait(400);
        // Grabbing renders the window with its child widgets, so dialogs drawn over it are in the
        // picture, while other windows on the screen are not.
        return window.grab();
    }
};

// Light on the left, dark on the right.
QPixmap sideBySide(const QPixmap &left, const QPixmap &right)
{
    // Taken from the left half and applied to the whole, so both halves must have been grabbed at
    // the same ratio.
    const qreal ratio = left.devicePixelRatio();
    QPixmap both(left.width() + right.width(), std::max(left.height(), right.height()));
    both.setDevicePixelRatio(ratio);
    both.fill(Qt::transparent);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, left);
    // Back from device pixels to logical units, rounded because the ratio can be a fraction: 775
    // pixels at 1.25 put the right half at 620.
    painter.drawPixmap(qRound(left.width() / ratio), 0, right);
    return both;
}

QPixmap serverSettings(shell::ThemeMode mode)
{
    CoreWindow w(QSize(680, 500), mode);
    // The values are passed in, so the light and the dark picture show the same filled fields.
    dialogs::showServerSettingsWithValue(shell::ServerConfig{QStringLiteral("id.example.com:21116"),
                                                             QStringLiteral("relay.example.com"),
                                                             QStringLiteral("http://api.example.com"),
                                                             QStringLiteral("OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=")},
                                         *w.manager);
    // The pixmap is independent of the window, which is destroyed with its dialog when this
    // function returns.
    return w.shoot();
}

QPixmap changeId(shell::ThemeMode mode)
{
    CoreWindow w(QSize(620, 400), mode);
    dialogs::changeIdDialog(*w.manager);
    // Looked up without a wait or a null check: this relies on the dialog and its field being
    // built by the time changeIdDialog returns.
    auto *field = w.find<dialogs::DialogTextField>(QStringLiteral("newId"));
    // Typed as key events rather than set as text, so the field reacts as it does to a user.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("1tavelin"));
    return w.shoot();
}

QPixmap enable2fa(shell::ThemeMode mode)
{
    CoreWindow w(QSize(620, 640), mode);
    dialogs::change2fa(*w.manager);
    // Runs the event loop so that content which arrives after the call above can be built before
    // the field is looked up.
    QTest::qWait(200);
    // The name is that of the widget around the line edit. If it is missing, the picture is still
    // taken, just without the digits.
    if (auto *code = w.find<QWidget>(QStringLiteral("code")))
        QTest::keyClicks(code->findChild<QLineEdit *>(), QStringLiteral("314"));
    return w.shoot();
}

QPixmap trustedDevices(shell::ThemeMode mode)
{
    CoreWindow w(QSize(620, 420), mode);
    // The trust duration as the settings page shows it, under the dialog.
    QWidget *duration = dialogs::trustedDeviceExpiration(w.engine, true, {});
    // Setting a parent leaves a widget hidden, and the window is already on screen, so the
    // explicit show below is needed. The window also owns the widget from here on.
    duration->setParent(&w.window);
    duration->move(16, 16);
    duration->show();
    dialogs::manageTrustedDeviceDialog(*w.manager);
    QTest::qWait(200);
    // The point is in the row's own coordinates: 6 pixels from its left edge and halfway down, so
    // (6, 20) in a row 40 high. Without a point the click would land in the middle of the row.
    if (auto *row = w.find<QWidget>(QStringLiteral("row-1")))
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(6, row->height() / 2));
    return w.shoot();
}

// The chat view as the chat panel shows it: two days of a conversation with
// the current user's lines on the right and a line of a blank author.
QPixmap chatPanel(shell::ThemeMode mode)
{
    CoreWindow w(QSize(420, 560), mode);
    auto *layout = new QVBoxLayout(&w.window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new dialogs::ChatView(&w.window);
    layout->addWidget(view);
    // Makes the window paint the background colour of its palette beneath the chat view.
    w.window.setAutoFillBackground(true);
    view->setHintText(shell::translate(w.engine, QStringLiteral("Write a message")));
    // Message times are counted from the current day, so the conversation spans yesterday and
    // today whenever the program runs: on 10 May the first two lines are dated 9 May and the other
    // three 10 May.
    const QDate today = QDate::currentDate();
    auto at = [](QDate day, int hour, int minute) { return QDateTime(day, QTime(hour, minute)); };
    const cm::ChatUser me{QStringLiteral("5d0c4f7e-2b1a-4c55-9a57-0f3e6f0d2a11"), QStringLiteral("Me")};
    const QString peer = QStringLiteral("100000001");
    // Listed from oldest to newest. Two lines reuse the id and name of the current user, so these
    // must stay the same as in the user passed along with them.
    view->setMessages(me, {
        {peer, peer, QStringLiteral("Hi, the printer on the second floor stopped again."), at(today.addDays(-1), 9, 5)},
        {me.id, me.name, QStringLiteral("I'll have a look at it from here."), at(today.addDays(-1), 9, 7)},
        {QString(), QString(), QStringLiteral("Session resumed"), at(today, 14, 28)},
        {peer, peer, QStringLiteral("It works now, thank you!"), at(today, 14, 30)},
        {me.id, me.name, QStringLiteral("Great. Ping me if it happens again."), at(today, 14, 31)},
    });
    return w.shoot();
}

// The connection dialogs as a session shows them.
QPixmap passwordPrompt(shell::ThemeMode mode)
{
    CoreWindow w(QSize(620, 420), mode);
    // No session is started here: the dialog gets a bare id, and the password typed below is never
    // submitted.
    dialogs::enterPasswordDialog(QStringLiteral("shot"), *w.manager);
    QTest::qWait(200);
    if (auto *field = w.find<QWidget>(QStringLiteral("password")))
        QTest::keyClicks(field->findChild<QLineEdit *>(), QStringLiteral("demo123"));
    return w.shoot();
}

QPixmap secondFactorPrompt(shell::ThemeMode mode)
{
    CoreWindow w(QSize(620, 380), mode);
    dialogs::enter2FaDialog(QStringLiteral("shot"), *w.manager);
    QTest::qWait(200);
    // The digits go to the line edit inside the named widget, and OK is not pressed, so the
    // picture shows the dialog during entry.
    if (auto *code = w.find<QWidget>(QStringLiteral("code")))
        QTest::keyClicks(code->findChild<QLineEdit *>(), QStringLiteral("1234"));
    return w.shoot();
}

QPixmap windowsSessions(shell::ThemeMode mode)
{
    CoreWindow w(QSize(620, 360), mode);
    // The sessions are passed as JSON text, an array of objects whose sid is a string and not a
    // number. The ids need not follow one another, as 1 and 3 show.
    dialogs::showWindowsSessionsDialog(shell::translate(w.engine, QStringLiteral("Multiple Windows sessions found")),
                                       shell::translate(w.engine, QStringLiteral("Please select the session you want to connect to")),
                                       *w.manager, QStringLiteral("shot"),
                                       QStringLiteral(R"([{"sid":"1","name":"Console: anna"},{"sid":"3","name":"RDP-Tcp#2: marco"}])"));
    return w.shoot();
}

// The note at the end of a connection to a simulated peer the audit knows.
QPixmap connectionNote(shell::ThemeMode mode)
{
    CoreWindow w(QSize(640, 560), mode);
    bool done = false;
    // Both options are awaited before the session is created, so it starts with them already in
    // place.
    [](CoreWindow &w, bool &done) -> QCoro::Task<void> {
        co_await w.core().mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:9"));
        co_await shell::Options::instance(w.engine).mainSetLocalBoolOption(QStringLiteral("allow-ask-for-note"), true);
        done = true;
    }(w, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    auto ffi = session::FFI::create(w.engine);
    // Set before the start, so that dialogs the session opens while connecting already have this
    // window to appear in.
    ffi->dialogManager().setOverlayState(&w.window);
    ffi->start(QStringLiteral("100000001"), {});
    // Once the first frame is in, nothing of the connecting closes the dialog.
    QTest::qWaitFor([&] { return ffi->ffiModel->pi.isSet->value() && ffi->imageModel->image().has_value(); }, 10000);
    // The flag is reused and must be cleared before each coroutine; otherwise the loop after it
    // would end at once.
    done = false;
    // The session id is taken by value, so the coroutine owns its copy, while the window and the
    // flag outlive it thanks to the loop below.
    [](CoreWindow &w, QString id, bool &done) -> QCoro::Task<void> {
        co_await w.core().sessionSetAuditGuid(id, QStringLiteral("shot"));
        done = true;
    }(w, ffi->sessionId, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The task answers once the dialog closes: kept until then.
    QCoro::Task<bool> shown = dialogs::showConnEndAuditDialogCloseCanceled(ffi);
    QTest::qWait(200);
    if (auto *note = w.find<QPlainTextEdit>(QStringLiteral("noteField")))
        QTest::keyClicks(note, QStringLiteral("Replaced the toner, printer works again."));
    // Taken before the dialogs are dismissed, since the note is on screen only until then.
    QPixmap picture = w.shoot();
    ffi->dialogManager().dismissAll();
    // Closing the dialog lets the task finish. The wait runs the event loop for up to 5 seconds
    // and leaves as soon as the task is ready.
    QTest::qWaitFor([&shown] { return shown.isReady(); }, 5000);
    done = false;
    // The coroutine holds its own reference to the session while it closes. Waiting for it keeps
    // the window and its engine alive until the close is complete.
    [](std::shared_ptr<session::FFI> ffi, bool &done) -> QCoro::Task<void> {
        co_await ffi->close();
        done = true;
    }(ffi, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return picture;
}

// Asking for the peer's administrator rights with an account.
QPixmap requestElevation(shell::ThemeMode mode)
{
    CoreWindow w(QSize(620, 560), mode);
    dialogs::showRequestElevationDialog(QStringLiteral("shot"), *w.manager);
    QTest::qWait(200);
    // The account choice is clicked before the user name is looked up. No wait lies between them,
    // as a test click is delivered before the call returns.
    if (auto *logon = w.find<QAbstractButton>(QStringLiteral("choiceLogon")))
        QTest::mouseClick(logon, Qt::LeftButton);
    // The doubled backslash is C++ escaping; a single one is typed.
    if (auto *user = w.find<QWidget>(QStringLiteral("username")))
        QTest::keyClicks(user->findChild<QLineEdit *>(), QStringLiteral("CORP\\admin"));
    // OK is pressed with only the user name typed in, and the picture is taken after that, so it
    // shows how the dialog answers to this.
    if (auto *ok = w.find<QAbstractButton>(QStringLiteral("OK")))
        QTest::mouseClick(ok, Qt::LeftButton);
    return w.shoot();
}

// The custom quality of a direct session to a simulated peer.
QPixmap customImageQuality(shell::ThemeMode mode)
{
    CoreWindow w(QSize(620, 360), mode);
    const QString peer = QStringLiteral("100000001");
    // The entry for this peer is created before the session exists and removed at the end, after
    // the session has closed.
    shell::ConnectionTypeState::init(w.engine.registry(), peer);
    auto ffi = session::FFI::create(w.engine);
    ffi->dialogManager().setOverlayState(&w.window);
    ffi->start(peer, {});
    // Waits for the peer's information, for at most 10 seconds. The result is not checked, so
    // after a timeout the function carries on.
    QTest::qWaitFor([&] { return ffi->ffiModel->pi.isSet->value(); }, 10000);
    // Clears what the connecting left open, so that the quality dialog opened next stands alone in
    // the picture.
    ffi->dialogManager().dismissAll();
    bool done = false;
    // The loop below ends while the dialog is still open, so awaiting this call must not mean
    // waiting for the dialog to close, unlike the note's task above. The id and the session are
    // held by value.
    [](QString id, std::shared_ptr<session::FFI> ffi, bool &done) -> QCoro::Task<void> {
        co_await dialogs::customImageQualityDialog(ffi->sessionId, id, ffi);
        done = true;
    }(peer, ffi, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The session repaints the window for a moment after it connected.
    QTest::qWait(1000);
    // Adds its own 400 ms to the second waited above, so the grab comes about 1.4 seconds after
    // the dialog opened.
    QPixmap picture = w.shoot();
    ffi->dialogManager().dismissAll();
    // Cleanup goes in a fixed order: the dialogs are dismissed, the session is closed and awaited,
    // and only then is the peer's entry removed.
    done = false;
    [](std::shared_ptr<session::FFI> ffi, bool &done) -> QCoro::Task<void> {
        co_await ffi->close();
        done = true;
    }(ffi, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    shell::ConnectionTypeState::remove(w.engine.registry(), peer);
    return picture;
}

// The keyboard-shortcuts page with shortcuts switched on and the core's
// defaults bound, as it shows over the main window.
struct ShortcutsPage
{
    // Declared before the page, which is built on the engine, manager and window in here. The
    // window is the page's parent and deletes it, so the pointer below owns nothing.
    CoreWindow w;
    input::DesktopKeyboardShortcutsPage *page = nullptr;

    explicit ShortcutsPage(shell::ThemeMode mode) : w(QSize(720, 640), mode)
    {
        bool done = false;
        [](engine::Engine &engine, bool &done) -> QCoro::Task<void> {
            // Emptied before shortcuts are switched on: the windows of one run share a
            // configuration folder, so bindings stored for an earlier picture could otherwise show
            // up in this one.
            co_await PlatformFFI::instance(engine).ffiBind().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), QString());
            co_await input::ShortcutModel::setEnabled(engine, true);
            done = true;
        }(w.engine, done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Built only after the coroutine is done, so the page starts from the options just stored.
        page = new input::DesktopKeyboardShortcutsPage(w.engine, *w.manager, {}, &w.window);
        // The window has no layout here, so the page is sized to it by hand and would not follow a
        // later resize.
        page->setGeometry(w.window.rect());
        page->show();
    }
};

QPixmap keyboardShortcuts(shell::ThemeMode mode)
{
    ShortcutsPage p(mode);
    return p.w.shoot();
}

// Recording for "Close tab" the combination "Toggle fullscreen" has.
QPixmap shortcutRecording(shell::ThemeMode mode)
{
    ShortcutsPage p(mode);
    // The button is searched for within its row, as the name "edit" alone does not say which
    // shortcut it belongs to. Neither lookup is checked, so the page must have built this row and
    // its button by now.
    QTest::mouseClick(p.page->findChild<QWidget *>(QStringLiteral("row-close_tab"))->findChild<QToolButton *>(QStringLiteral("edit")),
                      Qt::LeftButton);
    QTest::qWait(100);
    auto *content = p.w.find<input::ShortcutRecordingContent>(QStringLiteral("shortcutRecording"));
    // Without the recording dialog the page is still drawn, so a picture is written either way.
    if (!content)
        return p.w.shoot();
    // Each pair is a native scan code and the Qt key sent with it. The events are built by hand
    // because QTest's key functions take no scan code.
    const std::pair<quint32, int> keys[] = {{37, Qt::Key_Control}, {64, Qt::Key_Alt}, {41, Qt::Key_F}};
    for (const auto &[native, key] : keys) {
        // Every press has an empty modifier state, so Control and Alt can be known only from their
        // own presses. No release follows, so the picture catches the combination as it is held.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, native, 0, 0);
        // Delivered before the call returns and without taking ownership, which is why the event
        // can live on the stack.
        QApplication::sendEvent(content, &event);
    }
    return p.w.shoot();
}

// The stand-in core's trusted devices, from a peers file of its own.
void writeDemoDevices(const QString &path)
{
    // Times are milliseconds since the epoch, and an hour is 60 * 60 * 1000 of them. The first
    // device is dated 2 hours ago and expires in 40, the second has 0 as its expiry, and the third
    // expired an hour ago.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 hour = 3'600'000;
    auto device = [](int record, qint64 time, qint64 expiresAt, const char *id, const char *name, const char *platform) {
        // Only the first number of the record id differs between the devices, so it must stay
        // unique for the records to be told apart.
        return QJsonObject{{QStringLiteral("record_id"), QJsonArray{record, 17, 4}}, {QStringLiteral("time"), time},
                           {QStringLiteral("expires_at"), expiresAt},      {QStringLiteral("id"), QLatin1String(id)},
                           {QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("platform"), QLatin1String(platform)}};
    };
    const QJsonArray devices{device(1, now - 2 * hour, now + 40 * hour, "185736492", "anna", "Windows"),
                             device(2, now - 50 * hour, 0, "204418876", "build-server", "Linux"),
                             device(3, now - 900 * hour, now - hour, "311290054", "marco", "Mac OS")};
    QFile file(path);
    // The peer id written here is the one the note and image quality pictures connect to, so a
    // change has to be made in all of these places. If the file cannot be opened, nothing is
    // written.
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("peers"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("100000001")}}}},
                                   {QStringLiteral("trusted_devices"), devices}}).toJson());
}

// Each draw call builds and destroys its own window before it returns, so the light and dark
// windows are never open together. C++ may run the two calls in either order, so neither may
// depend on the other.
bool shootDialog(const QString &path, QPixmap (*draw)(shell::ThemeMode))
{
    return save(sideBySide(draw(shell::ThemeMode::light), draw(shell::ThemeMode::dark)), path);
}

} // namespace

int main(int argc, char **argv)
{
    // The stand-in core keeps what the dialogs store away from the user's own settings.
    QTemporaryDir config;
    // Both variables are set before the first window loads the core. The folder is declared before
    // the application, so it outlives it and is deleted when main returns.
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    writeDemoDevices(config.filePath(QStringLiteral("demo-peers.json")));
    qputenv("QUILLON_PEERS_FILE", config.filePath(QStringLiteral("demo-peers.json")).toUtf8());
    QApplication app(argc, argv);
    shell::MyTheme::installAppStyle();
    // Without an argument the folder is relative to the working directory, so the program is then
    // meant to be started from the directory that holds docs.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    // Creates missing parent folders too; an existing folder is fine.
    QDir().mkpath(folder);
    bool ok = shootFields(folder);
    // With &= the right side runs even when ok is already false, where && would skip it. One
    // failed picture therefore does not stop the rest.
    ok &= shootDialog(folder + QStringLiteral("/server-settings.png"), serverSettings);
    ok &= shootDialog(folder + QStringLiteral("/change-id.png"), changeId);
    ok &= shootDialog(folder + QStringLiteral("/enable-2fa.png"), enable2fa);
    ok &= shootDialog(folder + QStringLiteral("/trusted-devices.png"), trustedDevices);
    ok &= shootDialog(folder + QStringLiteral("/chat-panel.png"), chatPanel);
    ok &= shootDialog(folder + QStringLiteral("/connection-password.png"), passwordPrompt);
    ok &= shootDialog(folder + QStringLiteral("/connection-2fa.png"), secondFactorPrompt);
    ok &= shootDialog(folder + QStringLiteral("/windows-sessions.png"), windowsSessions);
    ok &= shootDialog(folder + QStringLiteral("/connection-note.png"), connectionNote);
    ok &= shootDialog(folder + QStringLiteral("/request-elevation.png"), requestElevation);
    ok &= shootDialog(folder + QStringLiteral("/custom-image-quality.png"), customImageQuality);
    ok &= shootDialog(folder + QStringLiteral("/keyboard-shortcuts.png"), keyboardShortcuts);
    ok &= shootDialog(folder + QStringLiteral("/shortcut-recording.png"), shortcutRecording);
    // The exit code is 1 if at least one picture could not be written.
    return ok ? 0 : 1;
}
