// The tabs of the settings page. The main window's tab page opens the page
// at one of them; the settings folder builds the page.
#pragma once

namespace quillon::settings {

// general is the first tab and the default.
enum class SettingsTabKey { general };

} // namespace quillon::settings
