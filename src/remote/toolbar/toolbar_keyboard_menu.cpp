/*
 * Builds the keyboard menu of a session's toolbar and the dialog that asks for the type of the
 * local keyboard. The menu button's getter builds the rows from the state of the session, and the
 * rows start detached coroutines that write to the core and then bring the models into line with
 * it. These coroutines keep only a weak reference to the session while they wait and look at it
 * again before they touch its models. The keyboard type lives in one observable in the engine's
 * registry, shared by the menu row, the dialog and the function that stores it.
 */
#include "remote/toolbar/toolbar_keyboard_menu.h"
#include "remote/toolbar/toolbar_display_entries.h"

#include "remote/remote_log.h"
#include "remote/toolbar/toolbar_theme.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "input/input_model.h"
#include "input/trackpad_speed.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/run_detached.h"
#include "shell/state_global.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quillon::remote {

namespace {

using WeakSession = std::weak_ptr<session::FFI>;

// These strings serve as the stored values, the radio button texts and parts of the object names.
// If they change, a type stored earlier is no longer recognized and the chooser is offered again.
const QString kIso = QStringLiteral("ISO");
const QString kNotIso = QStringLiteral("Not ISO");

// An asset that can't be opened gives a null pixmap, and callers use it unchecked: a label then
// stays blank, and a KBImage keeps only its border and padding.
QPixmap keyboardAssetPixmap(const QString &asset, QSize size, std::optional<QColor> color = std::nullopt)
{
    QFile file(QStringLiteral(":/") + asset);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return shell::renderSvg(file.readAll(), size, color);
}

QWidget *keyboardDivider()
{
    return new shell::PopupMenuDivider(ToolbarTheme::dividerSpaceToAction * 2);
}

// A label moved right by indent.
QWidget *keyboardIndented(QWidget *label, int indent)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(indent, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(label);
    // The box only shifts the label, so it must not take the clicks meant for the menu row around
    // it. The attribute covers the box's children too.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    return box;
}

// The result is null when the session has no input model or one of another class, so callers test
// it before use.
std::shared_ptr<input::InputModel> keyboardInputModel(const session::FFI &ffi)
{
    return std::dynamic_pointer_cast<input::InputModel>(ffi.inputModel);
}

// What one opening of the panel read of the keyboard mode.
struct KeyboardMenuState
{
    std::optional<QString> mode; // the answer not yet shown
    // Set while a read is under way, so that a rebuild of the rows in that time doesn't start a
    // second one.
    bool reading = false;
};

// Fetches the mode for keyboardMenuEntries and hands it over through state, which both share. The
// rows built before the answer have no mode entries; setState is called at the end so that they
// are built again with them.
QCoro::Task<void> keyboardReadMode(WeakSession weak, std::shared_ptr<KeyboardMenuState> state,
                                   QPointer<IconSubmenuButton> button)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;
    // A slow answer must not hold the session open, so only the weak reference crosses the wait.
    // The core is still used after this point and has to outlive the session.
    ffi.reset();
    std::optional<QString> mode;
    try {
        mode = co_await core.sessionGetKeyboardMode(sessionId);
    } catch (...) {
        // If a failed read left the flag set, no later rebuild would ask for the mode again.
        state->reading = false;
        throw;
    }
    state->reading = false;
    if (weak.expired() || !button)
        co_return;
    // No answer and an empty answer both count as legacy. The optional is dereferenced only in the
    // other branch, where it is known to hold text.
    state->mode = mode.value_or(QString()).isEmpty() ? QStringLiteral("legacy") : *mode;
    button->setState();
}

// The input model is told only after the core has taken the new mode. It is fetched before the
// session is let go, and the weak reference then decides whether the update is still wanted.
QCoro::Task<void> keyboardChooseMode(WeakSession weak, QString mode)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;
    auto input = keyboardInputModel(*ffi);
    ffi.reset();
    co_await core.sessionSetKeyboardMode(sessionId, mode);
    if (input && !weak.expired())
        co_await input->updateKeyboardMode();
}

