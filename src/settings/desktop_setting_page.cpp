/*
 * Builds the settings page: a side panel with an entry per offered tab, next to a stack that holds
 * the tab pages in the order of m_keys. The chosen tab lives in the observable m_selected, which
 * is put into the engine's registry together with a controller; a click, select() and jumpTo
 * change it, and its listener calls showSelected() to bring stack and entries into line. The panel
 * is rebuilt when the page crosses the compact width, but restyled and retranslated in place.
 * Separately, a poll and the number of video connections decide whether the content is disabled
 * under a dim layer.
 */
#include "settings/desktop_setting_page.h"

#include "engine/engine.h"
#include "session/ffi.h"
#include "settings/account_printer_tabs.h"
#include "settings/desktop_about_page.h"
#include "settings/display_tab.h"
#include "settings/network_tab.h"
#include "settings/general_tab.h"
#include "settings/safety_tab.h"
#include "settings/settings_log.h"
#include "shell/app_parts.h"
#include "shell/options.h"
#include "shell/placeholder_pages.h"
#include "shell/remote_block.h"
#include "shell/state_global.h"
#include "ui/shared_helpers.h"
#include "ui/desktop_workspace.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <utility>

namespace quillon::settings {

namespace {

// The app fixes the text scale at a linear factor of 1.
constexpr double kTextScale = 1.0;
// The classic style sheet in styleEntries() spells the same colour as #463BD6; change both
// together, or icon and text of the selected entry will differ.
const QColor kAccent = QColor::fromRgba(0xFF463BD6);

// What the side panel shows for a key. The label is the untranslated text handed to translate(),
// and the glyph holds only the inner elements, since glyphIcon() adds the svg root around them.
struct TabInfo
{
    SettingsTabKey key;
    const char *label;
    const char *glyph; // SVG body on a 24 x 24 box
};

// The order of the rows does not set the order of the panel, which follows m_keys. The first row
// is also the fallback of tabInfo().
const TabInfo kTabs[] = {
    {SettingsTabKey::general, "General",
     "<circle cx='12' cy='12' r='3.2' fill='none' stroke='#000' stroke-width='2'/><circle cx='12' cy='12' r='7' fill='none' "
     "stroke='#000' stroke-width='2' stroke-dasharray='3 2.5'/>"},
    {SettingsTabKey::safety, "Security",
     "<rect x='5' y='10' width='14' height='11' rx='2' fill='none' stroke='#000' stroke-width='2'/>"
     "<path d='M8 10 V7 A4 4 0 0 1 16 7 V10' fill='none' stroke='#000' stroke-width='2'/>"},
    {SettingsTabKey::network, "Network",
     "<path d='M10 14 L14 10 M8 12 L6 14 A3 3 0 0 0 10 18 L12 16 M16 12 L18 10 A3 3 0 0 0 14 6 L12 8' fill='none' "
     "stroke='#000' stroke-width='2' stroke-linecap='round'/>"},
    {SettingsTabKey::display, "Display",
     "<rect x='3' y='4' width='18' height='12' rx='1.5' fill='none' stroke='#000' stroke-width='2'/>"
     "<path d='M12 16 V20 M7 20 H17' stroke='#000' stroke-width='2'/>"},
    {SettingsTabKey::account, "Account",
     "<circle cx='12' cy='8' r='4' fill='none' stroke='#000' stroke-width='2'/>"
     "<path d='M4 21 C5 16 9 14.5 12 14.5 C15 14.5 19 16 20 21' fill='none' stroke='#000' stroke-width='2'/>"},
    {SettingsTabKey::printer, "Printer",
     "<rect x='3' y='9' width='18' height='8' rx='1.5' fill='none' stroke='#000' stroke-width='2'/>"
     "<path d='M7 9 V3 H17 V9 M7 14 H17 V21 H7 Z' fill='none' stroke='#000' stroke-width='2'/>"},
    {SettingsTabKey::about, "About",
     "<circle cx='12' cy='12' r='9' fill='none' stroke='#000' stroke-width='2'/><path d='M12 11 V17 M12 7 V8.5' stroke='#000' "
     "stroke-width='2.2' stroke-linecap='round'/>"},
};

// A key without a row gets the first one, General, so the reference is valid for whatever key
// comes in. A new tab without a row here would therefore show General's label and icon.
const TabInfo &tabInfo(SettingsTabKey key)
{
    for (const TabInfo &info : kTabs) {
        if (info.key == key)
            return info;
    }
    return kTabs[0];
}

// Renders at twice the asked size, so size 20 gives a 40 x 40 pixmap with enough pixels for a
// display scaled by two.
QIcon glyphIcon(const char *body, const QColor &color, int size)
{
    const QByteArray svg = QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") + body + "</svg>";
    return QIcon(shell::renderSvg(svg, QSize(size * 2, size * 2), color));
}

constexpr const char *kDocumentGlyph = "<path d='M6 3 H14 L19 8 V21 H6 Z M14 3 V8 H19 M9 13 H16 M9 17 H16' fill='none' "
                                       "stroke='#000' stroke-width='1.8' stroke-linejoin='round'/>";

} // namespace

// The pages are made without a parent; the caller has to take them over, as the constructor does
// by adding them to its stack. A key not listed here gets a placeholder with its label.
QWidget *makeSettingsTabPage(engine::Engine &engine, SettingsTabKey key)
{
    switch (key) {
    case SettingsTabKey::safety: return new SafetyTab(engine);
    case SettingsTabKey::network: return new NetworkTab(engine);
    case SettingsTabKey::display: return new DisplayTab(engine);
    case SettingsTabKey::about: return new DesktopAboutPage(engine);
    case SettingsTabKey::general: return new GeneralTab(engine);
    case SettingsTabKey::account: return new ClassicAccountTab(engine);
    case SettingsTabKey::printer: return new PrinterTab(engine);
    default: return shell::textPlaceholderPage(engine, QString::fromLatin1(tabInfo(key).label), QString());
    }
}

DesktopSettingPage::DesktopSettingPage(engine::Engine &engine, const shell::SettingsPageArgs &args, QWidget *parent)
    : QWidget(parent), m_engine(engine), m_keys(shell::DesktopTabPage::tabKeys(engine)), m_workspace(args.workspace)
{
    setObjectName(QStringLiteral("desktopSettingPage"));
    // The page of a key the build hides opens at the first one.
    const SettingsTabKey first = m_keys.contains(args.initialPage) ? args.initialPage : m_keys.value(0, SettingsTabKey::about);
    // With no keys offered at all the value is about, which then has neither an entry nor a page.
    m_selected = std::make_shared<engine::Observable<SettingsTabKey>>(first);
    m_controller = std::make_shared<shell::SettingsPageController>();
    // The index counts the offered tabs in m_keys, not the values of the enum: with one tab
    // hidden, those after it move down by one. An index out of range is ignored.
    m_controller->jumpTo = [this](int index) {
        if (index >= 0 && index < m_keys.size())
            m_selected->set(m_keys.at(index));
    };
    engine.registry().put(m_selected, QString::fromLatin1(shell::kSettingPageTabKeyTag), true);
    engine.registry().put(m_controller, QString::fromLatin1(shell::kSettingPageControllerTag), true);

    if (m_workspace)
        shell::useDesktopWorkspaceTheme(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("settingsContent"));
    auto *row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_side = new QWidget;
    m_side->setObjectName(QStringLiteral("settingsSidePanel"));
    row->addWidget(m_side);
    auto *divider = new QWidget;
    divider->setObjectName(QStringLiteral("settingsDivider"));
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background-color: palette(mid);"));
    divider->setFixedWidth(1);
    row->addWidget(divider);
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("settingsPages"));
    // Each key adds exactly one page, so a page's index in the stack equals its key's index in
    // m_keys. page() and showSelected() rely on this. All pages are built now, not at the first
    // visit.
    for (SettingsTabKey key : m_keys) {
        QWidget *page = nullptr;
        // The workspace look shows the product account's center instead of the classic tab.
        if (key == SettingsTabKey::account && args.accountSession && args.openAccountTab && shell::appParts().accountCenter)
            page = shell::appParts().accountCenter(engine, args.accountSession, args.openAccountTab);
        // Also reached when the account center's factory returned null, so the classic tab steps
        // in.
        if (!page)
            page = makeSettingsTabPage(engine, key);
        page->setProperty("settingsKey", int(key));
        m_stack->addWidget(page);
    }
    row->addWidget(m_stack, 1);
    // Has to come after the stack is filled, because building the panel ends in showSelected(),
    // which switches the stack.
    buildSidePanel();
    m_selectedListener = m_selected->listen([this](const SettingsTabKey &) { showSelected(); });
    showSelected();

