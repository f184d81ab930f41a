/*
 * Reads and writes one saved login as a single text, the user name and session split by the first
 * line feed, through a protected store. Saving checks the limits, joins the two parts and writes
 * them; loading reads the text and splits it again. Plaintext travels in SecretText, whose buffers
 * are zeroed when replaced or destroyed.
 */
#include "account_profile.h"

namespace tavelin::runner {

void wipe(void *data, std::size_t size)
{
    // Volatile writes must be carried out, even when the buffer is not read again.
    volatile unsigned char *bytes = static_cast<volatile unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

void wipe(std::string &text)
{
    wipe(text.data(), text.size());
    text.clear();
}

SecretText &SecretText::operator=(SecretText &&other)
{
    if (this != &other) {
        // Wiped before the assignment, since a shorter text would leave the old tail in place and
        // a longer one could free the old buffer with its bytes intact.
        wipe(m_text);
        m_text = other.m_text;
        wipe(other.m_text);
    }
    return *this;
}

SecretText joinProfile(std::string_view username, std::string_view session)
{
    std::string joined;
    // Room for everything at once, so growing does not leave partial copies in freed memory.
    joined.reserve(username.size() + 1 + session.size());
    joined.append(username);
    joined.push_back('\n');
    joined.append(session);
    return SecretText(std::move(joined));
}

std::optional<AccountProfile> parseProfile(std::string_view plaintext)
{
    const std::size_t lineFeed = plaintext.find('\n');
    // A line feed at index 1024 still passes, as the name is then exactly 1024 bytes. Later line
    // feeds belong to the session, and "ann\n" gives the name ann with an empty session.
    if (lineFeed == std::string_view::npos || lineFeed == 0 || lineFeed > kMaxUserNameBytes)
        return std::nullopt;
    AccountProfile profile;
    profile.username = SecretText(std::string(plaintext.substr(0, lineFeed)));
    profile.session = SecretText(std::string(plaintext.substr(lineFeed + 1)));
    return profile;
}

std::optional<AccountProfile> AccountStorage::load()
{
    const std::optional<SecretText> plaintext = m_store.read();
    if (!plaintext)
        return std::nullopt;
    return parseProfile(plaintext->text());
}

bool AccountStorage::store(std::string_view username, std::string_view session)
{
    const SecretText joined = joinProfile(username, session);
    return m_store.write(joined.text());
}

AccountStorage::Result AccountStorage::save(const std::optional<std::string> &username,
                                            const std::optional<std::string> &session)
{
    // A line feed in the name would move the split: "a\nb" would load as name a with a session
    // starting with b. A missing session is valid and is stored as empty.
    if (!username || username->empty() || username->size() > kMaxUserNameBytes
        || username->find('\n') != std::string::npos || (session && session->size() > kMaxSessionBytes)) {
        return Result::InvalidProfile;
    }
    return store(*username, session ? std::string_view(*session) : std::string_view()) ? Result::Ok
                                                                                     : Result::ProtectFailed;
}

AccountStorage::Result AccountStorage::clearSession()
{
    const std::optional<AccountProfile> profile = load();
    // No readable profile, or one without a session, counts as already cleared and causes no
    // write. Otherwise the record is rewritten with the user name kept.
    if (!profile || profile->session.text().empty())
        return Result::Ok;
    return store(profile->username.text(), {}) ? Result::Ok : Result::RemoveFailed;
}

} // namespace tavelin::runner
