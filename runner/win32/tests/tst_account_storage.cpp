// The account-storage channel under wine: data protection and the registry.
#include "win_test.h"

#include "account_storage.h"

#include <algorithm>

using namespace tavelin::win32;
using tavelin::runner::AccountStorage;

namespace {

// Gives each test the real store over the current user's registry, with the account value removed
// first. Nothing is removed at the end, so a value written by one test stays until the next
// fixture is made or clear is called.
struct Fixture
{
    Fixture() { clear(); }
    static void clear() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kAccountKey, kAccountValue); }

    MethodReply call(const std::string &method, const ChannelValue &arguments = {})
    {
        return handleAccountStorageCall(storage, method, arguments);
    }

    // Declared before storage, which is built from it: members are initialised in this order.
    DpapiRegistryStore store;
    AccountStorage storage{store};
};

ChannelValue profile(ChannelValue username, ChannelValue session = {})
{
    ChannelMap map{{ChannelValue("username"), std::move(username)}};
    // A null session is left out of the map altogether, so the call carries a username alone.
    if (!session.isNull())
        map.emplace_back(ChannelValue("session"), std::move(session));
    return map;
}

bool isSuccess(const MethodReply &reply)
{
    return reply.kind == MethodReply::Kind::Success;
}

bool isError(const MethodReply &reply, const char *code, const char *message)
{
    return reply.kind == MethodReply::Kind::Error && reply.code == code && reply.message == message;
}

std::string text(const ChannelValue *value)
{
    const std::string *t = value ? value->as<std::string>() : nullptr;
    // A missing entry and one of another type both give this marker, so a comparison fails with a
    // readable text instead of following a null pointer.
    return t ? *t : std::string("<none>");
}

std::vector<BYTE> rawValue(DWORD &type)
{
    // Reads the registry directly, past the store, to see what is really there. The buffer exceeds
    // the largest value written here, 40000 bytes; a failed read, such as a missing value, gives
    // an empty vector.
    std::vector<BYTE> data(65536);
    DWORD size = DWORD(data.size());
    type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kAccountKey, kAccountValue, RRF_RT_ANY, &type, data.data(), &size) != ERROR_SUCCESS)
        return {};
    data.resize(size);
    return data;
}

} // namespace

WIN_TEST(readBeforeSaveIsNull)
{
    Fixture f;
    const MethodReply reply = f.call("read");
    CHECK(isSuccess(reply));
    CHECK(reply.value.isNull());
    // Clearing with no login saved succeeds and must not create a value, which the raw read below
    // confirms.
    CHECK(isSuccess(f.call("clearSession")));
    DWORD type = 0;
    CHECK(rawValue(type).empty()); // nothing written
}

WIN_TEST(saveReadClearRoundTrip)
{
    Fixture f;
    // The session holds line feeds of its own, so reading must split at the first one only and
    // give back the rest unchanged, the final one included.
    const std::string session = "{\"username\":\"li\",\n\"cookie\":\"c\"}\n";
    CHECK(isSuccess(f.call("save", profile("li.wei@example.com", session))));
    MethodReply reply = f.call("read");
    CHECK(isSuccess(reply));
    CHECK_EQ(text(reply.value.find("username")), std::string("li.wei@example.com"));
    CHECK_EQ(text(reply.value.find("session")), session);

    // Protected: a binary value that does not hold the name's bytes.
    DWORD type = 0;
    const std::vector<BYTE> raw = rawValue(type);
    CHECK_EQ(type, DWORD(REG_BINARY));
    CHECK(!raw.empty());
    const std::string name = "li.wei@example.com";
    CHECK(std::search(raw.begin(), raw.end(), name.begin(), name.end()) == raw.end());

    CHECK(isSuccess(f.call("clearSession")));
    reply = f.call("read");
    CHECK_EQ(text(reply.value.find("username")), name);
    // Clearing the session keeps the username: the entry is absent, not an empty text. A second
    // clear succeeds as well.
    CHECK(reply.value.find("session") == nullptr);
    CHECK(isSuccess(f.call("clearSession")));
}