// The steps depend on each other: the input source limits the modes that can be offered, so the
// mode is checked once the source is set, and the input model is updated last, when the mode is
// settled. Each wait may outlast the session, hence the check after each of the first two.
QCoro::Task<void> keyboardChooseInputSource(WeakSession weak, QString key)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    engine::Engine &engine = ffi->engine();
    const QString sessionId = ffi->sessionId;
    auto model = ffi->ffiModel;
    auto input = keyboardInputModel(*ffi);
    ffi.reset();
    co_await shell::StateGlobal::instance(engine).setInputSource(sessionId, key);
    if (weak.expired())
        co_return;
    co_await model->checkDesktopKeyboardMode();
    if (input && !weak.expired())
        co_await input->updateKeyboardMode();
}

// Toggles a session option and answers its new value; none from the core
// counts as fallback.
QCoro::Task<bool> keyboardToggle(QuillonImpl &core, QString sessionId, QString option, bool fallback)
{
    // The toggle is given no wanted value, it only flips what the core holds, so the outcome has
    // to be read back.
    co_await core.sessionToggleOption(sessionId, option);
    const std::optional<bool> value = co_await core.sessionGetToggleOption(sessionId, option);
    co_return value.value_or(fallback);
}

QCoro::Task<bool> keyboardRead(QuillonImpl &core, QString sessionId, QString option, bool fallback)
{
    const std::optional<bool> value = co_await core.sessionGetToggleOption(sessionId, option);
    co_return value.value_or(fallback);
}

// Both flags are read back from the core after the toggle, so the model stays right even if the
// core changes the cursor option together with view-only. The button is refreshed last, when both
// are in the model.
QCoro::Task<void> keyboardViewModeChanged(WeakSession weak, bool value, QPointer<IconSubmenuButton> button)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;
    const QString peerId = ffi->peerId();
    auto model = ffi->ffiModel;
    ffi.reset();
    const bool viewOnly = co_await keyboardToggle(core, sessionId, QStringLiteral("view-only"), value);
    if (weak.expired())
        co_return;
    model->setViewOnly(peerId, viewOnly);
    const bool cursor = co_await keyboardRead(core, sessionId, QStringLiteral("show-my-cursor"), value);
    if (weak.expired())
        co_return;
    model->setShowMyCursor(cursor);
    if (button)
        button->setState();
}

// Turning the cursor on also turns view mode on, while turning it off leaves view mode alone. For
// example, with value true and viewOnly false, the cursor option becomes true and view-only is
// then toggled from false to true.
QCoro::Task<void> keyboardShowMyCursorChanged(WeakSession weak, bool value, QPointer<IconSubmenuButton> button)
{
    auto ffi = weak.lock();
    if (!ffi)
        co_return;
    QuillonImpl &core = ffi->core();
    const QString sessionId = ffi->sessionId;
    const QString peerId = ffi->peerId();
    auto model = ffi->ffiModel;
    ffi.reset();
    const bool cursor = co_await keyboardToggle(core, sessionId, QStringLiteral("show-my-cursor"), value);
    if (weak.expired())
        co_return;
    model->setShowMyCursor(cursor);
    // Showing the local cursor to the peer only makes sense while not controlling it.
    if (cursor && !model->viewOnly) {
        // This flips the option, so it may run only while view mode is off; with view mode already
        // on it would switch it off.
        const bool viewOnly = co_await keyboardToggle(core, sessionId, QStringLiteral("view-only"), value);
        if (weak.expired())
            co_return;
        model->setViewOnly(peerId, viewOnly);
    }
    if (button)
        button->setState();
}

QList<QWidget *> keyboardToggleEntries(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                                       IconSubmenuButton *button)
{
    QList<QWidget *> rows;
    for (const TToggleMenu &toggle : toolbarKeyboardToggles(ffi))
        rows << toolbarToggleMenuItem(toggle, hooks, button);
    return rows;
}

