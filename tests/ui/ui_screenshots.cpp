// Renders a message box and a popup menu with an open submenu to PNG files
// (docs/screenshots by default): run under Xvfb or offscreen.
#include "engine/engine.h"
#include "ui/menu_entry.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/popup_menu.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;

namespace {

QWidget *makePage(const QString &title)
{
    auto *window = new QWidget;
    window->resize(900, 560);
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

bool save(QWidget *window, const QString &path)
{
    QTest::qWait(300);
    const bool ok = window->grab().save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);
    engine::Engine engine;
    bool ok = true;

    std::unique_ptr<QWidget> page(makePage(QStringLiteral("Recent sessions")));
    shell::setRootOverlay(engine, page.get());
    shell::OverlayDialogManager manager(engine);
    shell::MsgBoxOptions options;
    options.reconnect = [](shell::OverlayDialogManager &, const QString &, bool) {};
    options.reconnectTimeout = 30;
    shell::msgBox(QStringLiteral("123456789"), QStringLiteral("error"), QStringLiteral("Connection Error"),
                  QStringLiteral("Failed to connect via relay server: Connection refused. "
                                 "Read https://example.com/help/relay."),
                  QString(), manager, options);
    ok &= save(page.get(), folder + QStringLiteral("/message_box.png"));
    manager.dismissAll();

    std::unique_ptr<QWidget> menuPage(makePage(QStringLiteral("Address book")));
    auto button = [](const QString &text) {
        return std::make_shared<shell::MenuEntryButton>(shell::MenuEntryButton::text(text), [] {}, QMargins(12, 0, 12, 0), true);
    };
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
    // Once with room for the submenu on the right, once at the right edge.
    for (const auto &[x, name] : {std::pair{360.0, "popup_menu.png"}, std::pair{560.0, "popup_menu_flipped.png"}}) {
        auto task = shell::showMenu(menuPage.get(), shell::buildMenuItems(entries, menuPage.get(), {}),
                                    QRectF(x, 90, 0, 0), 8.0);
        QTest::qWait(50);
        auto *layer = menuPage->findChild<shell::PopupMenuLayer *>();
        if (auto *item = layer->findChild<shell::PopupSubMenuItem *>())
            item->openSubmenu();
        ok &= save(menuPage.get(), folder + QLatin1Char('/') + QLatin1String(name));
        layer->close();
        QTest::qWait(50);
    }
    return ok ? 0 : 1;
}
