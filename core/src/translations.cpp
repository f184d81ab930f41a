// The core's language table. A key without a text in the asked language is
// shown as the key itself, which is the English text.
#include "core_registry.h"

#include <algorithm>
#include <map>

namespace quillon::core {

namespace {

using Table = std::map<std::string, std::string>;

const std::map<std::string, Table> &languages()
{
    // "en" holds the texts of keys that are not English themselves.
    static const std::map<std::string, Table> tables = {
        {"en", {
            {"desk_tip", "Your desktop can be accessed with this ID and password."},
            {"invalid_http", "must start with http:// or https://"},
            {"JumpLink", "View"},
            {"powered_by_me", "Powered by Tavelin"},
            {"preset_password_warning", "This customised edition comes with a preset password. Anyone who knows this "
                                        "password could take full control of your device. If you did not expect this, "
                                        "uninstall the software immediately."},
            // The main window's navigation keeps these keys.
            {"我的电脑", "My Computers"},
            {"远程协助", "Remote Assistance"},
            {"设置", "Settings"},
        }},
        {"de", {
            {"Cancel", "Abbrechen"},
            {"Close", "Schließen"},
            {"Connect", "Verbinden"},
            {"ID", "ID"},
            {"OK", "OK"},
            {"Password", "Passwort"},
            {"Remote ID", "Entfernte ID"},
            {"Settings", "Einstellungen"},
        }},
        {"fr", {
            {"Cancel", "Annuler"},
            {"Close", "Fermer"},
            {"Connect", "Se connecter"},
            {"OK", "OK"},
            {"Password", "Mot de passe"},
            {"Remote ID", "ID distant"},
            {"Settings", "Paramètres"},
        }},
        {"zh-cn", {
            {"Cancel", "取消"},
            {"Close", "关闭"},
            {"Connect", "连接"},
            {"OK", "确认"},
            {"Password", "密码"},
            {"Remote ID", "远程 ID"},
            {"Settings", "设置"},
        }},
    };
    return tables;
}

std::string normalized(std::string locale)
{
    std::replace(locale.begin(), locale.end(), '_', '-');
    std::transform(locale.begin(), locale.end(), locale.begin(), [](unsigned char c) { return std::tolower(c); });
    return locale;
}

} // namespace

std::string translateText(const std::string &name, const std::string &locale)
{
    const auto &tables = languages();
    std::string key = normalized(locale);
    auto table = tables.find(key);
    if (table == tables.end()) {
        // "de-AT" reads the "de" table.
        key = key.substr(0, key.find('-'));
        table = tables.find(key);
    }
    for (const auto &candidate : {table, tables.find("en")}) {
        if (candidate == tables.end())
            continue;
        auto text = candidate->second.find(name);
        if (text != candidate->second.end())
            return text->second;
    }
    return name;
}

} // namespace quillon::core
