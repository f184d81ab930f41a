/*
 * Builds a scrolling page with a logo, the product's name and a version pill in a fixed-width
 * card, and a separate dialog with the open-source notices. The constructor lays the page out with
 * a dash for the version and starts a coroutine that asks the version source; the answer is kept
 * in m_version and written into the pill. The pill's colours are worked out again when the page is
 * shown and when its palette or style changes. The dialog shares no state with the page and works
 * from the overlay dialog manager alone.
 */
#include "settings/desktop_about_page.h"

#include "dialogs/dialog_helpers.h"
#include "engine/engine.h"
#include "settings/settings_log.h"
#include "ui/brand_images.h"
#include "ui/custom_alert_dialog.h"
#include "ui/desktop_workspace.h"
#include "ui/msg_box.h"
#include "ui/translate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quillon::settings {

namespace {

// The keys include Chinese literals, so they are read as UTF-8; reading them as Latin-1 would
// garble them and no translation could match.
QString fixedText(engine::Engine &engine, const char *text)
{
    return shell::translate(engine, QString::fromUtf8(text));
}

} // namespace

QCoro::Task<QString> packageVersion()
{
    co_return QStringLiteral(TAVELIN_VERSION);
}

DesktopAboutPage::DesktopAboutPage(engine::Engine &engine, VersionSource version, QWidget *parent) : QWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("aboutPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    // The page's own background shows through, in either theme.
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("aboutList"));
    list->setAutoFillBackground(false);
    // The second selector names the list by its object name, so the card and the labels inside it
    // keep their own backgrounds.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QWidget#aboutList { background: transparent; }"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(24, 24, 24, 24);
    scroll->setWidget(list);

    auto *inside = new QWidget;
    auto *rows = new QVBoxLayout(inside);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto *brand = new QHBoxLayout;
    brand->setSpacing(13);
    brand->addWidget(shell::loadIcon(50));
    auto *name = new QLabel(QStringLiteral("Tavelin"));
    name->setObjectName(QStringLiteral("productName"));
    QFont font = name->font();
    font.setPixelSize(26);
    font.setBold(true);
    name->setFont(font);
    brand->addWidget(name);
    brand->addStretch(1);
    rows->addLayout(brand);
    rows->addSpacing(17);
    m_pill = new QLabel;
    m_pill->setObjectName(QStringLiteral("versionPill"));
    m_pill->setAlignment(Qt::AlignCenter);
    m_pill->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pill->setTextFormat(Qt::PlainText);
    // Fully rounded ends: the radius is half the height (a larger one is not drawn).
    m_pill->setFixedHeight(kPillHeight);
    stylePill();
    rows->addWidget(m_pill, 0, Qt::AlignLeft);
    auto *card = new shell::DesktopWorkspacePanel(inside, QMargins(24, 24, 24, 24));
    card->setObjectName(QStringLiteral("aboutCard"));
    card->setFixedWidth(kCardWidth);
    // The card keeps its fixed width in the middle, and the stretch below holds it at the top of a
    // tall window.
    column->addWidget(card, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // m_version is still unset here, so this writes the dash. An empty VersionSource tests false,
    // and packageVersion then takes its place.
    showVersion();
    readVersion(version ? std::move(version) : VersionSource(packageVersion));
}

void DesktopAboutPage::stylePill()
{
    // The colours of the window's theme, known once the page is in it.
    const auto &colors = shell::DesktopWorkspaceStyle::workspaceColors(this);
    // The first arg() call fills both colours in one pass, the second the radius: a height of 32
    // gives 16px.
    const QString sheet = QStringLiteral("QLabel#versionPill { background-color: %1; color: %2; border-radius: %3px; padding: 0 16px;"
                                         " font-weight: 600; }")
                              .arg(colors.primaryContainer.name(), colors.onPrimaryContainer.name())
                              .arg(kPillHeight / 2);
    // Setting a sheet makes Qt polish the label again, so an unchanged one is skipped; this runs
    // on each show and theme change.
    if (m_pill->styleSheet() != sheet)
        m_pill->setStyleSheet(sheet);
}

void DesktopAboutPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    stylePill();
}

// A theme can change while the page is already visible, when no new show event would come to
// restyle the pill.
void DesktopAboutPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        stylePill();
}

QString DesktopAboutPage::versionText() const
{
    return m_pill->text();
}

// Takes the source by value, so that the function object and its captures live in the coroutine's
// frame until the answer is there. A source that throws a std::exception is logged, and the pill
// keeps its dash.
QCoro::Task<void> DesktopAboutPage::readVersion(VersionSource source)
{
    QPointer<DesktopAboutPage> self(this);
    QString version;
    try {
        version = co_await source();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "The program's version is unknown:" << error.what();
        co_return;
    }
    // The page may have been deleted while the coroutine was suspended; members may be touched
    // only after this check.
    if (!self)
        co_return;
    // An answer of nothing but white space becomes empty here, which showVersion() treats like a
    // missing version.
    m_version = version.trimmed();
    showVersion();
}

void DesktopAboutPage::showVersion()
{
    const QString version = m_version.value_or(QString());
    m_pill->setText(fixedText(m_engine, "版本") + QLatin1Char(' ') + (version.isEmpty() ? QStringLiteral("—") : version));
}

// dialogManager is held by reference across the co_await, so it has to outlive the dialog. The
// build function stays in this coroutine's frame for the same time.
QCoro::Task<void> showDesktopOpenSourceNotices(shell::OverlayDialogManager &dialogManager)
{
    engine::Engine *engine = &dialogManager.engine();
    auto build = [engine](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        // Copied out of controls, which is just a reference for the length of this call, while the
        // buttons use close later.
        auto close = controls.close;
        const QStringList lines{
            fixedText(*engine, "本软件包含开源组件。"),
            QStringLiteral("Copyright their holders: Qt (LGPL-3.0), QCoro (MIT), libvterm (MIT), libqrencode (LGPL-2.1), "
                           "libzxcvbn (MIT), libsodium (ISC), nlohmann-json (MIT), libcurl (curl licence)."),
            QString(),
            fixedText(*engine, "完整许可文本见下方链接。"),
        };
        auto *text = dialogs::plainText(lines.join(QLatin1Char('\n')), 0, true);
        text->setObjectName(QStringLiteral("noticesText"));
        text->setFixedWidth(400);
        auto *view = new QPushButton(fixedText(*engine, "查看完整许可"));
        view->setObjectName(QStringLiteral("viewLicence"));
        view->setFlat(true);
        view->setCursor(Qt::PointingHandCursor);
        // Opens the link and leaves the dialog open. With the button as context, the connection
        // ends when the button is deleted.
        QObject::connect(view, &QPushButton::clicked, view, [engine] { shell::openWebLink(*engine, QString::fromLatin1(kLicenceUrl)); });
        auto *done = new QPushButton(fixedText(*engine, "完成"));
        done->setObjectName(QStringLiteral("noticesDone"));
        done->setProperty("filled", true);
        done->setCursor(Qt::PointingHandCursor);
        QObject::connect(done, &QPushButton::clicked, done, [close] { close(std::nullopt); });
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogs::dialogTitle(fixedText(*engine, "开源许可"));
        setup.content = text;
        setup.actions = {view, done};
        setup.maxContentWidth = 400;
        // Submitting, cancelling and the done button all close with no result, as there is nothing
        // to decide here.
        setup.onSubmit = [close] { close(std::nullopt); };
        setup.onCancel = [close] { close(std::nullopt); };
        return new shell::CustomAlertDialog(std::move(setup));
    };
    co_await dialogManager.show(build);
}

} // namespace quillon::settings
