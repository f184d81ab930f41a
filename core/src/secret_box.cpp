#include "secret_box.h"

#include "config_store.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quillon::core {

namespace {

constexpr const char *kPrefix = "enc1:";

struct Key
{
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    bool ready = false;
};

// Reads the key file, or makes it on first use.
const Key &key()
{
    static Key k;
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            throw std::runtime_error("crypto library unavailable");
        const std::string path = configDir() + "/secret.key";
        std::ifstream in(path, std::ios::binary);
        if (in.read(reinterpret_cast<char *>(k.bytes), sizeof k.bytes) && in.gcount() == sizeof k.bytes) {
            k.ready = true;
            return;
        }
        crypto_secretbox_keygen(k.bytes);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot write the key file");
        const bool written = ::write(fd, k.bytes, sizeof k.bytes) == static_cast<ssize_t>(sizeof k.bytes);
        ::fsync(fd);
        ::close(fd);
        if (!written)
            throw std::runtime_error("cannot write the key file");
        k.ready = true;
    });
    return k;
}

} // namespace

bool isSealed(const std::string &stored)
{
    return stored.rfind(kPrefix, 0) == 0;
}

std::string sealSecret(const std::string &plain)
{
    const Key &k = key();
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char *nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.data()),
                          plain.size(), nonce, k.bytes);
    std::string encoded(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    return kPrefix + encoded;
}

std::string openSecret(const std::string &stored)
{
    if (!isSealed(stored))
        return stored;
    const std::string encoded = stored.substr(std::strlen(kPrefix));
    std::vector<unsigned char> box(encoded.size());
    size_t length = 0;
    if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0
        || length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return {};
    std::string plain(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), box.data() + crypto_secretbox_NONCEBYTES,
                                   length - crypto_secretbox_NONCEBYTES, box.data(), key().bytes)
        != 0)
        return {};
    return plain;
}

} // namespace quillon::core