// Runs for each build of the panel and makes all rows anew. The callbacks capture the weak session
// and the guarded button, never ffi or button themselves, because a row or a running task may
// outlast either of them.
QList<QWidget *> keyboardMenuEntries(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks,
                                     IconSubmenuButton *button, const std::shared_ptr<KeyboardMenuState> &state)
{
    QList<QWidget *> rows;
    session::FfiModel &model = *ffi->ffiModel;
    const session::PeerInfo &pi = model.pi;
    const bool viewOnly = model.viewOnly;
    QuillonImpl &core = ffi->core();
    engine::Engine &engine = ffi->engine();
    WeakSession weak = ffi;
    QPointer<IconSubmenuButton> guard(button);
    auto label = [&](const QString &key, bool enabled) { return toolbarMenuLabel(hooks.text(key), enabled, button); };

    // Keyboard modes: empty until the session's mode is read.
    if (state->mode) {
        const QString current = *state->mode;
        // An answer serves one build only, so the next build asks the core again and can't show an
        // outdated mode. After a view mode change, for example, the first rebuild has no mode rows
        // and starts a read, and the setState of that read leads to a second build that has them.
        state->mode.reset();
        QSet<QString> supported;
        for (const QString &mode : {QStringLiteral("legacy"), QStringLiteral("map"), QStringLiteral("translate")}) {
            if (core.sessionIsKeyboardModeSupported(ffi->sessionId, mode))
                supported << mode;
        }
        for (const QString &mode : offeredKeyboardModes(isInputSourceUi(engine), supported, pi.isWayland())) {
            // In view mode the callback stays empty, matching the label made as not enabled. The
            // other rows that depend on view mode do the same.
            std::function<void(QString)> changed;
            if (!viewOnly)
                changed = [weak](QString value) {
                    session::runDetachedTask(keyboardChooseMode(weak, value), QStringLiteral("sessionSetKeyboardMode"));
                };
            auto *entry = RdoMenuButton::of<QString>(mode, current, changed,
                                                     toolbarMenuLabel(keyboardModeLabel(mode, hooks), !viewOnly, button),
                                                     hooks, true);
            entry->setObjectName(QStringLiteral("keyboardMode_") + mode);
            rows << entry;
        }
    } else if (!state->reading) {
        // Set before the call, because a QCoro task runs at once up to its first suspension. Set
        // afterwards, it could overwrite the false of a read that had already ended, and block
        // later reads.
        state->reading = true;
        session::runDetachedTask(keyboardReadMode(weak, state, guard), QStringLiteral("sessionGetKeyboardMode"));
    }

    // The local keyboard type.
    const QString localPlatform = getLocalPlatformForKBLayoutType(pi.platform);
    if (!localPlatform.isEmpty()) {
        rows << keyboardDivider();
        // The type is copied into the text, so a type chosen later shows only when the rows are
        // built again. Nothing follows the colon until the observable has been filled.
        const QString text = hooks.text(QStringLiteral("Local keyboard type")) + QStringLiteral(": ") +
                             kbLayoutTypeOf(engine)->value();
        auto *icon = new QLabel;
        icon->setPixmap(keyboardAssetPixmap(QStringLiteral("assets/settings.svg"), QSize(16, 16),
                                            ToolbarTheme::inactiveColor()));
        std::function<void()> open;
        if (!viewOnly)
            open = [weak, localPlatform] {
                if (auto alive = weak.lock())
                    showKBLayoutTypeChooser(localPlatform, alive->dialogManager());
            };
        auto *entry = new MenuButton(toolbarMenuLabel(text, !viewOnly, button), hooks, open, icon);
        entry->setObjectName(QStringLiteral("localKeyboardType"));
        rows << entry;
    }

    // Input sources.
    const QList<std::pair<QString, QString>> sources = parseInputSources(core.mainSupportedInputSource());
    // parseInputSources gives either no source or at least two, so the section appears only where
    // there is a choice.
    if (!sources.isEmpty()) {
        rows << keyboardDivider();
        const QString current = shell::StateGlobal::instance(engine).getInputSource();
        for (const auto &[key, labelKey] : sources) {
            std::function<void(QString)> changed;
            if (!viewOnly)
                changed = [weak](QString value) {
                    session::runDetachedTask(keyboardChooseInputSource(weak, value), QStringLiteral("setInputSource"));
                };
            auto *entry = RdoMenuButton::of<QString>(key, current, changed, label(labelKey, !viewOnly), hooks, true);
            entry->setObjectName(QStringLiteral("inputSource_") + key);
            rows << entry;
        }
    }

    rows << keyboardDivider();
    // View mode.
    {
        // This row doesn't depend on viewOnly like its neighbours: it has to stay usable in view
        // mode, as it is the way to leave it.
        const bool enabled = shell::versionCmp(core, pi.version, QStringLiteral("1.2.0")) >= 0 && model.keyboard();
        std::function<void(bool)> changed;
        if (enabled)
            changed = [weak, guard](bool value) {
                session::runDetachedTask(keyboardViewModeChanged(weak, value, guard), QStringLiteral("view-only"));
            };
        auto *entry = new CkbMenuButton(viewOnly, changed, label(QStringLiteral("View Mode"), enabled), hooks);
        entry->setObjectName(QStringLiteral("viewMode"));
        rows << entry;
    }
    // Show my cursor: the local cursor shown on the peer.
    if (pi.platform == QLatin1String("Windows") || pi.platform == QLatin1String("Mac OS") ||
        pi.platform == QLatin1String("Linux")) {
        // The callback is set in view mode too, since a shown cursor goes together with view mode.
        auto changed = [weak, guard](bool value) {
            session::runDetachedTask(keyboardShowMyCursorChanged(weak, value, guard), QStringLiteral("show-my-cursor"));
        };
        auto *entry = new CkbMenuButton(model.showMyCursor, changed,
                                        keyboardIndented(label(QStringLiteral("Show my cursor"), true), 26), hooks);
        entry->setObjectName(QStringLiteral("showMyCursor"));
        rows << entry;
    }
    rows << keyboardDivider();

    const QList<QWidget *> toggles = keyboardToggleEntries(ffi, hooks, button);
    rows << toggles;
    // This divider belongs to the toggles; without them the one above would be followed directly
    // by a second.
    if (!toggles.isEmpty())
        rows << keyboardDivider();

    if (model.keyboard()) {
        std::function<void()> open;
        if (!viewOnly)
            open = [weak] {
                if (auto alive = weak.lock())
                    input::trackpadSpeedDialog(alive->sessionId, alive);
            };
        auto *entry = new MenuButton(keyboardIndented(label(QStringLiteral("Trackpad speed"), !viewOnly), 26), hooks, open);
        entry->setObjectName(QStringLiteral("trackpadSpeed"));
        rows << entry;
    }

    if (pi.platform == QLatin1String("Android") && shell::versionCmp(core, pi.version, QStringLiteral("1.2.7")) >= 0) {
        rows << keyboardDivider();
        using Action = void (input::InputModel::*)();
        // The array ends with this call, so each row copies its member pointer. The session and
        // its input model are looked up at the click, and a click after the session is gone does
        // nothing.
        const std::pair<const char *, Action> keys[] = {
            {"Back", &input::InputModel::onMobileBack},
            {"Home", &input::InputModel::onMobileHome},
            {"Apps", &input::InputModel::onMobileApps},
            {"Volume up", &input::InputModel::onMobileVolumeUp},
            {"Volume down", &input::InputModel::onMobileVolumeDown},
            {"Power", &input::InputModel::onMobilePower},
        };
        for (const auto &[key, action] : keys) {
            auto *entry = new MenuButton(label(QLatin1String(key), true), hooks, [weak, action] {
                if (auto alive = weak.lock()) {
                    if (auto input = keyboardInputModel(*alive))
                        ((*input).*action)();
                }
            });
            entry->setObjectName(QStringLiteral("android_") + QLatin1String(key));
            rows << entry;
        }
    }
    return rows;
}

