/*
 * Defines lcSettings, whose messages can be filtered under the name tavelin.settings.
 */
#include "settings/settings_log.h"

Q_LOGGING_CATEGORY(lcSettings, "tavelin.settings")
