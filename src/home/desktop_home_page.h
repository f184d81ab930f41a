// The main window's home tab.
#pragma once

#include <QWidget>

namespace quillon {
namespace engine {
class Engine;
}
namespace shell {
struct HomePageArgs;
}
} // namespace quillon

namespace quillon::home {

// The tab page's home tab (AppParts::homePage).
QWidget *makeDesktopHomePage(engine::Engine &engine, const shell::HomePageArgs &args);

// The peer directory's tabs: the address books and the accessible devices.
QWidget *peerDirectoryTabs(engine::Engine &engine);

} // namespace quillon::home
