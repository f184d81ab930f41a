/*
 * Builds a scrolled column of cards for the defaults of new remote sessions and, where there is a
 * choice, the privacy mode of this computer. buildContent() asks one method per card, and each
 * reads its values from the core as it is built, so the widgets are a snapshot and not the place
 * where a setting lives. A user's change goes through one of the store coroutines, which wait for
 * the core and then, where the card's look may depend on the value, schedule a rebuild that reads
 * it all again. Stores and callbacks hold the tab in a QPointer, because it can be destroyed while
 * the core is still answering.
 */
#include "settings/display_tab.h"

#include "bridge/core_platform_forms.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "input/trackpad_speed.h"
#include "remote/toolbar/toolbar_buttons.h"
#include "settings/setting_controls.h"
#include "settings/settings_log.h"
#include "shell/options.h"
#include "shell/server_config.h"
#include "ui/shared_controls.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

namespace quillon::settings {

namespace {

// A number stored as text; fallback when it is empty or no number.
double displayNumber(const QString &text, double fallback)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

// Indents a control under the radio it belongs to. The holder takes its name from the row at this
// moment, so the row must be named first: "edgeThickness" gives "edgeThickness_inset".
QWidget *displayInset(QWidget *row, int left)
{
    auto *holder = new QWidget;
    holder->setObjectName(row->objectName() + QStringLiteral("_inset"));
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(left, 0, 16, 0);
    layout->addWidget(row);
    return holder;
}

// A row of "Other Default Options": drawn like a check box row, but its
// value is "Y" or not, and the row only asks for the change.
class DisplayDefaultRow : public QWidget
{
public:
    DisplayDefaultRow(engine::Engine &engine, const QString &key, const QString &labelKey, bool ticked, bool readOnly,
                      std::function<void(bool wanted)> onToggle)
        : m_ticked(ticked), m_readOnly(readOnly), m_onToggle(std::move(onToggle))
    {
        // The prefixed name stays the same from one build to the next, so a row can be found again
        // by name after a rebuild.
        setObjectName(QStringLiteral("default_") + key);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 16, 4);
        row->setSpacing(8);
        m_box = new QCheckBox;
        m_box->setChecked(ticked);
        m_box->setEnabled(!readOnly);
        auto *label = new QLabel(shell::translate(engine, labelKey));
        label->setWordWrap(true);
        // The text sits in a separate label, so the box itself would have no name for a screen
        // reader.
        m_box->setAccessibleName(label->text());
        row->addWidget(m_box);
        row->addWidget(label, 1);
        // Focus given to the row, as rebuild() does by name, lands on the box.
        setFocusProxy(m_box);
        setCursor(readOnly ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // clicked comes from the user only, unlike toggled, so the setChecked() inside the handler
        // does not call it again.
        connect(m_box, &QCheckBox::clicked, this, [this] {
            // Qt has already flipped the box when clicked arrives. It is put back to the state
            // read at build time, and the new state appears only when the tab is built again from
            // what the core holds.
            m_box->setChecked(m_ticked);
            ask();
        });
    }

    QCheckBox *box() const { return m_box; }

protected:
    // Makes the whole row a target, not just the box. A press that is dragged off the row before
    // the release asks for nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            ask();
        QWidget::mouseReleaseEvent(event);
    }

private:
    // Both ways in, the box and the row, end here. The row never changes its own state: it passes
    // on the opposite of m_ticked and leaves storing and redrawing to the callback.
    void ask()
    {
        if (m_readOnly || m_asked || !m_onToggle)
            return;
        // One change per build of the row: the tab is built again after it.
        m_asked = true;
        m_onToggle(!m_ticked);
    }

    // The value at build time. It is not updated afterwards, since a change replaces the whole
    // row.
    bool m_ticked;
    bool m_readOnly;
    // Stays true for the rest of this row's life; the next build brings a new row that can ask
    // again.
    bool m_asked = false;
    std::function<void(bool)> m_onToggle;
    QCheckBox *m_box;
};

} // namespace