    // Remote input is kept off the page while the peer may not change settings.
    shell::Options &options = shell::Options::instance(engine);
    shell::Options *optionsPtr = &options;
    // The same question serves the block around the content and the check on activation below. It
    // captures a plain pointer, so the lambda can be copied and kept beyond this constructor.
    auto use = [optionsPtr]() { return optionsPtr->canBeBlocked(); };
    outer->addWidget(shell::buildRemoteBlock(options, m_block, m_content, false, use));
    // A child of the page outside its layout, so that it can cover the side panel and the tabs
    // alike. Its geometry is therefore set by hand, in updateDimmed() and resizeEvent().
    m_dim = new QWidget(this);
    m_dim->setObjectName(QStringLiteral("settingsBlockedLayer"));
    m_dim->setAttribute(Qt::WA_StyledBackground);
    m_dim->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 128);"));
    m_dim->hide();
    shell::StateGlobal::instance(engine);
    // Set before the listener and the poll start, since both lead to updateDimmed(), which reads
    // the connection count from here.
    m_state = engine.registry().find<shell::StateGlobal>();
    m_videoListener = m_state->videoConnCount.listen([this](const int &) { updateDimmed(); });
    // The connection count reports its own changes through the listener; whether blocking is
    // allowed is asked for at an interval instead. The QPointer keeps a late tick from calling
    // into a deleted page.
    shell::periodicImmediate(std::chrono::milliseconds(kBlockPollMs), [self = QPointer<DesktopSettingPage>(this)] {
        if (self)
            self->pollBlockable();
    }, this);
    // Checks again when the program comes to the front. With the page as context the connection
    // ends with it, so m_block is not used after its destruction.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this, optionsPtr, use](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            optionsPtr->shouldBeBlocked(m_block, use);
    });
}

