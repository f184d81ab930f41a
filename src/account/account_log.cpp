/*
 * Holds the one definition of lcAccount; logging rules select its messages by the quoted name.
 */
#include "account_log.h"

Q_LOGGING_CATEGORY(lcAccount, "tavelin.account")