// One picture of the chooser: rounded, with a border in the selection
// colour while its type is the chosen one.
class KBImage : public QAbstractButton
{
public:
    static constexpr int kBorder = 4;
    static constexpr int kRadius = 6;
    static constexpr int kPadding = 4;

    KBImage(const QString &type, int width, QWidget *parent = nullptr) : QAbstractButton(parent), m_type(type)
    {
        setObjectName(QStringLiteral("kbImage:") + type);
        setCursor(Qt::PointingHandCursor);
        // The 20 is the sum of the left and right margins of 10 that KBLayoutTypeChooser puts
        // around the image. For a width of 200 the picture gets 200 - 20 - 8 - 8 = 164, and its
        // height is 164 * 60 / 140 = 70. The multiplication has to come first, because 60 / 140 is
        // 0 in integers.
        const int pictureWidth = width - 20 - 2 * kBorder - 2 * kPadding;
        const QString stem = type == kIso ? QStringLiteral("kb_layout_iso") : QStringLiteral("kb_layout_not_iso");
        m_picture = keyboardAssetPixmap(QStringLiteral("assets/") + stem + QStringLiteral(".svg"),
                                        QSize(pictureWidth, pictureWidth * 60 / 140));
        setFixedSize(width - 20, m_picture.height() + 2 * (kBorder + kPadding));
        // The colour is mirrored in a property because this class is known only inside this source
        // file. It has to be set again whenever m_selected changes.
        setProperty("borderColor", borderColor());
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        setProperty("borderColor", borderColor());
        update();
    }
    bool isSelected() const { return m_selected; }
    QColor borderColor() const { return m_selected ? KBLayoutTypeChooser::selectedBorderColor() : QColor(Qt::transparent); }
    int pictureWidth() const { return qRound(m_picture.deviceIndependentSize().width()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on the outline, so the frame is inset by half the border. With a
        // border of 4 the outline lies 2 inside the edge and the stroke covers 0 to 4, so nothing
        // is cut off.
        const QRectF frame = QRectF(rect()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0);
        painter.setPen(QPen(borderColor(), kBorder));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame, kRadius, kRadius);
        painter.drawPixmap(QPoint(kBorder + kPadding, kBorder + kPadding), m_picture);
    }

private:
    QString m_type;
    QPixmap m_picture;
    bool m_selected = false;
};

} // namespace

