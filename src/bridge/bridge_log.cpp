/*
 * Defines the bridge's logging category, whose messages can be filtered as tavelin.bridge.
 */
#include "bridge_log.h"

Q_LOGGING_CATEGORY(lcBridge, "tavelin.bridge")
