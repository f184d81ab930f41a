/*
 * Builds the submenu that changes the resolution of the peer's display and carries a choice
 * through to the session. Each opening takes a fresh ResolutionFacts snapshot, from which free
 * functions decide which rows show, which radio value is checked and what size a choice means. A
 * chosen row starts a detached task that asks the core for the size and, after a delay, may fit
 * the local window to it. Menu callbacks hold the state weakly and the state holds the session
 * weakly, so an open menu keeps neither alive. The local-size row can appear only after
 * readLocalResolution has found a size.
 */
#include "remote/toolbar/toolbar_resolutions.h"

#include "remote/remote_log.h"
#include "remote/toolbar/toolbar_custom_scale.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "shell/state_global.h"
#include "ui/popup_menu.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace quillon::remote {

namespace {

// The connection uses the field as its context, so onEdited goes away with the field. textEdited
// fires for typing only, not for text set by code.
QLineEdit *resolutionField(const QString &text, std::function<void(const QString &)> onEdited, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setFixedWidth(42);
    field->setTextMargins(3, 3, 3, 3);
    field->setFrame(false);
    // Four digits cap each side at 9999. The validator also accepts an empty field, so the user
    // can clear it before typing a new number.
    field->setMaxLength(4);
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), field));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    QObject::connect(field, &QLineEdit::textEdited, field, std::move(onEdited));
    return field;
}