// The comparison is with the key of the source, the first element of its pair, and not with its
// label. A true answer narrows the modes in offeredKeyboardModes.
bool isInputSourceUi(engine::Engine &engine)
{
    return shell::StateGlobal::instance(engine).getInputSource() == QLatin1String("Input source 2");
}

// The result keeps the order legacy, map, translate. With inputSourceUi one preferred mode is
// left, map before legacy; if neither is supported there is no preference and translate can still
// pass. Wayland admits map alone. For example, legacy and translate supported with inputSourceUi
// gives only legacy, and with wayland as well the list is empty.
QStringList offeredKeyboardModes(bool inputSourceUi, const QSet<QString> &supported, bool wayland)
{
    std::optional<QString> preferred;
    if (inputSourceUi) {
        if (supported.contains(QStringLiteral("map")))
            preferred = QStringLiteral("map");
        else if (supported.contains(QStringLiteral("legacy")))
            preferred = QStringLiteral("legacy");
    }
    QStringList modes;
    for (const QString &mode : {QStringLiteral("legacy"), QStringLiteral("map"), QStringLiteral("translate")}) {
        if (preferred && mode != *preferred)
            continue;
        if (!supported.contains(mode))
            continue;
        if (wayland && mode != QLatin1String("map"))
            continue;
        modes << mode;
    }
    return modes;
}

// The beta mark is added after the translation and so reads the same in every language. A mode not
// known here is shown by its raw name.
QString keyboardModeLabel(const QString &mode, const ToolbarMenuHooks &hooks)
{
    if (mode == QLatin1String("legacy"))
        return hooks.text(QStringLiteral("Legacy mode"));
    if (mode == QLatin1String("map"))
        return hooks.text(QStringLiteral("Map mode"));
    if (mode == QLatin1String("translate"))
        return hooks.text(QStringLiteral("Translate mode")) + QStringLiteral(" beta");
    return mode;
}

