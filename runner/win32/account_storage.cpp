/*
 * Keeps the saved login as an encrypted registry value and answers the method calls that read,
 * save or clear it. The handler works on an AccountStorage built over a ProtectedStore, the
 * interface that DpapiRegistryStore fills in here. Text to be stored goes through CryptProtectData
 * and then into the registry, and reading runs the same path backwards. Failures travel up as
 * false, nullopt or an error reply.
 */
#include "account_storage.h"

#include <dpapi.h>

#include <vector>

namespace tavelin::win32 {

using runner::AccountStorage;

DpapiRegistryStore::DpapiRegistryStore(std::wstring key, std::wstring value)
    : m_key(std::move(key))
    , m_value(std::move(value))
{
}

bool DpapiRegistryStore::write(std::string_view plaintext)
{
    DATA_BLOB in = {DWORD(plaintext.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plaintext.data()))};
    DATA_BLOB out = {};
    // No description, entropy or machine flag is passed, so the blob is bound to the current
    // user's logon. With UI forbidden the call fails instead of showing a prompt.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), m_value.c_str(), REG_BINARY, out.pbData, out.cbData);
    // The blob was allocated by CryptProtectData, so it is freed whether or not the registry write
    // succeeded.
    LocalFree(out.pbData);
    return status == ERROR_SUCCESS;
}

std::optional<runner::SecretText> DpapiRegistryStore::read()
{
    std::vector<BYTE> data(runner::kMaxStoredBytes, 0);
    DWORD size = DWORD(data.size());
    // size goes in as the buffer's capacity and comes back as the stored length. A missing value,
    // another registry type or data longer than kMaxStoredBytes all end as nullopt.
    if (RegGetValueW(HKEY_CURRENT_USER, m_key.c_str(), m_value.c_str(), RRF_RT_REG_BINARY, nullptr, data.data(), &size)
            != ERROR_SUCCESS
        || size == 0) {
        return std::nullopt;
    }
    DATA_BLOB in = {size, data.data()};
    DATA_BLOB out = {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    runner::SecretText plaintext(std::string(reinterpret_cast<const char *>(out.pbData), out.cbData));
    // LocalFree doesn't clear memory, so the decrypted bytes are zeroed first.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plaintext;
}

MethodReply handleAccountStorageCall(AccountStorage &storage, const std::string &method, const ChannelValue &arguments)
{
    if (method == "read") {
        const auto profile = storage.load();
        // Having no saved profile is a normal state: the reply is a success with a null value.
        if (!profile)
            return MethodReply::success();
        ChannelMap map{{ChannelValue("username"), ChannelValue(profile->username.text())}};
        // An empty session is left out of the map, so the app sees a missing key and not an empty
        // string.
        if (!profile->session.text().empty())
            map.emplace_back(ChannelValue("session"), ChannelValue(profile->session.text()));
        return MethodReply::success(std::move(map));
    }
    if (method == "save") {
        if (!arguments.as<ChannelMap>())
            return MethodReply::error(runner::kInvalidProfileCode, runner::kInvalidProfileMessage);
        // A missing key and a value that isn't text both become nullopt, which leaves the
        // judgement to save().
        const auto text = [&arguments](const char *key) -> std::optional<std::string> {
            const ChannelValue *value = arguments.find(key);
            const std::string *t = value ? value->as<std::string>() : nullptr;
            return t ? std::optional<std::string>(*t) : std::nullopt;
        };
        std::optional<std::string> username = text("username");
        std::optional<std::string> session = text("session");
        const AccountStorage::Result result = storage.save(username, session);
        if (username)
            runner::wipe(*username);
        if (session)
            runner::wipe(*session);
        switch (result) {
        case AccountStorage::Result::Ok:
            return MethodReply::success();
        case AccountStorage::Result::InvalidProfile:
            return MethodReply::error(runner::kInvalidProfileCode, runner::kInvalidProfileMessage);
        default:
            return MethodReply::error(runner::kAccountStorageCode, runner::kProtectFailedMessage);
        }
    }
    if (method == "clearSession") {
        if (storage.clearSession() == AccountStorage::Result::Ok)
            return MethodReply::success();
        return MethodReply::error(runner::kAccountStorageCode, runner::kRemoveFailedMessage);
    }
    return MethodReply::notImplemented();
}

} // namespace tavelin::win32