// Asks whether the settings may be blocked and applies the answer. If the question fails,
// m_blockable keeps its last value and the page stays as it is until a later poll.
QCoro::Task<void> DesktopSettingPage::pollBlockable()
{
    QPointer<DesktopSettingPage> self(this);
    bool blockable = false;
    try {
        blockable = co_await shell::Options::instance(m_engine).canBeBlocked();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "whether the settings may be blocked:" << error.what();
        co_return;
    }
    // The page can be closed while the answer is pending, so no member is touched before this
    // check.
    if (!self)
        co_return;
    m_blockable = blockable;
    updateDimmed();
}

// Uses isHidden() rather than isVisible(): a layer that was told to show counts as dimmed even
// while the page itself is not on screen.
bool DesktopSettingPage::isDimmed() const
{
    return !m_dim->isHidden();
}

// Dims while both conditions hold: with m_blockable true, a count going from 0 to 1 dims the page
// and going back to 0 clears it. The early return makes repeated polls with the same outcome cost
// nothing.
void DesktopSettingPage::updateDimmed()
{
    const bool dimmed = m_blockable && m_state->videoConnCount.value() > 0;
    if (dimmed == isDimmed())
        return;
    // The layer covers the content only for the mouse; disabling the content stops the keyboard as
    // well.
    m_content->setEnabled(!dimmed);
    if (dimmed) {
        // Typing must not go on into a field under the layer. Focus in a widget outside this page
        // is left alone.
        if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
            focused->clearFocus();
        m_dim->setGeometry(rect());
        // Siblings stack in the order they were added, so the layer is lifted above the page's
        // other children each time.
        m_dim->raise();
        m_dim->show();
    } else {
        m_dim->hide();
    }
}