DisplayTab::DisplayTab(engine::Engine &engine, QWidget *parent) : QWidget(parent), m_engine(engine), m_scroll(new QScrollArea)
{
    setObjectName(QStringLiteral("displayTab"));
    // Texts are read as rows are built: a new language builds them again.
    shell::onLanguageChange(this, [this] { scheduleRebuild(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(prepareTabScroll(m_scroll));
    setScrolledContent(m_scroll, buildContent());
}

// Callers may be running inside a signal of a row that rebuild() is about to replace, so the work
// is handed to m_rebuild and not done here.
void DisplayTab::scheduleRebuild()
{
    m_rebuild.schedule();
}

void DisplayTab::rebuild()
{
    // Has to be read before the swap, while the old row still exists and holds the focus.
    const QString focusName = focusedRowName(this);
    QWidget *content = buildContent();
    swapScrolledContent(m_scroll, content);
    if (!focusName.isEmpty()) {
        // The row may be missing from the new content, as the thickness control is once another
        // scroll style is chosen, or it may now be disabled. In both cases the focus is left
        // alone.
        if (QWidget *again = content->findChild<QWidget *>(focusName); again && again->isEnabled())
            again->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT rebuilt();
}

QWidget *DisplayTab::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("displayContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 15);
    column->setSpacing(0);
    column->addWidget(radioCard(QStringLiteral("Default View Style"), QStringLiteral("view_style"),
                                {{QStringLiteral("Scale original"), QStringLiteral("original")},
                                 {QStringLiteral("Scale adaptive"), QStringLiteral("adaptive")}},
                                QStringLiteral("adaptive")));
    column->addWidget(scrollCard());
    column->addWidget(qualityCard());
    column->addWidget(codecCard());
    column->addWidget(trackpadCard());
    // Null when there is no choice to offer; the other cards are present in each build.
    if (QWidget *privacy = privacyModeCard())
        column->addWidget(privacy);
    column->addWidget(otherDefaultsCard());
    // Takes the spare height, so the cards stay together at the top of a tall window.
    column->addStretch(1);
    return content;
}

// Common to the cards that pick one value of a user default. It reads the value, makes one Radio
// per choice with the stored value as the group's selection, and puts the optional extra widget
// last. The callers that pass such a widget have read the same key themselves to decide whether it
// is needed.
QWidget *DisplayTab::radioCard(const QString &titleKey, const QString &key, const QList<std::pair<QString, QString>> &choices,
                               const QString &unset, QWidget *after)
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    QString stored;
    try {
        // A failed read leaves the text empty, so the card then shows the same choice as when
        // nothing is stored.
        stored = core.mainGetUserDefaultOption(key);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "user default" << key << "cannot be read:" << error.what();
    }
    // The default in effect is shown as chosen; a stored value this build
    // does not offer selects nothing.
    if (stored.isEmpty())
        stored = unset;
    // For a fixed option the radios get an empty callback, so no choice made here can reach
    // storeDefault().
    const bool fixed = shell::Options::instance(m_engine).isOptionFixed(key);
    QPointer<DisplayTab> self(this);
    QList<QWidget *> rows;
    for (const auto &[label, value] : choices) {
        std::function<void(const QVariant &)> onChanged;
        if (!fixed) {
            // The key is captured by value because the callback runs long after this method has
            // returned. Rebuilding after the store is what makes dependent controls come and go:
            // picking "custom" brings the quality sliders, picking "best" removes them.
            onChanged = [self, key](const QVariant &chosen) {
                if (self)
                    self->storeDefault(key, chosen.toString(), true);
            };
        }
        auto *radio = new Radio(m_engine, value, stored, label, onChanged);
        // Key and value joined, for example "view_style_adaptive", which is unique as long as one
        // card does not offer a value twice.
        radio->setObjectName(key + QLatin1Char('_') + value);
        rows << radio;
    }
    if (after)
        rows << after;
    auto *card = new Card(m_engine, titleKey, rows);
    card->setObjectName(QStringLiteral("card_") + key);
    return card;
}

QWidget *DisplayTab::scrollCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    const QString key = QStringLiteral("scroll_style");
    QWidget *thickness = nullptr;
    QString stored;
    try {
        stored = core.mainGetUserDefaultOption(key);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "user default" << key << "cannot be read:" << error.what();
    }
    // The thickness control belongs to this one style. With nothing stored the text is empty, the
    // effective style is "scrollauto" and no control is made.
    if (stored == QLatin1String("scrolledge")) {
        const QString thicknessKey = QStringLiteral("edge-scroll-edge-thickness");
        QString text;
        try {
            text = core.mainGetUserDefaultOption(thicknessKey);
        } catch (const std::exception &error) {
            qCWarning(lcSettings) << "user default" << thicknessKey << "cannot be read:" << error.what();
        }
        std::function<void(double)> onChanged;
        QPointer<DisplayTab> self(this);
        if (!shell::Options::instance(m_engine).isOptionFixed(thicknessKey)) {
            // The value is stored as a whole number, so 72.6 becomes "73". No rebuild follows from
            // here, as that would replace the slider while it is being dragged; the release of the
            // slider schedules it.
            onChanged = [self, thicknessKey](double value) {
                if (self)
                    self->storeDefault(thicknessKey, QString::number(std::lround(value)), false);
            };
        }
        auto *control = new remote::EdgeThicknessControl(displayNumber(text, 100), onChanged, std::nullopt, this);
        // The tab was only the parent for construction. The control is released from it and then
        // belongs to the layout made by displayInset().
        control->setParent(nullptr);
        control->setObjectName(QStringLiteral("edgeThickness"));
        // onChanged is empty exactly when the option is fixed, so the same test that withholds the
        // callback also disables the control.
        control->setEnabled(bool(onChanged));
        // Rebuilt once the drag ends, not under the pointer while it moves.
        connect(control->slider(), &QSlider::sliderReleased, this, [self] {
            if (self)
                self->scheduleRebuild();
        });
        thickness = displayInset(control, 32);
    }
    return radioCard(QStringLiteral("Default Scroll Style"), key,
                     {{QStringLiteral("ScrollAuto"), QStringLiteral("scrollauto")},
                      {QStringLiteral("Scrollbar"), QStringLiteral("scrollbar")},
                      {QStringLiteral("ScrollEdge"), QStringLiteral("scrolledge")}},
                     QStringLiteral("scrollauto"), thickness);
}

QWidget *DisplayTab::qualityCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    const QString key = QStringLiteral("image_quality");
    QWidget *sliders = nullptr;
    QString stored;
    try {
        stored = core.mainGetUserDefaultOption(key);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "user default" << key << "cannot be read:" << error.what();
    }
    // Only the custom quality has values of its own to adjust. The other three are complete once
    // chosen, so they get no widget below them.
    if (stored == QLatin1String("custom")) {
        QWidget *custom = shell::customImageQualitySetting(m_engine, core);
        custom->setObjectName(QStringLiteral("customImageQuality"));
        sliders = displayInset(custom, 32);
    }
    return radioCard(QStringLiteral("Default Image Quality"), key,
                     {{QStringLiteral("Good image quality"), QStringLiteral("best")},
                      {QStringLiteral("Balanced"), QStringLiteral("balanced")},
                      {QStringLiteral("Optimize reaction time"), QStringLiteral("low")},
                      {QStringLiteral("Custom"), QStringLiteral("custom")}},
                     QStringLiteral("balanced"), sliders);
}

QWidget *DisplayTab::codecCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    QList<std::pair<QString, QString>> choices{{QStringLiteral("Auto"), QStringLiteral("auto")},
                                               {QStringLiteral("VP8"), QStringLiteral("vp8")},
                                               {QStringLiteral("VP9"), QStringLiteral("vp9")},
                                               {QStringLiteral("AV1"), QStringLiteral("av1")}};
    // Stays empty when the query throws. The card then offers only Auto, VP8, VP9 and AV1, which
    // do not depend on the hardware answer.
    std::optional<forms::HwDecodings> hardware;
    try {
        hardware = forms::parseSupportedHwdecodings(core.mainSupportedHwdecodings());
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the hardware decodings are unknown:" << error.what();
    }
    // H264 and H265 are listed only if the core reports decoding for them. A stored "h264" on a
    // computer without it therefore leaves every radio unselected.
    if (hardware && hardware->h264)
        choices.append({QStringLiteral("H264"), QStringLiteral("h264")});
    if (hardware && hardware->h265)
        choices.append({QStringLiteral("H265"), QStringLiteral("h265")});
    return radioCard(QStringLiteral("Default Codec"), QStringLiteral("codec-preference"), choices, QStringLiteral("auto"));
}

