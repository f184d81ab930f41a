// Shared by the fuzz harnesses: inputs as text, and a quiet Qt log.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavelin::fuzz {

inline QString text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

inline std::string bytes(const uint8_t *data, size_t size)
{
    return size ? std::string(reinterpret_cast<const char *>(data), size) : std::string();
}

// Readers log what they skip; thousands of lines a second help nobody.
inline void quietLog()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// A broken promise of the code under test: abort, so that both libFuzzer
// and the plain driver report it.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "check failed: %s at %s:%d\n", #condition, __FILE__, __LINE__);                       \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

} // namespace tavelin::fuzz