// Expects a JSON list of [key, label] pairs and keeps their order. Text that can't be read as a
// list is logged and gives an empty result, while a malformed entry costs only itself.
QList<std::pair<QString, QString>> parseInputSources(const QString &json)
{
    QList<std::pair<QString, QString>> sources;
    if (json.isEmpty())
        return sources;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        const QString reason = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a list");
        qCDebug(lcRemote).noquote() << QStringLiteral("Failed to decode ") + json + QStringLiteral(", ") + reason;
        return sources;
    }
    for (const QJsonValue &value : document.array()) {
        const QJsonArray pair = value.toArray();
        // toArray gives an empty array for a value that isn't one, so the size test catches such
        // entries too. Elements beyond the second are ignored.
        if (pair.size() < 2 || !pair.at(0).isString() || !pair.at(1).isString()) {
            qCDebug(lcRemote).noquote() << QStringLiteral("Skipped an input source that is no [key, label] pair: ")
                                        << QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
            continue;
        }
        sources.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    // Counted after malformed entries are dropped: of two entries with one malformed, a single
    // source is left, which is no choice, so the caller gets none.
    if (sources.size() < 2)
        sources.clear();
    return sources;
}

// There is one observable per engine, created empty at first use. It doesn't load the stored type
// by itself; setLocalKbLayoutType and showKBLayoutTypeChooserIfNeeded put it in.
std::shared_ptr<engine::Observable<QString>> kbLayoutTypeOf(engine::Engine &engine)
{
    static const QString tag = QStringLiteral("KBLayoutType");
    if (auto value = engine.registry().findValue<QString>(tag))
        return value;
    return engine.registry().putValue<QString>(tag, QString());
}

// The answer depends on the peer alone. An empty result means that the keyboard type doesn't
// matter for this peer, and callers then leave out the menu row and the dialog.
QString getLocalPlatformForKBLayoutType(const QString &peerPlatform)
{
    return peerPlatform == QLatin1String("Mac OS") ? QStringLiteral("Windows") : QString();
}

QString kbLayoutTypeChooserTag()
{
    return QStringLiteral("kb-layout-type-chooser");
}

// Publishes what the core holds after the write, even if that isn't the requested type, so the
// observable never runs ahead of the core. The result is false when the two differ.
QCoro::Task<bool> setLocalKbLayoutType(engine::Engine &engine, QString type)
{
    QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
    co_await core.setLocalKbLayoutType(type);
    const QString stored = core.getLocalKbLayoutType();
    kbLayoutTypeOf(engine)->set(stored);
    co_return stored == type;
}

// The stored type is published before it is tested, so the menu row can show it even when no
// dialog is needed. Any stored value other than the two known types, an empty one included, leads
// to the dialog. With no co_await inside, the function runs to its end within the call.
QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, shell::OverlayDialogManager &dialogManager)
{
    const QString localPlatform = getLocalPlatformForKBLayoutType(peerPlatform);
    if (localPlatform.isEmpty())
        co_return;
    engine::Engine &engine = dialogManager.engine();
    const QString stored = PlatformFFI::instance(engine).ffiBind().getLocalKbLayoutType();
    kbLayoutTypeOf(engine)->set(stored);
    if (stored == kIso || stored == kNotIso)
        co_return;
    showKBLayoutTypeChooser(localPlatform, dialogManager);
}

void offerKBLayoutTypeChooser(session::FFI &ffi)
{
    session::runDetachedTask(showKBLayoutTypeChooserIfNeeded(ffi.ffiModel->pi.platform, ffi.dialogManager()),
                             QStringLiteral("the keyboard layout chooser"));
}

void addKBLayoutTypeChooserOnFirstImage(const std::shared_ptr<session::FFI> &ffi)
{
    if (!ffi)
        return;
    // The session holds the image model, which keeps this callback, so capturing the session
    // strongly would form a cycle that keeps both alive.
    ffi->imageModel->addCallbackOnFirstImage([weak = WeakSession(ffi)](const QString &) {
        if (auto alive = weak.lock())
            offerKBLayoutTypeChooser(*alive);
    });
}

