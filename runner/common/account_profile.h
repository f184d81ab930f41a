// The saved account login that the runner keeps for the app: the rules of
// its record and the three operations of the account-storage channel, over a
// protected store that each platform provides.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavelin::runner {

inline constexpr std::size_t kMaxUserNameBytes = 1024;
inline constexpr std::size_t kMaxSessionBytes = 16384;
inline constexpr std::size_t kMaxStoredBytes = 32768;

inline constexpr char kInvalidProfileCode[] = "invalid_profile";
inline constexpr char kInvalidProfileMessage[] = "Invalid account profile";
inline constexpr char kAccountStorageCode[] = "account_storage";
inline constexpr char kProtectFailedMessage[] = "Could not protect the local account";
inline constexpr char kRemoveFailedMessage[] = "Could not remove the local session";

// Overwrites a buffer with zeros in a way the compiler keeps.
void wipe(void *data, std::size_t size);
void wipe(std::string &text);

// A plaintext that wipes itself when it goes.
class SecretText
{
public:
    SecretText() = default;
    explicit SecretText(std::string text) : m_text(text) { wipe(text); }
    // NB: a moved-from short string keeps its bytes; copy, then wipe the source.
    SecretText(SecretText &&other) : m_text(other.m_text) { wipe(other.m_text); }
    SecretText &operator=(SecretText &&other);
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    ~SecretText() { wipe(m_text); }

    const std::string &text() const { return m_text; }
    std::string &text() { return m_text; }

private:
    std::string m_text;
};

struct AccountProfile
{
    SecretText username;
    SecretText session;
};

// The user name, a line feed, the session text.
SecretText joinProfile(std::string_view username, std::string_view session);
// None when the first line feed is missing, first, or beyond byte 1024.
std::optional<AccountProfile> parseProfile(std::string_view plaintext);

// Keeps one plaintext protected for the current user.
class ProtectedStore
{
public:
    virtual ~ProtectedStore() = default;
    // Replaces the stored value; false leaves the old one as it was.
    virtual bool write(std::string_view plaintext) = 0;
    // None when nothing readable is stored.
    virtual std::optional<SecretText> read() = 0;
};

class AccountStorage
{
public:
    enum class Result { Ok, InvalidProfile, ProtectFailed, RemoveFailed };

    explicit AccountStorage(ProtectedStore &store) : m_store(store) {}

    std::optional<AccountProfile> load();
    // A user name or session given but not as a text is passed as none.
    Result save(const std::optional<std::string> &username, const std::optional<std::string> &session);
    Result clearSession();

private:
    bool store(std::string_view username, std::string_view session);

    ProtectedStore &m_store;
};

} // namespace tavelin::runner
