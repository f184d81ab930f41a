// The tabs of the settings page; the page itself lives in this folder.
#pragma once

namespace quillon::settings {

// general is the first tab and the default.
enum class SettingsTabKey { general };

} // namespace quillon::settings