WIN_TEST(saveLimits)
{
    Fixture f;
    struct Row
    {
        const char *what;
        ChannelValue arguments;
        bool ok;
    };
    // Both limits are tried at the last accepted size and one byte above it. A line feed is
    // refused in the name because it ends the name in the stored text, while a carriage return has
    // no such role.
    const Row rows[] = {
        {"name of 1024 bytes", profile(std::string(1024, 'a')), true},
        {"name of 1025 bytes", profile(std::string(1025, 'a')), false},
        {"session of 16384 bytes", profile("a", std::string(16384, 's')), true},
        {"session of 16385 bytes", profile("a", std::string(16385, 's')), false},
        {"carriage return in the name", profile("a\rb"), true},
        {"line feed in the name", profile("a\nb"), false},
        {"empty name", profile(""), false},
        {"name not a text", profile(int32_t(5)), false},
        {"no arguments", ChannelValue(), false},
        {"a list", ChannelList{ChannelValue("a")}, false},
    };
    for (const Row &row : rows) {
        const MethodReply reply = f.call("save", row.arguments);
        // A refused row must give exactly this code and message. The row's description is
        // reported, since the line number would be the same for all rows.
        if (row.ok ? !isSuccess(reply) : !isError(reply, "invalid_profile", "Invalid account profile"))
            tavelin::wintest::fail(__FILE__, __LINE__, row.what);
    }
}

WIN_TEST(sessionOfAnotherKindIsStoredEmpty)
{
    Fixture f;
    CHECK(isSuccess(f.call("save", profile("a", "old"))));
    // A session that is a number does not fail the save; the profile is stored without one, and
    // the earlier "old" must not remain.
    CHECK(isSuccess(f.call("save", profile("b", int32_t(7)))));
    const MethodReply reply = f.call("read");
    CHECK_EQ(text(reply.value.find("username")), std::string("b"));
    CHECK(reply.value.find("session") == nullptr);
}

WIN_TEST(unreadableValuesReadAsNoLogin)
{
    // In each case below the read still succeeds as a call but gives null, as if nobody had logged
    // in.
    Fixture f;
    // Another type.
    RegSetKeyValueW(HKEY_CURRENT_USER, kAccountKey, kAccountValue, REG_SZ, L"x", 4);
    CHECK(f.call("read").value.isNull());
    // Damaged data.
    const BYTE junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    RegSetKeyValueW(HKEY_CURRENT_USER, kAccountKey, kAccountValue, REG_BINARY, junk, sizeof(junk));
    CHECK(f.call("read").value.isNull());
    CHECK(isSuccess(f.call("clearSession")));
    DWORD type = 0;
    // Clearing rewrites nothing it cannot read, so the 8 bytes are still there.
    CHECK(rawValue(type).size() == sizeof(junk)); // left as it was
    // Too big to be ours.
    const std::vector<BYTE> big(40000, 1);
    RegSetKeyValueW(HKEY_CURRENT_USER, kAccountKey, kAccountValue, REG_BINARY, big.data(), DWORD(big.size()));
    CHECK(f.call("read").value.isNull());
    // Protected, but without a line feed, or with it first or too late.
    for (const std::string &plaintext : {std::string("name only"), std::string("\nsession"), std::string(1025, 'n') + "\ns"}) {
        CHECK(f.store.write(plaintext));
        CHECK(f.call("read").value.isNull());
    }
    // The counterpart to the last text above: with 1024 bytes before the line feed the name is
    // within the limit, with 1025 it is not.
    CHECK(f.store.write(std::string(1024, 'n') + "\ns"));
    CHECK(!f.call("read").value.isNull());
}

WIN_TEST(otherMethodsAreNotImplemented)
{
    Fixture f;
    CHECK(f.call("delete").kind == MethodReply::Kind::NotImplemented);
    // Method names are matched with their case, so "Read" is not "read".
    CHECK(f.call("Read").kind == MethodReply::Kind::NotImplemented);
    // The fixture has no destructor that does this, so the value is removed explicitly.
    Fixture::clear();
}

WIN_TEST_MAIN()
