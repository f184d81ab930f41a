// The tabs of the settings page. The main window's tab page opens the page
// at one of them; the settings folder builds the page.
#pragma once

#include <QString>

namespace quillon::settings {

// In the order the page shows them; general is the first and the default.
enum class SettingsTabKey { general, safety, network, display, account, printer, about };

// "general", "safety", ...
QString settingsTabName(SettingsTabKey key);

} // namespace quillon::settings
