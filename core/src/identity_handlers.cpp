// This device's identity and passwords, stored peers and the directory
// caches of the stand-in core.
#include "change_id.h"
#include "config_store.h"
#include "core_log.h"
#include "core_registry.h"
#include "recent_peers.h"
#include "secret_box.h"
#include "sim_device.h"
#include "two_factor.h"

#include <ctime>

#include <unistd.h>

#include <sodium.h>

#include <random>
#include <set>

namespace quillon::core {

using nlohmann::json;

namespace {

// Draws each character independently with a uniform index from 0 to size - 1, so the alphabet must
// not be empty: size - 1 would wrap around. The one random device is shared by all callers, hence
// the lock held for the whole draw.
std::string randomText(const char *alphabet, std::size_t length)
{
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    const std::string letters = alphabet;
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        out += letters[pick(device)];
    return out;
}

std::string myId()
{
    // Runs before the id is read, so that a change it makes to the stored id is already seen by
    // this call.
    settleIdChange();
    std::string id = deviceState().get("", "id");
    if (id.empty()) {
        // Nine digits in two draws: the first comes from 1 to 9, so the id never starts with a
        // zero and keeps its length if it is ever treated as a number. It is stored at once, and
        // later calls return the same id.
        id = randomText("123456789", 1) + randomText("0123456789", 8);
        deviceState().set("", "id", id);
    }
    return id;
}

std::string myUuid()
{
    std::string uuid = deviceState().get("", "uuid");
    if (uuid.empty()) {
        // Laid out as a version 4 UUID, in groups of 8-4-4-4-12 digits. The third group starts
        // with the fixed version digit 4, and the fourth with one of 8, 9, a or b, which marks the
        // standard variant.
        uuid = randomText("0123456789abcdef", 8) + "-" + randomText("0123456789abcdef", 4) + "-4" + randomText("0123456789abcdef", 3)
            + "-" + randomText("89ab", 1) + randomText("0123456789abcdef", 3) + "-" + randomText("0123456789abcdef", 12);
        deviceState().set("", "uuid", uuid);
    }
    return uuid;
}

// Replaces the stored temporary password without returning it; callers read it back from the
// device state.
void newTemporaryPassword()
{
    int length = 6;
    try {
        // The option is free text. "8" gives 8 characters, "3" is raised to 6 and "20" is cut to
        // 10; text without a leading number, or a number too big for an int, makes stoi throw, and
        // the length stays 6.
        const std::string option = globalOptions().get("", "temporary-password-length");
        if (!option.empty())
            length = std::clamp(std::stoi(option), 6, 10);
    } catch (const std::exception &) {
    }
    // The alphabet leaves out l, o, 0 and 1, which are easily misread when a password is copied by
    // eye.
    deviceState().set("", "temporary-password", randomText("abcdefghijkmnpqrstuvwxyz23456789", static_cast<std::size_t>(length)));
}

// Turns stored text into an array that holds strings only, so callers may use get<std::string>()
// on its items without a type error. Parsing does not throw: empty or broken text, or JSON that is
// no array, gives an empty array. For example ["a",1,"b"] becomes ["a","b"].
json textList(const std::string &stored)
{
    auto list = json::parse(stored, nullptr, false);
    json out = json::array();
    if (list.is_array()) {
        for (const auto &item : list) {
            if (item.is_string())
                out.push_back(item);
        }
    }
    return out;
}

// The stored record of a peer in the form the peer lists read.
json peerRecord(const std::string &id)
{
    // An id without a readable record still gets a full entry: the user name, host name and
    // platform are then empty, while the alias and the other settings come from the peer options
    // and do not depend on the record.
    auto record = json::parse(deviceState().get("peers", id), nullptr, false);
    if (!record.is_object())
        record = json::object();
    const json info = record.value("info", json::object());
    return {
        {"id", id},
        {"hash", ""},
        {"password", ""}, // passwords never leave the core
        {"username", info.value("username", "")},
        {"hostname", info.value("hostname", "")},
        {"platform", info.value("platform", "")},
        {"alias", peerOptions().get(id, "alias")},
        {"tags", json::array()},
        {"forceAlwaysRelay", peerOptions().get(id, "force-always-relay") == "Y" ? "true" : "false"},
        {"rdpPort", peerOptions().get(id, "rdp_port")},
        {"rdpUsername", peerOptions().get(id, "rdp_username")},
        {"loginName", ""},
        {"device_group_name", ""},
        {"note", ""},
        {"same_server", nullptr},
    };
}

// The ids are ordered newest first, as recordRecentPeer and recordRecentPeers write them.
json recentIds()
{
    return textList(deviceState().get("", "recent"));
}

// A digest of the remembered password, bound to the peer: the address book
// may keep it, and it tells nothing of the password.
std::string passwordHash(const std::string &id)
{
    std::string password;
    try {
        password = peerOptions().get(id, "password");
    } catch (const UnreadableSecret &) {
        // A password that cannot be opened gives the same empty result as no password, so one bad
        // entry does not stop the whole address book list from loading.
        return {};
    }
    if (password.empty())
        return {};
    unsigned char digest[32];
    // Two passes: the prefix and id are hashed without a key into a key of fixed size, which then
    // keys the hash of the password. The id can thus have any length, and the same password on two
    // peers gives two different digests. Changing the prefix changes all results, so digests kept
    // earlier would no longer match.
    const std::string key = "tavelin-ab-hash:" + id;
    unsigned char keyDigest[crypto_generichash_KEYBYTES];
    crypto_generichash(keyDigest, sizeof keyDigest, reinterpret_cast<const unsigned char *>(key.data()), key.size(), nullptr, 0);
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(password.data()), password.size(), keyDigest,
                       sizeof keyDigest);
    // Two hex digits for each of the 32 bytes plus the closing zero that sodium_bin2hex writes: 65
    // characters.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Expects an array of strings, as textList returns it. The records travel as JSON text inside the
// event, so the receiver has to parse "peers" a second time.
void loadPeersEvent(const char *name, const json &ids)
{
    json peers = json::array();
    for (const auto &id : ids)
        peers.push_back(peerRecord(id.get<std::string>()));
    broadcastGlobalEvent({{"name", name}, {"peers", peers.dump()}});
}

// Every recent id in "ids"; a record in "peers" for those the core keeps one of.
void loadRecentPeersEvent()
{
    json peers = json::array();
    std::string ids;
    for (const auto &id : recentIds()) {
        const std::string text = id.get<std::string>();
        // Joined with commas and none at the front: a and b become "a,b". If only b has a stored
        // record, "ids" still names both, while "peers" holds just b.
        ids += (ids.empty() ? "" : ",") + text;
        if (!deviceState().get("peers", text).empty())
            peers.push_back(peerRecord(text));
    }
    broadcastGlobalEvent({{"name", "load_recent_peers"}, {"peers", peers.dump()}, {"ids", ids}});
}

// The app's fields count UTF-16 units; the limits here count the same.
constexpr std::size_t kMaxEncryptLen = 128;

// Looks at lead bytes only and does not check that the UTF-8 is valid. A letter, a two-byte
// accented letter and a four-byte emoji count 1 + 1 + 2 = 4 units, although they take 7 bytes.
std::size_t utf16Length(const std::string &utf8)
{
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes add nothing; a four-byte sequence is a surrogate pair.
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

// The first call on a new device creates and stores the id, so this can write to the device state.
std::string thisDeviceId()
{
    return myId();
}

std::string thisDeviceUuid()
{
    return myUuid();
}

std::string loginDeviceInfo()
{
    std::string name = startupDeviceName();
    if (name.empty()) {
        // The buffer starts zeroed and its last byte is kept out of the call, because gethostname
        // need not end a truncated name with a zero.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        name = host;
    }
    return json{{"os", "linux"}, {"type", "client"}, {"name", name}}.dump();
}

// Stores what is known of one peer and puts its id at the head of both lists. A peer without an id
// is ignored, since the id is the key of its record.
void recordRecentPeer(const RecentPeer &peer)
{
    if (peer.id.empty())
        return;
    const json id(peer.id);
    // Removes the id before inserting it at the front, so it moves instead of appearing twice:
    // with b, a stored and a recorded again, the list becomes a, b.
    auto moveFirst = [&](const char *key) {
        json ids = textList(deviceState().get("", key));
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        ids.insert(ids.begin(), id);
        deviceState().set("", key, ids.dump());
    };
    auto record = json::parse(deviceState().get("peers", peer.id), nullptr, false);
    if (!record.is_object())
        record = json::object();
    // This is a reference into the record, so the fields set below are part of the dump. Only
    // "info" is touched: other parts of a stored record, such as the "port_forwards" that
    // main_get_peer_sync reads, are kept.
    json &info = record["info"];
    if (!info.is_object())
        info = json::object();
    info["username"] = peer.username;
    info["hostname"] = peer.hostname;
    info["platform"] = peer.platform;
    deviceState().set("peers", peer.id, record.dump());
    moveFirst("recent");
    moveFirst("new-stored-peers");
    // The home tab's field offers it again in a new main window.
    deviceState().set("", "last-remote-id", peer.id);
}

// Does for a batch what recordRecentPeer does for one peer, but collects the changes and hands
// them to the store in a single setMany call instead of several writes per peer.
void recordRecentPeers(const std::vector<RecentPeer> &peers)
{
    if (peers.empty())
        return;
    std::vector<ConfigStore::Entry> entries;
    // Room for one record per peer plus the two id lists and the last remote id.
    entries.reserve(peers.size() + 3);
    json added = json::array();
    // Walks backwards because the last peer given counts as the newest. With a, b, c given and x,
    // b stored, the list becomes c, b, a, x, the same order that single calls for a, b and c would
    // leave.
    for (auto it = peers.rbegin(); it != peers.rend(); ++it) {
        if (it->id.empty())
            continue;
        json record = json::parse(deviceState().get("peers", it->id), nullptr, false);
        if (!record.is_object())
            record = json::object();
        json &info = record["info"];
        if (!info.is_object())
            info = json::object();
        info["username"] = it->username;
        info["hostname"] = it->hostname;
        info["platform"] = it->platform;
        entries.push_back({"peers", it->id, record.dump()});
        added.push_back(it->id);
    }
    for (const char *key : {"recent", "new-stored-peers"}) {
        json ids = added;
        for (const json &id : textList(deviceState().get("", key))) {
            // Ids of this batch already stand at the front, so their older places in the stored
            // list are skipped; the rest keep their order.
            if (std::find(added.begin(), added.end(), id) == added.end())
                ids.push_back(id);
        }
        entries.push_back({"", key, ids.dump()});
    }
    // If no peer in the batch had an id, there is no first element to read, and the last remote id
    // stays as it was.
    if (!added.empty())
        entries.push_back({"", "last-remote-id", added.front().get<std::string>()});
    deviceState().setMany(entries);
}

// Binds the names the app calls to the functions above and to the stores. The handlers keep no
// state of their own; what must last between two calls goes through a store.
void installIdentityHandlers()
{
    registerValueHandler("main_get_my_id", [](const Args &) { return json(myId()); });
    registerValueHandler("main_get_uuid", [](const Args &) { return json(myUuid()); });
    registerValueHandler("main_get_last_remote_id", [](const Args &) { return json(deviceState().get("", "last-remote-id")); });
    registerValueHandler("main_handle_relay_id", [](const Args &a) {
        std::string id = textArg(a, 0);
        // "id/r" asks for the relay: the caller sees a changed ID and forces it.
        if (id.size() > 2 && id.compare(id.size() - 2, 2, "/r") == 0)
            id.resize(id.size() - 2);
        return json(id);
    });
    registerValueHandler("main_get_login_device_info", [](const Args &) { return json(loginDeviceInfo()); });
    // Full web addresses and embedded images pass unchanged. A path such as /a.png is appended
    // directly to the configured API server, without adding or removing a slash. Anything else, or
    // a path with no server set, gives empty text.
    registerValueHandler("main_resolve_avatar_url", [](const Args &a) {
        const std::string avatar = textArg(a, 0);
        if (avatar.rfind("http://", 0) == 0 || avatar.rfind("https://", 0) == 0 || avatar.rfind("data:image/", 0) == 0)
            return json(avatar);
        const std::string api = globalOptions().get("", "api-server");
        return json(!avatar.empty() && avatar[0] == '/' && !api.empty() ? api + avatar : std::string());
    });
    registerValueHandler("main_get_temporary_password", [](const Args &) {
        std::string password;
        try {
            password = deviceState().get("", "temporary-password");
        } catch (const UnreadableSecret &) {
            // A temporary password that cannot be read is simply replaced.
        }
        // Covers both a password never made and one that could not be read. The new one is read
        // back from the store, as newTemporaryPassword returns nothing.
        if (password.empty()) {
            newTemporaryPassword();
            password = deviceState().get("", "temporary-password");
        }
        return json(password);
    });
    registerValueHandler("main_update_temporary_password", [](const Args &) {
        newTemporaryPassword();
        return json();
    });
    registerValueHandler("main_set_permanent_password_with_result", [](const Args &a) {
        const std::string password = textArg(a, 0);
        // The limit is checked in UTF-16 units, not bytes: 65 four-byte emoji make 130 units and
        // are refused, while 128 two-byte letters pass with 256 bytes.
        if (utf16Length(password) > kMaxEncryptLen)
            return json(false);
        if (sim::refusesPermanentPassword()) {
            logWarning("the permanent password was not stored: the device refuses it");
            return json(false);
        }
        return json(deviceState().set("", "permanent-password", password));
    });
    registerValueHandler("main_forget_password", [](const Args &a) {
        peerOptions().set(textArg(a, 0), "password", "");
        return json();
    });
    registerValueHandler("main_peer_has_password", [](const Args &a) { return json(peerOptions().has(textArg(a, 0), "password")); });
    registerValueHandler("main_get_unlock_pin", [](const Args &) { return json(deviceState().get("", "unlock-pin")); });
    registerValueHandler("main_set_unlock_pin", [](const Args &a) {
        const std::string pin = textArg(a, 0);
        // An empty PIN skips the length check and is stored as empty. Otherwise the length is
        // counted in bytes: "123" is refused and "1234" accepted. The answer is empty on success
        // and an error text otherwise.
        if (!pin.empty() && (pin.size() < 4 || pin.size() > 128))
            return json("pin_length_tip");
        if (!deviceState().set("", "unlock-pin", pin))
            return json("Failed to store the unlock PIN");
        return json("");
    });
    registerValueHandler("main_max_encrypt_len", [](const Args &) { return json(kMaxEncryptLen); });
    registerValueHandler("main_generate2fa", [](const Args &) {
        // The secret waits for its first good code before it protects sign-in.
        const std::string secret = newTotpSecret();
        // A second call overwrites the pending secret, so only codes for the newest one can be
        // confirmed. A secret already in use under "2fa" is not touched here.
        deviceState().set("", "pending-2fa-secret", secret);
        return json("otpauth://totp/Tavelin:" + myId() + "?secret=" + secret + "&issuer=Tavelin&algorithm=SHA1&digits=6&period=30");
    });
    registerValueHandler("main_verify2fa", [](const Args &a) {
        const std::string secret = deviceState().get("", "pending-2fa-secret");
        if (!verifyTotp(secret, textArg(a, 0), static_cast<int64_t>(std::time(nullptr))))
            return json(false);
        // The secret is put to use first and its pending copy cleared after, so there is no moment
        // between the two writes when neither store holds it. A wrong code returns earlier and
        // leaves the pending secret for another try.
        globalOptions().set("", "2fa", secret);
        deviceState().set("", "pending-2fa-secret", "");
        return json(true);
    });
    registerValueHandler("main_has_valid_2fa_sync", [](const Args &) { return json(globalOptions().has("", "2fa")); });
    registerValueHandler("main_verify_bot", [](const Args &a) {
        const std::string token = textArg(a, 0);
        // Only the presence of a colon is checked; the token is not tried out here. Empty text as
        // the answer means it was stored.
        if (token.find(':') == std::string::npos)
            return json("invalid_bot_token");
        globalOptions().set("", "bot", token);
        return json("");
    });
    registerValueHandler("main_has_valid_bot_sync", [](const Args &) { return json(globalOptions().has("", "bot")); });
    registerValueHandler("main_get_fav", [](const Args &) { return textList(deviceState().get("", "fav")); });
    registerValueHandler("main_store_fav", [](const Args &a) {
        json favs = json::array();
        std::set<std::string> seen;
        if (!a.empty() && a[0].is_array()) {
            for (const auto &id : a[0]) {
                // insert reports whether the id is new, so the first place of a repeated id
                // counts: a, b, a is stored as a, b. Items that are not text are dropped.
                if (id.is_string() && seen.insert(id.get<std::string>()).second)
                    favs.push_back(id);
            }
        }
        // An empty list is stored as empty text, which textList turns back into an empty array for
        // main_get_fav.
        deviceState().set("", "fav", favs.empty() ? std::string() : favs.dump());
        return json();
    });
    // The ids recorded since the last call, then forgotten.
    registerValueHandler("main_get_new_stored_peers", [](const Args &) {
        const json ids = textList(deviceState().get("", "new-stored-peers"));
        // With nothing new the answer is empty text, not "[]".
        if (ids.empty())
            return json("");
        deviceState().set("", "new-stored-peers", "");
        return json(ids.dump());
    });
    registerValueHandler("main_load_recent_peers_for_ab", [](const Args &a) {
        // The filter arrives as the text of a JSON array. An empty one selects all recent peers,
        // and so does text that is not an array, since textList makes both empty.
        const json filter = textList(textArg(a, 0));
        json peers = json::array();
        for (const auto &id : recentIds()) {
            if (filter.empty() || std::find(filter.begin(), filter.end(), id) != filter.end()) {
                json record = peerRecord(id.get<std::string>());
                // peerRecord leaves the hash empty; it is filled in only for this list, not for
                // the events that carry peer records.
                record["hash"] = passwordHash(id.get<std::string>());
                peers.push_back(std::move(record));
            }
        }
        return json(peers.empty() ? std::string() : peers.dump());
    });
    // Known here means listed among the recent ids; whether a record is stored for the peer does
    // not matter.
    registerValueHandler("main_peer_exists", [](const Args &a) {
        const json ids = recentIds();
        return json(std::find(ids.begin(), ids.end(), json(textArg(a, 0))) != ids.end());
    });
    // Takes the id out of the recent list and blanks its record. The favourites and the peer's
    // options, such as its alias, are left alone.
    registerValueHandler("main_remove_peer", [](const Args &a) {
        const std::string id = textArg(a, 0);
        json ids = recentIds();
        ids.erase(std::remove(ids.begin(), ids.end(), json(id)), ids.end());
        deviceState().set("", "recent", ids.empty() ? std::string() : ids.dump());
        deviceState().set("peers", id, "");
        return json();
    });
    registerValueHandler("main_set_peer_alias", [](const Args &a) {
        peerOptions().set(textArg(a, 0), "alias", textArg(a, 1));
        return json();
    });
    registerValueHandler("main_load_recent_peers", [](const Args &) {
        loadRecentPeersEvent();
        return json();
    });
    // Unlike the recent list, a favourite without a stored record still gets an entry, with its
    // name fields empty.
    registerValueHandler("main_load_fav_peers", [](const Args &) {
        loadPeersEvent("load_fav_peers", textList(deviceState().get("", "fav")));
        return json();
    });
    registerValueHandler("main_load_ab", [](const Args &) { return json(deviceState().get("", "ab_cache")); });
    // The cache is kept as the text given, neither parsed nor checked, and main_load_ab returns it
    // in the same form.
    registerValueHandler("main_save_ab", [](const Args &a) {
        deviceState().set("", "ab_cache", textArg(a, 0));
        return json();
    });
    registerValueHandler("main_clear_ab", [](const Args &) {
        deviceState().set("", "ab_cache", "");
        return json();
    });
    registerValueHandler("main_load_group", [](const Args &) { return json(deviceState().get("", "group_cache")); });
    registerValueHandler("main_save_group", [](const Args &a) {
        deviceState().set("", "group_cache", textArg(a, 0));
        return json();
    });
    registerValueHandler("main_clear_group", [](const Args &) {
        deviceState().set("", "group_cache", "");
        return json();
    });
}

} // namespace quillon::core
