// The account-storage channel on Windows: the saved login, protected with
// the data-protection interface for the current user, in one registry value.
#pragma once

#include "account_profile.h"
#include "channel_value.h"

#include <windows.h>

namespace tavelin::win32 {

inline constexpr wchar_t kAccountKey[] = L"Software\\Corvane\\Tavelin";
inline constexpr wchar_t kAccountValue[] = L"AccountProfileV1";

// A REG_BINARY value under HKEY_CURRENT_USER holding the protected blob.
class DpapiRegistryStore : public runner::ProtectedStore
{
public:
    explicit DpapiRegistryStore(std::wstring key = kAccountKey, std::wstring value = kAccountValue);
    bool write(std::string_view plaintext) override;
    std::optional<runner::SecretText> read() override;

private:
    std::wstring m_key;
    std::wstring m_value;
};

MethodReply handleAccountStorageCall(runner::AccountStorage &storage, const std::string &method,
                                     const ChannelValue &arguments);

} // namespace tavelin::win32