QWidget *DisplayTab::trackpadCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    const QString key = QStringLiteral("trackpad-speed");
    QString text;
    try {
        text = core.mainGetUserDefaultOption(key);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "user default" << key << "cannot be read:" << error.what();
    }
    bool ok = false;
    // Whole numbers only: "150" gives 150, while an empty text, "1.5" or "fast" falls back to 100.
    int speed = text.trimmed().toInt(&ok);
    if (!ok)
        speed = 100;
    // Holds the starting value for the editor. It is shared because the editor works with it after
    // this method has returned.
    auto value = std::make_shared<shell::SimpleWrapper<int>>(shell::SimpleWrapper<int>{speed});
    input::TrackpadSpeedWidget::Callbacks callbacks;
    QPointer<DisplayTab> self(this);
    // The editor already shows the speed it hands over, so the store asks for no rebuild, which
    // would take the editor away from under the user.
    callbacks.onDebouncer = [self, key](int speed) {
        if (self)
            self->storeDefault(key, QString::number(speed), false);
    };
    auto *editor = new input::TrackpadSpeedWidget(m_engine, value, callbacks);
    editor->setObjectName(QStringLiteral("trackpadSpeed"));
    editor->setEnabled(!shell::Options::instance(m_engine).isOptionFixed(key));
    auto *card = new Card(m_engine, QStringLiteral("Default trackpad speed"), {displayInset(editor, 16)});
    card->setObjectName(QStringLiteral("card_trackpad-speed"));
    return card;
}