void showKBLayoutTypeChooser(const QString &localPlatform, shell::OverlayDialogManager &dialogManager)
{
    engine::Engine *engine = &dialogManager.engine();
    // The builder may run after this function has returned, so it holds the engine by pointer and
    // the platform name by copy, not references to locals.
    auto build = [engine, localPlatform](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto *title = new QLabel(shell::translate(*engine, QStringLiteral("Select local keyboard type")) +
                                 QStringLiteral(" (") + localPlatform + QLatin1Char(')'));
        title->setObjectName(QStringLiteral("dialogTitle"));
        QFont font = title->font();
        font.setPixelSize(21);
        title->setFont(font);
        auto setter = [engine](QString type) { return setLocalKbLayoutType(*engine, std::move(type)); };
        auto *content = new KBLayoutTypeChooser(kbLayoutTypeOf(*engine), setter);
        auto close = controls.close;
        // A choice is stored as soon as it is clicked, so closing carries no result, and
        // cancelling doesn't undo the choice.
        QPushButton *closeButton = shell::dialogButton(*engine, QStringLiteral("Close"), [close] { close(std::nullopt); });
        closeButton->setObjectName(QStringLiteral("close"));
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        setup.actions = {closeButton};
        setup.maxContentWidth = 500;
        setup.onCancel = [close] { close(std::nullopt); };
        return new shell::CustomAlertDialog(std::move(setup));
    };
    qCInfo(lcRemote).noquote() << QStringLiteral("the keyboard layout chooser is shown (%1)").arg(localPlatform);
    shell::DialogShowOptions options;
    options.tag = kbLayoutTypeChooserTag();
    // The lambda captures nothing and gets its values as parameters, because a coroutine copies
    // its parameters into its frame, while captures would die with the temporary lambda at the end
    // of this statement. The manager goes in by reference and must outlive the dialog.
    session::runDetachedTask(
        [](shell::OverlayDialogManager &manager, auto builder, shell::DialogShowOptions showOptions) -> QCoro::Task<void> {
            co_await manager.show(builder, showOptions);
        }(dialogManager, build, options),
        QStringLiteral("the keyboard layout chooser"));
}

// KBLayoutTypeChooser

KBLayoutTypeChooser::KBLayoutTypeChooser(std::shared_ptr<engine::Observable<QString>> type, Setter setter,
                                         QWidget *parent)
    : QWidget(parent), m_type(std::move(type)), m_setter(std::move(setter))
{
    setObjectName(QStringLiteral("kbLayoutTypeChooser"));
    setFixedSize(kWidth, kHeight);
    // The two columns and the divider, which is 2 * kDividerWidth wide, together fill kWidth.
    const int chooserWidth = (kWidth - 2 * kDividerWidth) / 2;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->setAlignment(Qt::AlignCenter);
    auto chooser = [this, chooserWidth](const QString &typeText) {
        auto *column = new QWidget(this);
        column->setObjectName(QStringLiteral("kbChooser:") + typeText);
        column->setFixedWidth(chooserWidth);
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->setAlignment(Qt::AlignCenter);
        auto *image = new KBImage(typeText, chooserWidth, column);
        auto *imageBox = new QWidget(column);
        auto *imageLayout = new QHBoxLayout(imageBox);
        imageLayout->setContentsMargins(10, 6, 10, 6);
        imageLayout->addWidget(image);
        layout->addWidget(imageBox);
        auto *text = new QWidget(column);
        auto *textLayout = new QHBoxLayout(text);
        textLayout->setAlignment(Qt::AlignCenter);
        auto *radio = new QRadioButton(typeText, text);
        radio->setObjectName(QStringLiteral("kbRadio:") + typeText);
        // refresh() alone decides which button is checked, so Qt's own grouping is off. A click on
        // the checked button therefore clears it for a moment, until choose() ends with a refresh.
        radio->setAutoExclusive(false);
        textLayout->addWidget(radio);
        layout->addWidget(text);
        auto pick = [this, typeText] { session::runDetachedTask(choose(typeText), QStringLiteral("choosing the keyboard type")); };
        connect(image, &QAbstractButton::clicked, this, pick);
        connect(radio, &QAbstractButton::clicked, this, pick);
        return column;
    };
    row->addWidget(chooser(kIso));
    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("kbDivider"));
    divider->setFixedWidth(2 * kDividerWidth);
    auto *line = new QHBoxLayout(divider);
    line->setContentsMargins(kDividerWidth - 1, 16, kDividerWidth - 1, 16);
    auto *rule = new QFrame(divider);
    rule->setFrameShape(QFrame::VLine);
    line->addWidget(rule);
    row->addWidget(divider);
    row->addWidget(chooser(kNotIso));
    // The observable may already hold a type, so the first state is drawn by hand once both
    // columns exist; the listener covers later changes.
    m_listener = m_type->listen([this](const QString &) { refresh(); });
    refresh();
}

