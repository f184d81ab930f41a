// The saved login's plaintext record: a user name, a line feed, a session.
#include "fuzz_support.h"

#include "account_profile.h"

#include <cstdio>
#include <cstdlib>

using namespace tavelin::runner;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string record = tavelin::fuzz::bytes(data, size);
    const std::optional<AccountProfile> profile = parseProfile(record);
    if (!profile)
        return 0;
    const std::string &name = profile->username.text();
    FUZZ_CHECK(!name.empty() && name.size() <= kMaxUserNameBytes && name.find('\n') == std::string::npos);
    // What was read is written back the same.
    const SecretText joined = joinProfile(name, profile->session.text());
    FUZZ_CHECK(joined.text() == record);
    return 0;
}