// Undoes what the constructor registered. The listeners capture this, so they go first. Each
// registry entry is removed only if it is still this page's own: if a newer page has put its
// objects under the same tags before this one is deleted, those have to stay.
DesktopSettingPage::~DesktopSettingPage()
{
    m_selected->unlisten(m_selectedListener);
    m_state->videoConnCount.unlisten(m_videoListener);
    auto &registry = m_engine.registry();
    if (registry.find<engine::Observable<SettingsTabKey>>(QString::fromLatin1(shell::kSettingPageTabKeyTag)) == m_selected)
        registry.remove<engine::Observable<SettingsTabKey>>(QString::fromLatin1(shell::kSettingPageTabKeyTag));
    if (registry.find<shell::SettingsPageController>(QString::fromLatin1(shell::kSettingPageControllerTag)) == m_controller)
        registry.remove<shell::SettingsPageController>(QString::fromLatin1(shell::kSettingPageControllerTag));
    // Others may still share the controller, and its function captures this page. Calling an empty
    // std::function throws, so a holder has to test jumpTo before using it.
    m_controller->jumpTo = {};
}

// Ignores keys that are not offered and the one already chosen. Otherwise the listener on
// m_selected does the switching through showSelected().
void DesktopSettingPage::select(SettingsTabKey key)
{
    if (m_keys.contains(key) && key != m_selected->value())
        m_selected->set(key);
}

// Returns null for a key that is not offered, so callers have to check.
QWidget *DesktopSettingPage::page(SettingsTabKey key) const
{
    const int index = int(m_keys.indexOf(key));
    return index < 0 ? nullptr : m_stack->widget(index);
}

QWidget *DesktopSettingPage::currentPage() const
{
    return m_stack->currentWidget();
}

// Since m_selected is also reachable through the registry, it may hold a key that is not offered.
// The index is then -1: the stack stays on its page and no entry is checked, though the property
// still takes the new key.
void DesktopSettingPage::showSelected()
{
    const int index = int(m_keys.indexOf(m_selected->value()));
    if (index >= 0)
        m_stack->setCurrentIndex(index);
    for (int i = 0; i < m_entries.size(); ++i)
        m_entries[i]->setChecked(i == index);
    // The shell's settingsPage() reads it from here too.
    setProperty("settingsPage", int(m_selected->value()));
}

void DesktopSettingPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_dim->setGeometry(rect());
    updateCompact();
}

// Only the workspace look has a compact form. The test uses the width of the whole page, not of
// the tab area, so the narrower panel cannot tip the result back. The panel is rebuilt just when
// the limit is crossed; a width of exactly kCompactBelowWidth is not compact.
void DesktopSettingPage::updateCompact()
{
    const bool compact = m_workspace && width() < kCompactBelowWidth * kTextScale;
    if (compact == m_compact)
        return;
    m_compact = compact;
    buildSidePanel();
}

