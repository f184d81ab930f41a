/*
 * Defines the terminal log category and writes info lines to it unquoted.
 */
#include "terminal/terminal_log.h"

Q_LOGGING_CATEGORY(lcTerminal, "tavelin.terminal")

namespace quillon::terminal {

void termWindowLog(const QString &text)
{
    qCInfo(lcTerminal).noquote() << text;
}

} // namespace quillon::terminal
