// The IP and ID whitelists of incoming connections: one entry per line in
// the dialog, stored joined by "," in their global options.
#pragma once

#include "ui/overlay_dialog_manager.h"

#include <QCoroTask>

#include <functional>
#include <variant>

namespace quillon::dialogs {

enum class WhitelistKind { ip, id };

// An address "a.b.c.d" with an optional prefix length "/1" to "/32", or an
// IPv6 address of hexadecimal groups with an optional "/1" to "/128".
bool isValidIpWhitelistEntry(const QString &entry);
// No control character: nothing up to U+001F, nor U+007F to U+009F.
bool isValidIdWhitelistEntry(const QString &entry);

// What a typed whitelist becomes: the value to store ("" for the empty
// list), or the first entry that fails its check.
struct WhitelistValue
{
    QString value;
};
struct BadWhitelistEntry
{
    QString entry;
};
std::variant<WhitelistValue, BadWhitelistEntry> parseWhitelist(WhitelistKind kind, const QString &text);

// Read the option, then open its dialog; callback runs after a save.
QCoro::Task<void> changeWhiteList(shell::OverlayDialogManager &dialogManager, std::function<void()> callback = {});
QCoro::Task<void> changeIdWhiteList(shell::OverlayDialogManager &dialogManager, std::function<void()> callback = {});

} // namespace quillon::dialogs