// Makes the panel from scratch in the present look and width. The selection survives because it is
// kept in m_selected, not in the buttons.
void DesktopSettingPage::buildSidePanel()
{
    const int width = !m_workspace ? kClassicPanelWidth : m_compact ? kCompactPanelWidth : kWorkspacePanelWidth;
    m_side->setFixedWidth(width);
    if (m_sideLayout) {
        // takeAt() hands the item over, so it is deleted here, while its widget goes later, once
        // events still under way are done. The stretch is an item without a widget.
        while (QLayoutItem *item = m_sideLayout->takeAt(0)) {
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        // A widget can have just one layout, so the old one must be gone before the new one is
        // installed on m_side.
        delete m_sideLayout;
    }
    // The old buttons wait for their deletion, so the list must forget them before anything loops
    // over it.
    m_entries.clear();
    m_sideLayout = new QVBoxLayout(m_side);
    m_sideLayout->setContentsMargins(m_workspace ? 8 : 0, 8, m_workspace ? 8 : 0, 8);
    m_sideLayout->setSpacing(m_workspace ? 4 : 0);

    const QColor muted = QColor(0x80, 0x80, 0x80);
    // The header.
    if (m_compact) {
        auto *icon = new QLabel;
        icon->setObjectName(QStringLiteral("settingsHeader"));
        // The narrow panel has no room for the title, so General's icon stands in;
        // translateSidePanel() gives it an accessible name.
        icon->setPixmap(glyphIcon(tabInfo(SettingsTabKey::general).glyph, kAccent, 22).pixmap(22, 22));
        icon->setAlignment(Qt::AlignCenter);
        icon->setFixedHeight(42);
        m_sideLayout->addWidget(icon);
        m_header = icon;
    } else {
        auto *header = new QLabel;
        header->setObjectName(QStringLiteral("settingsHeader"));
        QFont font = header->font();
        font.setPixelSize(m_workspace ? 18 : 20);
        font.setBold(m_workspace);
        header->setFont(font);
        header->setFixedHeight(62);
        header->setContentsMargins(m_workspace ? 8 : 20, 0, 0, 0);
        m_sideLayout->addWidget(header);
        m_header = header;
    }
    // One entry per tab.
    for (SettingsTabKey key : m_keys) {
        const TabInfo &info = tabInfo(key);
        auto *entry = new QToolButton;
        entry->setObjectName(QStringLiteral("settingsEntry_") + settingsTabName(key));
        entry->setCheckable(true);
        entry->setAutoRaise(true);
        entry->setCursor(Qt::PointingHandCursor);
        QIcon icon;
        // A checked button draws the On pixmap, so the icon turns to the accent colour with
        // setChecked() and needs no further code.
        icon.addPixmap(glyphIcon(info.glyph, muted, 20).pixmap(20, 20), QIcon::Normal, QIcon::Off);
        icon.addPixmap(glyphIcon(info.glyph, kAccent, 20).pixmap(20, 20), QIcon::Normal, QIcon::On);
        entry->setIcon(icon);
        entry->setIconSize(QSize(m_workspace ? 18 : 20, m_workspace ? 18 : 20));
        if (m_compact) {
            entry->setToolButtonStyle(Qt::ToolButtonIconOnly);
            entry->setFixedSize(42, 42);
        } else {
            entry->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            entry->setFixedHeight(m_workspace ? 38 : kClassicEntryHeight);
        }
        // A click toggles a checkable button by itself. On the entry already chosen that would
        // clear the check mark, and select() does nothing for an unchanged key, so showSelected()
        // is called to set it again.
        connect(entry, &QToolButton::clicked, this, [this, key] {
            select(key);
            showSelected();
        });
        m_sideLayout->addWidget(entry, 0, m_compact ? Qt::AlignHCenter : Qt::Alignment());
        m_entries << entry;
    }
    m_sideLayout->addStretch(1);
    // The open-source notices.
    auto *notices = new QToolButton;
    notices->setObjectName(QStringLiteral("openSourceNotices"));
    notices->setIcon(glyphIcon(kDocumentGlyph, muted, 18));
    notices->setAutoRaise(true);
    notices->setCursor(Qt::PointingHandCursor);
    if (!m_compact) {
        notices->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The whole width of the panel, in a smaller size: the label fits uncut.
        notices->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        notices->setStyleSheet(QStringLiteral("QToolButton { font-size: %1px; padding: 4px 0; }").arg(m_workspace ? 11 : 12));
        notices->setIconSize(QSize(14, 14));
    }
    engine::Engine *window = &m_engine;
    // Does nothing if no FFI is registered. The returned task is dropped on purpose: a QCoro task
    // runs on without its handle.
    connect(notices, &QToolButton::clicked, this, [window] {
        if (auto ffi = window->registry().find<session::FFI>())
            showDesktopOpenSourceNotices(ffi->dialogManager());
    });
    m_sideLayout->addWidget(notices, 0, m_compact ? Qt::AlignHCenter : Qt::Alignment());
    m_notices = notices;
    // Texts, styles and check marks come last, as these three work on the header, the notices
    // button and the finished list of entries.
    translateSidePanel();
    styleEntries();
    showSelected();
}

void DesktopSettingPage::translateSidePanel()
{
    // In place: the entries keep the focus and the selection through a
    // language change.
    if (m_compact)
        m_header->setAccessibleName(shell::translate(m_engine, QStringLiteral("设置")));
    else
        m_header->setText(shell::translate(m_engine, QStringLiteral("Settings")));
    // Entries and keys are matched by index, as buildSidePanel() adds them in the same order. In
    // compact form the label appears only as tooltip and accessible name.
    for (int i = 0; i < m_entries.size() && i < m_keys.size(); ++i) {
        QAbstractButton *entry = m_entries.at(i);
        const QString label = shell::translate(m_engine, QString::fromLatin1(tabInfo(m_keys.at(i)).label));
        entry->setToolTip(label);
        entry->setAccessibleName(label);
        if (!m_compact)
            entry->setText(label);
    }
    const QString noticesText = shell::translate(m_engine, QStringLiteral("开源许可"));
    m_notices->setToolTip(noticesText);
    if (!m_compact)
        m_notices->setText(noticesText);
}

void DesktopSettingPage::styleEntries()
{
    // The selected entry in the workspace's primary colours of the window's
    // theme (light or dark); classic: a 4-pixel accent bar and accent text.
    const auto &workspace = shell::DesktopWorkspaceStyle::workspaceColors(m_side);
    // In the classic look, unselected entries carry a transparent bar of the same 4 pixels, so the
    // text does not shift sideways when an entry is checked.
    const QString sheet = m_workspace ? QStringLiteral("QToolButton { border: none; border-radius: 11px; padding: 0 10px; text-align: left; }"
                                                       "QToolButton:checked { background-color: %1; color: %2; }")
                                            .arg(workspace.primaryContainer.name(), workspace.onPrimaryContainer.name())
                                      : QStringLiteral("QToolButton { border: none; border-left: 4px solid transparent; padding-left: 16px;"
                                                       " font-size: 15px; }"
                                                       "QToolButton:checked { border-left: 4px solid #463BD6; color: #463BD6; }");
    // as_const keeps the loop from detaching the implicitly shared list. An equal sheet is skipped
    // to spare the button another polish.
    for (QAbstractButton *entry : std::as_const(m_entries)) {
        if (entry->styleSheet() != sheet)
            entry->setStyleSheet(sheet);
    }
}

// The test of m_header passes over a language change that arrives before the side panel has been
// built.
void DesktopSettingPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The window's theme changed (or the page went into a window of another).
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        styleEntries();
    // A window rebuilt in another language (RefreshWrapper::rebuild).
    else if (event->type() == QEvent::LanguageChange && m_header)
        translateSidePanel();
}

// The colours depend on the window the page sits in, which may have been settled only after the
// constructor styled the entries.
void DesktopSettingPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    styleEntries();
}

// The page is returned without a parent, so the caller has to place it or delete it.
QWidget *makeDesktopSettingPage(engine::Engine &engine, const shell::SettingsPageArgs &args)
{
    return new DesktopSettingPage(engine, args);
}

} // namespace quillon::settings
