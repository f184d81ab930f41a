// Renders the shared surfaces (a message box, a dialog, a popup menu with
// an open submenu, a toast) and the file-transfer questions (overwrite,
// delete) to PNG files in the light and the dark theme,
// each drawn through the theme as a window of the app has it
// (docs/screenshots by default): run under Xvfb or offscreen.
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "files/file_dialogs.h"
#include "ui/desktop_tab.h"
#include "ui/menu_entry.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/popup_menu.h"
#include "ui/translate.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;

namespace {

// Builds the themed window that the functions below draw on: each makes one, puts its surface over
// it, saves the picture and tears it down again, so no shot inherits widgets from the one before.
// The window has no parent, so the caller owns it, here through a unique_ptr. The heading and the
// peer lines become its children through the layout and go with it.
QWidget *makePage(const QString &title, shell::ThemeMode theme)
{
    auto *window = new QWidget;
    window->resize(900, 560);
    shell::MyTheme::apply(window, theme);
    auto *layout = new QVBoxLayout(window);
    auto *heading = new QLabel(title);
    QFont font = heading->font();
    font.setPixelSize(22);
    heading->setFont(font);
    layout->addWidget(heading);
    for (const char *line : {"Peer 123 456 789 - Linux - online", "Peer 987 654 321 - Windows - offline",
                             "Peer 555 000 111 - Mac OS - online"})
        layout->addWidget(new QLabel(QString::fromLatin1(line)));
    layout->addStretch(1);
    window->show();
    return window;
}

// Runs the event loop for 300 ms first, so that layout, painting and opening animations are done
// before the grab. The grab draws the widget with its children and not the screen, which is why a
// surface must sit inside the page to be in the picture. The format follows from the .png suffix,
// and false means the file could not be written.
bool save(QWidget *window, const QString &path)
{
    QTest::qWait(300);
    const bool ok = window->grab().save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    return ok;
}

// The page is declared before the manager, so the manager is destroyed first and its dialogs never
// outlast the window they lie on. The engine is shared by the shots, so the root overlay has to be
// set again for each new page.
bool messageBox(engine::Engine &engine, shell::ThemeMode theme, const QString &file)
{
    std::unique_ptr<QWidget> page(makePage(QStringLiteral("Recent sessions"), theme));
    shell::setRootOverlay(engine, page.get());
    shell::OverlayDialogManager manager(engine);
    shell::MsgBoxOptions options;
    // Does nothing, so a reconnect asked for by the box or its count-down starts no connection
    // during the shot.
    options.reconnect = [](shell::OverlayDialogManager &, const QString &, bool) {};
    options.reconnectTimeout = 30;
    shell::msgBox(QStringLiteral("123456789"), QStringLiteral("error"), QStringLiteral("Connection Error"),
                  QStringLiteral("Failed to connect via relay server: Connection refused. "
                                 "Read https://example.com/help/relay."),
                  QString(), manager, options);
    const bool ok = save(page.get(), file);
    manager.dismissAll();
    return ok;
}

bool dialog(engine::Engine &engine, shell::ThemeMode theme, const QString &file)
{
    std::unique_ptr<QWidget> page(makePage(QStringLiteral("Remote Desktop"), theme));
    shell::setRootOverlay(engine, page.get());
    shell::OverlayDialogManager manager(engine);
    // The answer is not waited for: nobody presses a button here, so waiting would stop the
    // program before the picture is taken. The result is kept in a local until the function ends.
    auto asked = shell::closeConfirmDialog(manager, {}, {});
    const bool ok = save(page.get(), file);
    manager.dismissAll();
    // Gives whatever the dismissal has queued a turn of the event loop while the page and the
    // manager still exist; both are destroyed on return.
    QTest::qWait(50);
    return ok;
}

bool fileOverwrite(engine::Engine &engine, shell::ThemeMode theme, const QString &file)
{
    std::unique_ptr<QWidget> page(makePage(QStringLiteral("File Transfer"), theme));
    shell::setRootOverlay(engine, page.get());
    shell::OverlayDialogManager manager(engine);
    auto asked = files::showOverwriteDialog(manager, shell::translate(engine, QStringLiteral("Overwrite")),
                                            QStringLiteral("C:\\Users\\demo\\Documents\\report.pdf"), true, true, {});
    const bool ok = save(page.get(), file);
    manager.dismissAll();
    QTest::qWait(50);
    return ok;
}

bool fileDelete(engine::Engine &engine, shell::ThemeMode theme, const QString &file)
{
    std::unique_ptr<QWidget> page(makePage(QStringLiteral("File Transfer"), theme));
    shell::setRootOverlay(engine, page.get());
    shell::OverlayDialogManager manager(engine);
    // The text and the path are one string with an empty line between them, so the picture shows
    // how the dialog lays out a message of several paragraphs.
    const QString content = shell::translate(engine, QStringLiteral("Are you sure you want to delete the file of this directory?"))
        + QStringLiteral("\n\n/home/u/Old/notes.txt");
    auto asked = files::showRemoveDialog(manager, shell::translate(engine, QStringLiteral("Not an empty directory")) + QStringLiteral(" (1/3)"),
                                         content, true, {});
    const bool ok = save(page.get(), file);
    manager.dismissAll();
    QTest::qWait(50);
    return ok;
}

// Needs no dialog manager: the toast is given the engine alone, so the page must be set as the
// root overlay before it is shown.
bool toast(engine::Engine &engine, shell::ThemeMode theme, const QString &file)
{
    std::unique_ptr<QWidget> page(makePage(QStringLiteral("Your Desktop"), theme));
    shell::setRootOverlay(engine, page.get());
    shell::showToast(engine, QStringLiteral("123456789\nCopied"));
    return save(page.get(), file);
}

// x is where the menu is anchored on the 900 wide page: 360 leaves 540 pixels to its right, 560
// leaves 340, and the submenu then has to open on the other side.
bool popupMenu(shell::ThemeMode theme, double x, const QString &file)
{
    std::unique_ptr<QWidget> menuPage(makePage(QStringLiteral("Address book"), theme));
    auto button = [](const QString &text) {
        return std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(text), [] {}, QMargins(12, 0, 12, 0), true);
    };
    // The switch is shown as on, and its setter is a coroutine that ends at once, so nothing is
    // stored.
    auto relay = std::make_shared<shell::MenuEntrySwitchSync>(QStringLiteral("Always connect via relay"), true,
                                                              [](bool) -> QCoro::Task<void> { co_return; });
    relay->padding = QMargins(12, 0, 12, 0);
    auto disabled = button(QStringLiteral("Wake on LAN"));
    disabled->enabled = std::make_shared<engine::Observable<bool>>(false);
    const shell::MenuEntries entries{
        button(QStringLiteral("Connect")),
        button(QStringLiteral("Transfer file")),
        std::make_shared<shell::MenuEntrySubMenu>(
            QStringLiteral("Connect via"),
            shell::MenuEntries{relay, button(QStringLiteral("View camera")), button(QStringLiteral("Terminal"))},
            QMargins(12, 0, 12, 0)),
        std::make_shared<shell::MenuEntryDivider>(),
        disabled,
        button(QStringLiteral("Remove")),
    };
    // The anchor is an empty rectangle, that is a point at (x, 90). The task ends with the menu,
    // so it is held and not waited for; the short wait after it lets the menu layer appear before
    // it is searched for.
    auto task = shell::showMenu(menuPage.get(), shell::buildMenuItems(entries, menuPage.get(), {}), QRectF(x, 90, 0, 0), 8.0);
    QTest::qWait(50);
    auto *layer = menuPage->findChild<shell::PopupMenuLayer *>();
    if (auto *item = layer->findChild<shell::PopupSubMenuItem *>())
        item->openSubmenu();
    const bool ok = save(menuPage.get(), file);
    layer->close();
    QTest::qWait(50);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    shell::MyTheme::installAppStyle();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);
    engine::Engine engine;
    // The core's texts ("identical_file_tip"): its library lies beside this program.
    try {
        // Blocks until the core is initialised, and the translator is installed only after that.
        // If either step throws, the pictures are still made, with the keys standing for
        // themselves.
        QCoro::waitFor(PlatformFFI::instance(engine).init(QStringLiteral("main")));
        shell::useCoreTranslations(engine);
    } catch (const std::exception &error) {
        qWarning("the core's texts are missing: %s", error.what());
    }
    bool ok = true;
    // Six surfaces in two themes give twelve pictures, named like message_box-light.png. The &=
    // calls the function on its right even when ok is already false, so one failed picture does
    // not stop the others.
    for (const auto &[theme, name] : {std::pair{shell::ThemeMode::light, "light"}, std::pair{shell::ThemeMode::dark, "dark"}}) {
        const QString suffix = QLatin1Char('-') + QLatin1String(name) + QStringLiteral(".png");
        ok &= messageBox(engine, theme, folder + QStringLiteral("/message_box") + suffix);
        ok &= dialog(engine, theme, folder + QStringLiteral("/dialog") + suffix);
        ok &= popupMenu(theme, 360, folder + QStringLiteral("/popup_menu") + suffix);
        ok &= toast(engine, theme, folder + QStringLiteral("/toast") + suffix);
        ok &= fileOverwrite(engine, theme, folder + QStringLiteral("/file-overwrite-dialog") + suffix);
        ok &= fileDelete(engine, theme, folder + QStringLiteral("/file-delete-dialog") + suffix);
    }
    // At the right edge the submenu opens on the left.
    ok &= popupMenu(shell::ThemeMode::light, 560, folder + QStringLiteral("/popup_menu_flipped.png"));
    return ok ? 0 : 1;
}