// The observable is shared and can outlive the widget, so the listener, which captures this, must
// be removed. Clearing m_alive tells a choose() that is still waiting not to touch the widget.
KBLayoutTypeChooser::~KBLayoutTypeChooser()
{
    *m_alive = false;
    m_type->unlisten(m_listener);
}

QWidget *KBLayoutTypeChooser::imageOf(const QString &type) const
{
    return findChild<QWidget *>(QStringLiteral("kbImage:") + type);
}

// A value that is neither of the two types, such as the initial empty one, leaves both sides
// unselected.
void KBLayoutTypeChooser::refresh()
{
    for (const QString &type : {kIso, kNotIso}) {
        // The cast relies on the name that KBImage gives itself in its constructor; no other child
        // may use the kbImage: prefix.
        if (auto *image = static_cast<KBImage *>(imageOf(type)))
            image->setSelected(m_type->value() == type);
        if (auto *radio = findChild<QRadioButton *>(QStringLiteral("kbRadio:") + type))
            radio->setChecked(m_type->value() == type);
    }
}

// The dialog can be closed while the setter runs, so the flag and the observable are copied into
// the coroutine first, and after the wait members are used only if the flag still holds. Without a
// setter, or when it answers false, the value stays as it was.
QCoro::Task<void> KBLayoutTypeChooser::choose(QString type)
{
    auto alive = m_alive;
    auto value = m_type;
    const bool kept = m_setter ? co_await m_setter(type) : false;
    if (kept)
        value->set(type);
    // The radio button took the click; it shows the stored type again.
    if (*alive)
        refresh();
}

// Gives nullptr for a missing session or any connection type but the default one, so the toolbar
// leaves the control out. The state object is made once per button and shared by all builds of its
// panel, which is how a finished read reaches the next build.
QWidget *buildKeyboardMenuControl(const std::shared_ptr<session::FFI> &ffi, const ToolbarMenuHooks &hooks)
{
    if (!ffi || ffi->connType() != ConnType::defaultConn)
        return nullptr;
    auto state = std::make_shared<KeyboardMenuState>();
    WeakSession weak = ffi;
    auto getter = [weak, hooks, state](IconSubmenuButton *button) {
        auto alive = weak.lock();
        return alive ? keyboardMenuEntries(alive, hooks, button, state) : QList<QWidget *>();
    };
    IconSubmenuButton::Options options;
    options.svg = QStringLiteral("assets/keyboard_mouse.svg");
    auto *button = new IconSubmenuButton(QStringLiteral("Keyboard Settings"), hooks, getter, options);
    button->setObjectName(QStringLiteral("keyboardMenu"));
    // It follows the keyboard permission.
    auto model = ffi->ffiModel;
    button->setVisible(model->keyboard());
    // The model keeps this listener, so it holds the model weakly to avoid a cycle. When the
    // permission is withdrawn while the panel is open, hiding the button is not enough and the
    // panel is closed as well.
    const int listener = model->addListener([button = QPointer<IconSubmenuButton>(button), weakModel = std::weak_ptr(model)] {
        auto m = weakModel.lock();
        if (button && m) {
            button->setVisible(m->keyboard());
            if (!m->keyboard())
                button->closePanel();
        }
    });
    // Takes the listener off together with the button, so that rebuilt toolbars don't pile up dead
    // listeners in the model. The model may be gone first, hence the weak reference.
    QObject::connect(button, &QObject::destroyed, [weakModel = std::weak_ptr(model), listener] {
        if (auto m = weakModel.lock())
            m->removeListener(listener);
    });
    return button;
}

} // namespace quillon::remote