QWidget *DisplayTab::privacyModeCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    std::optional<QList<forms::KeyLabel>> impls;
    try {
        impls = forms::parsePrivacyModeImpls(core.mainSupportedPrivacyModeImpls());
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the privacy modes are unknown:" << error.what();
    }
    // With one implementation or none there is nothing to choose, and an unknown list is treated
    // the same way. The test also guards the dereference in the loop below.
    if (!impls || impls->size() < 2)
        return nullptr;
    const QString key = QStringLiteral("privacy-mode-impl-key");
    QString selected;
    try {
        // This is an option of the computer, not a user default of sessions, so it is read and
        // stored through other core calls than the cards above. An empty option means the core's
        // default is in use, and that one is shown as selected.
        selected = core.mainGetOptionSync(key);
        if (selected.isEmpty())
            selected = core.mainDefaultPrivacyModeImpl();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the privacy mode in use is unknown:" << error.what();
    }
    QPointer<DisplayTab> self(this);
    QList<QWidget *> rows;
    for (const forms::KeyLabel &impl : *impls) {
        auto *radio = new Radio(m_engine, impl.key, selected, impl.label, [self](const QVariant &chosen) {
            if (self)
                self->storePrivacyImpl(chosen.toString());
        });
        radio->setObjectName(QStringLiteral("privacy_") + impl.key);
        rows << radio;
    }
    auto *card = new Card(m_engine, QStringLiteral("Privacy mode"), rows);
    card->setObjectName(QStringLiteral("card_privacy-mode-impl-key"));
    return card;
}

QWidget *DisplayTab::otherDefaultsCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    QPointer<DisplayTab> self(this);
    engine::Engine *engine = &m_engine;
    QList<QWidget *> rows;
    for (const shell::DefaultSetting &setting : shell::otherDefaultSettings()) {
        const QString key = QLatin1String(setting.optionKey);
        QString value;
        // Starts as true so that a row whose state could not be read is shown locked. If only the
        // second call fails, the row still shows its value but cannot be changed.
        bool readOnly = true;
        try {
            value = shell::getOtherDefaultSettingOption(core, key);
            readOnly = shell::isOtherDefaultSettingReadOnly(core, key);
        } catch (const std::exception &error) {
            qCWarning(lcSettings) << "session default" << key << "cannot be read:" << error.what();
        }
        // Only the exact text "Y" ticks the row; "N", an empty text and anything else leave it
        // clear.
        rows << new DisplayDefaultRow(m_engine, key, QLatin1String(setting.labelKey), value == QLatin1String("Y"), readOnly,
                                      [self, engine, key](bool wanted) {
                                          if (!self)
                                              return;
                                          QuillonImpl &core = PlatformFFI::instance(*engine).ffiBind();
                                          // The value for off is asked per key, since it is not
                                          // the same fixed text for each of them. The wanted state
                                          // is the opposite of what the row showed when it was
                                          // built.
                                          self->storeOther(key, wanted ? QStringLiteral("Y") : shell::otherDefaultSettingOffValue(core, key));
                                      });
    }
    auto *card = new Card(m_engine, QStringLiteral("Other Default Options"), rows);
    card->setObjectName(QStringLiteral("card_otherDefaults"));
    return card;
}

// Key and value are taken by value because the coroutine goes on after its caller has returned,
// and references could then dangle. A failed store is logged and the rebuild still happens if
// asked for, which puts the card back to what the core really holds.
QCoro::Task<void> DisplayTab::storeDefault(QString key, QString value, bool rebuildAfter)
{
    QPointer<DisplayTab> self(this);
    try {
        co_await PlatformFFI::instance(m_engine).ffiBind().mainSetUserDefaultOption(key, value);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "user default" << key << "was not stored:" << error.what();
    }
    // The tab may have been destroyed during the wait. No member may be touched before this test.
    if (!self)
        co_return;
    if (key == QLatin1String("trackpad-speed"))
        Q_EMIT trackpadSpeedStored();
    if (rebuildAfter)
        scheduleRebuild();
}

// Rebuilds after a failure too. The row that asked has used up its single request, so without a
// new build it would ignore further clicks.
QCoro::Task<void> DisplayTab::storeOther(QString key, QString value)
{
    QPointer<DisplayTab> self(this);
    try {
        co_await shell::setOtherDefaultSettingOption(PlatformFFI::instance(m_engine).ffiBind(), key, value);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "session default" << key << "was not stored:" << error.what();
    }
    if (self)
        scheduleRebuild();
}

// The same pattern as storeOther(), but for the computer's own option. The rebuild selects the
// radio from the stored option and not from the click.
QCoro::Task<void> DisplayTab::storePrivacyImpl(QString key)
{
    QPointer<DisplayTab> self(this);
    try {
        co_await PlatformFFI::instance(m_engine).ffiBind().mainSetOption(QStringLiteral("privacy-mode-impl-key"), key);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the privacy mode was not stored:" << error.what();
    }
    if (self)
        scheduleRebuild();
}

} // namespace quillon::settings