// Turns text into a number above 0. Empty text, letters, "0" and negative numbers all give none,
// so callers need no range check of their own.
std::optional<int> positiveNumber(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

// Copies the values out of the model, so a snapshot keeps describing the moment it was taken even
// if the display changes afterwards. Code that runs later, such as a click handler, takes a new
// one.
ResolutionFacts ResolutionFacts::of(const session::FFI &ffi)
{
    const session::FfiModel &model = *ffi.ffiModel;
    ResolutionFacts facts;
    facts.keyboard = model.keyboard();
    facts.currentDisplay = model.pi.currentDisplay;
    facts.display = model.pi.tryGetDisplayIfNotAllDisplay();
    facts.offered = model.pi.resolutions;
    facts.shownRect = model.rect;
    facts.displayScale = model.pi.scaleOfDisplay(model.pi.currentDisplay);
    return facts;
}

// An original size of exactly 0 x 0 marks a virtual display. Without a single current display this
// is false, and so is isOriginalResolutionSet.
bool ResolutionFacts::isVirtualDisplayResolution() const
{
    return display && display->originalWidth == 0 && display->originalHeight == 0;
}

bool ResolutionFacts::isOriginalResolutionSet() const
{
    return display && display->originalWidth > 0 && display->originalHeight > 0;
}

bool ResolutionFacts::isOriginalResolution() const
{
    return display && display->isOriginalResolution();
}

// Divides the shown size by the display scale and drops the fraction: 2560 x 1440 at scale 2 gives
// 1280 x 720, and a width of 1366 at 1.25 gives 1092. A scale of 1 or less counts as 1, which also
// rules out a division by zero.
QSize ResolutionFacts::scaledSize() const
{
    if (!shownRect)
        return QSize(0, 0);
    const double s = displayScale > 1 ? displayScale : 1.0;
    return QSize(int(shownRect->width() / s), int(shownRect->height() / s));
}

// This text is both the label and the radio value of an offered size, and requestedResolution
// splits it at the "x" again. The two must keep the same format.
QString resolutionValue(int width, int height)
{
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

// A real display needs at least two offered sizes, since one leaves nothing to choose. A virtual
// display qualifies even with an empty list because its size can be typed. With all displays shown
// (-1) there is no single target.
bool resolutionsMenuVisible(const ResolutionFacts &facts)
{
    return facts.keyboard && (facts.isVirtualDisplayResolution() || facts.offered.size() > 1) && facts.currentDisplay != -1;
}

// A virtual display takes the local size as it is. A real one takes it only when the peer lists
// exactly that size; the nearest size is not used. With a local 1920x1080 and offers of 1280x720
// and 1600x900 the result is none.
std::optional<session::Resolution> bestFitResolution(const ResolutionFacts &facts,
                                                     const std::optional<session::Resolution> &local)
{
    if (!local)
        return std::nullopt;
    if (facts.isVirtualDisplayResolution())
        return local;
    for (const session::Resolution &r : facts.offered) {
        if (r == *local)
            return r;
    }
    return std::nullopt;
}

// True means that there is nothing to offer: either the local size is unknown or unavailable, or
// the display already has it. The caller shows the local-size row only on false.
bool remoteResolutionFitLocal(const ResolutionFacts &facts, const std::optional<session::Resolution> &local)
{
    const std::optional<session::Resolution> best = bestFitResolution(facts, local);
    if (!best)
        return true;
    return QSize(best->width, best->height) == facts.scaledSize();
}

QString resolutionGroupValue(const ResolutionFacts &facts, const std::optional<QString> &remembered)
{
    // Only "custom" is taken from memory. Any other remembered value gives way to the size now
    // shown, so the checked row follows the display even if its size was changed elsewhere.
    if (remembered == QStringLiteral("custom"))
        return QStringLiteral("custom");
    const QSize size = facts.scaledSize();
    return resolutionValue(size.width(), size.height());
}

std::optional<QSize> requestedResolution(const QString &value, const QString &customWidth, const QString &customHeight)
{
    std::optional<int> width;
    std::optional<int> height;
    if (value == QLatin1String("custom")) {
        width = positiveNumber(customWidth);
        height = positiveNumber(customHeight);
    } else {
        const QStringList parts = value.split(QLatin1Char('x'));
        // "1920x1080" splits into two parts and passes, while "1920" or "1x2x3" gives none.
        if (parts.size() != 2)
            return std::nullopt;
        width = positiveNumber(parts.at(0));
        height = positiveNumber(parts.at(1));
    }
    if (!width || !height)
        return std::nullopt;
    return QSize(*width, *height);
}

std::optional<session::Resolution> localResolutionFromMainDisplay(const QString &json)
{
    if (json.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    // A parse error yields a null document, so this one test catches both broken JSON and valid
    // JSON of another kind such as an array. The log text tells the two apart.
    if (!document.isObject()) {
        qCWarning(lcRemote).noquote() << QStringLiteral("Failed to decode %1, %2")
                                             .arg(json, error.error == QJsonParseError::NoError ? QStringLiteral("not an object")
                                                                                                : error.errorString());
        return std::nullopt;
    }
    const QJsonValue w = document.object().value(QLatin1String("w"));
    const QJsonValue h = document.object().value(QLatin1String("h"));
    // Both sides must be JSON numbers. A missing key or a quoted number gives none, not a size
    // with a zero side.
    if (!w.isDouble() || !h.isDouble())
        return std::nullopt;
    return session::Resolution{w.toInt(), h.toInt()};
}

// ResolutionsMenuState

ResolutionsMenuState::ResolutionsMenuState(std::weak_ptr<session::FFI> ffi, QString peerId,
                                           std::shared_ptr<ScreenAdjustor> adjustor)
    : m_ffi(std::move(ffi)), m_peerId(std::move(peerId)), m_adjustor(adjustor)
{
}

// Stores the local screen's size for the fit row. On Wayland it comes from the window's screen
// through the adjustor, elsewhere from the core's JSON. A Wayland failure keeps the earlier size,
// while a failure on the other path clears it.
void ResolutionsMenuState::readLocalResolution()
{
    auto ffi = m_ffi.lock();
    if (!ffi)
        return;
    QuillonImpl &core = ffi->core();
    if (core.mainCurrentIsWayland()) {
        auto adjustor = m_adjustor.lock();
        if (!adjustor)
            return;
        // The adjustor's screen is refreshed first, so that the frame read below is current.
        adjustor->updateScreen();
        if (const auto &screen = adjustor->screen())
            m_localResolution = session::Resolution{screen->frame.width(), screen->frame.height()};
        else
            qCWarning(lcRemote).noquote() << QStringLiteral("Failed to get local resolution on Wayland: no screen");
        return;
    }
    m_localResolution = localResolutionFromMainDisplay(core.mainGetMainDisplay());
}

void ResolutionsMenuState::ensureCustomFields(const ResolutionFacts &facts)
{
    // Fills both fields from the shown size once, and the width alone tells whether that has
    // happened. A field the user has emptied still holds a value, so reopening the menu keeps what
    // was typed.
    if (m_customWidth)
        return;
    const QSize size = facts.scaledSize();
    const bool known = facts.shownRect.has_value();
    m_customWidth = known ? QString::number(size.width()) : QString();
    m_customHeight = known ? QString::number(size.height()) : QString();
}

QWidget *ResolutionsMenuState::build(const ToolbarMenuHooks &hooks, const QWidget *context)
{
    auto ffi = m_ffi.lock();
    if (!ffi || !resolutionsMenuVisible(ResolutionFacts::of(*ffi)))
        return nullptr;
    // The row callback stays with the button, so it locks the state anew on each call and yields
    // an empty list once the state is gone.
    std::weak_ptr<ResolutionsMenuState> weak = weak_from_this();
    return new SubmenuButton(toolbarMenuLabel(hooks.text(QStringLiteral("Resolution")), true, context),
                             [weak, hooks] {
                                 auto self = weak.lock();
                                 return self ? self->rows(hooks) : QList<QWidget *>();
                             },
                             hooks, context);
}

// Makes the rows in order: original size, local size, custom size, a divider, then the offered
// sizes. The snapshot and the radio value are renewed here, so each call reflects the session as
// it is now.
QList<QWidget *> ResolutionsMenuState::rows(const ToolbarMenuHooks &hooks)
{
    QList<QWidget *> rows;
    auto ffi = m_ffi.lock();
    if (!ffi)
        return rows;
    const ResolutionFacts facts = ResolutionFacts::of(*ffi);
    const bool showOriginal = facts.isOriginalResolutionSet() && !facts.isOriginalResolution();
    const bool showFitLocal = !remoteResolutionFitLocal(facts, m_localResolution);
    const bool isVirtual = facts.isVirtualDisplayResolution();
    if (facts.currentDisplay != -1) {
        auto &state = shell::StateGlobal::instance(ffi->engine());
        m_groupValue = resolutionGroupValue(facts, state.getLastResolutionGroupValue(m_peerId, facts.currentDisplay));
    }
    std::weak_ptr<ResolutionsMenuState> weak = weak_from_this();
    // Starts one of the coroutines if the state still exists. The lambdas passed in are plain
    // functions that return a task, so their captures may vanish after the call: the coroutine has
    // its own copies of its by-value arguments.
    auto run = [weak](auto call) {
        if (auto self = weak.lock())
            session::runDetachedTask(call(self), QStringLiteral("change the resolution"));
    };

    if (showOriginal && facts.display) {
        const int w = facts.display->originalWidth;
        const int h = facts.display->originalHeight;
        const bool offered = std::any_of(facts.offered.begin(), facts.offered.end(),
                                         [&](const session::Resolution &r) { return r.width == w && r.height == h; });
        // The original size becomes a row only if the peer also lists it among the sizes it
        // offers.
        if (offered) {
            const QString label = hooks.text(QStringLiteral("resolution_original_tip")) + QLatin1Char(' ') + resolutionValue(w, h);
            rows << new MenuButton(toolbarMenuLabel(label, true), hooks, [run, w, h] {
                run([w, h](const std::shared_ptr<ResolutionsMenuState> &self) { return self->changeResolution(w, h); });
            });
        }
    }
    if (showFitLocal) {
        // The fallback is not reached in practice, because showFitLocal is true only when a local
        // size is known. The best fit equals that local size, so the label names what a click will
        // request.
        const session::Resolution local = m_localResolution.value_or(session::Resolution{});
        const QString label = hooks.text(QStringLiteral("resolution_fit_local_tip")) + QLatin1Char(' ')
                              + resolutionValue(local.width, local.height);
        rows << new MenuButton(toolbarMenuLabel(label, true), hooks, [run, weak] {
            auto self = weak.lock();
            if (!self)
                return;
            auto ffi = self->m_ffi.lock();
            if (!ffi)
                return;
            // The fit is worked out again at the click, since the display or its offers may have
            // changed while the menu was open.
            if (const auto best = bestFitResolution(ResolutionFacts::of(*ffi), self->m_localResolution)) {
                const int w = best->width;
                const int h = best->height;
                run([w, h](const std::shared_ptr<ResolutionsMenuState> &s) { return s->changeResolution(w, h); });
            }
        });
    }
    if (isVirtual) {
        // Has to come before the fields are created, because they take their starting text from
        // customWidth and customHeight.
        ensureCustomFields(facts);
        auto *label = new QWidget;
        auto *layout = new QHBoxLayout(label);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(toolbarMenuLabel(hooks.text(QStringLiteral("resolution_custom_tip")) + QLatin1Char(' '), true));
        // Each edit is stored in the state at once. Choosing the custom row therefore reads the
        // latest text, and the text survives the closing of the menu.
        auto *width = resolutionField(customWidth(), [weak](const QString &t) {
            if (auto self = weak.lock())
                self->setCustomWidth(t);
        }, label);
        width->setObjectName(QStringLiteral("customResolutionWidth"));
        auto *height = resolutionField(customHeight(), [weak](const QString &t) {
            if (auto self = weak.lock())
                self->setCustomHeight(t);
        }, label);
        height->setObjectName(QStringLiteral("customResolutionHeight"));
        layout->addWidget(width);
        layout->addWidget(toolbarMenuLabel(QStringLiteral(" x "), true));
        layout->addWidget(height);
        layout->addStretch(1);
        rows << RdoMenuButton::of<QString>(QStringLiteral("custom"), m_groupValue,
                                           std::function<void(QString)>([run](QString v) {
                                               run([v](const std::shared_ptr<ResolutionsMenuState> &s) { return s->onChanged(v); });
                                           }),
                                           label, hooks, true);
    }
    if (showOriginal || showFitLocal || isVirtual)
        rows << new shell::PopupMenuDivider(1);
    for (const session::Resolution &r : facts.offered) {
        const QString value = resolutionValue(r.width, r.height);
        rows << RdoMenuButton::of<QString>(value, m_groupValue,
                                           std::function<void(QString)>([run](QString v) {
                                               run([v](const std::shared_ptr<ResolutionsMenuState> &s) { return s->onChanged(v); });
                                           }),
                                           toolbarMenuLabel(value, true), hooks, true);
    }
    return rows;
}

// Handles a radio choice: remembers it for this peer and display, then requests the size it stands
// for. An unusable size or the one already shown ends it without a request.
QCoro::Task<void> ResolutionsMenuState::onChanged(std::optional<QString> value)
{
    // Keeps the state alive across the await below, as the callback that started this task may
    // drop its own reference first.
    auto keep = shared_from_this();
    auto ffi = m_ffi.lock();
    if (!ffi)
        co_return;
    const ResolutionFacts facts = ResolutionFacts::of(*ffi);
    if (facts.currentDisplay == -1)
        co_return;
    // Stored before the size is checked, so "custom" stays selected even while the typed fields
    // are empty or hold 0.
    shell::StateGlobal::instance(ffi->engine()).setLastResolutionGroupValue(m_peerId, facts.currentDisplay, value);
    if (!value)
        co_return;
    const std::optional<QSize> size = requestedResolution(*value, customWidth(), customHeight());
    if (!size || *size == facts.scaledSize())
        co_return;
    ffi.reset();
    co_await changeResolution(size->width(), size->height());
}

// Asks the peer for the size, then checks after kCheckDelay whether it took effect. Members are
// read only before the await, since this coroutine does not keep its object alive; what is needed
// later is copied into locals.
QCoro::Task<void> ResolutionsMenuState::changeResolution(int width, int height)
{
    auto ffi = m_ffi.lock();
    if (!ffi)
        co_return;
    const int display = ffi->ffiModel->pi.currentDisplay;
    if (display == -1)
        co_return;
    std::weak_ptr<session::FFI> weakFfi = ffi;
    std::weak_ptr<ScreenAdjustor> weakAdjustor = m_adjustor;
    session::SessionClock &clock = session::SessionClock::of(ffi->engine());
    co_await ffi->core().sessionChangeResolution(ffi->sessionId, display, width, height);
    ffi.reset();
    // The check holds nothing: once the tab is gone it does nothing.
    clock.singleShot(kCheckDelay, [weakFfi, weakAdjustor, width, height] {
        auto ffi = weakFfi.lock();
        auto adjustor = weakAdjustor.lock();
        if (!ffi || !adjustor || ffi->isClosed())
            return;
        const std::optional<QRect> rect = ffi->ffiModel->rect;
        // The window is touched only if the display now has exactly the requested size. After a
        // request for 1280x720, a display still at 1920x1080 leaves the window alone.
        if (!rect || rect->width() != width || rect->height() != height)
            return;
        // The adjustor is passed as an argument, not captured: arguments are copied into the
        // coroutine's frame, while captures would die with the temporary lambda at the first
        // suspension.
        session::runDetachedTask(
            [](std::shared_ptr<ScreenAdjustor> adjustor) -> QCoro::Task<void> {
                const bool can = co_await adjustor->isWindowCanBeAdjusted();
                // An unknown maximized state differs from false too, so the window is resized only
                // when it is known not to be maximized.
                if (!can || adjustor->isFullscreen() || adjustor->isWindowMaximized() != std::optional<bool>(false))
                    co_return;
                co_await adjustor->doAdjustWindow();
            }(adjustor),
            QStringLiteral("adjust the window to the new resolution"));
    });
}

} // namespace quillon::remote
