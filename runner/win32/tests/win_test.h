// A small test harness for the Windows tests, which run under wine where Qt
// is not at hand: WIN_TEST(name) registers a case, CHECK and CHECK_EQ record
// failures, and the exit code is the number of failed cases.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tavelin::wintest {

struct Case
{
    const char *name;
    std::function<void()> body;
};

// A function-local static is built on first use, so the list exists when the registrars fill it
// before main, whatever order the static objects are set up in.
inline std::vector<Case> &cases()
{
    static std::vector<Case> all;
    return all;
}
// Counts failed checks, not failed cases; runAll() derives the cases from it.
inline int &failures()
{
    static int count = 0;
    return count;
}

struct Registrar
{
    // Registers by being constructed: a static Registrar adds its case before main runs.
    Registrar(const char *name, std::function<void()> body) { cases().push_back({name, std::move(body)}); }
};

// Records and returns, so a case goes on after a failed check. Code that cannot continue has to
// return by itself.
inline void fail(const char *file, int line, const std::string &what)
{
    ++failures();
    std::printf("    FAIL %s:%d: %s\n", file, line, what.c_str());
}

// Both values need a narrow stream operator, so wide strings must be converted before they reach
// CHECK_EQ.
template<typename A, typename B>
std::string describe(const A &a, const B &b)
{
    std::ostringstream out;
    out << "got " << a << ", expected " << b;
    return out.str();
}

inline int runAll()
{
    int failedCases = 0;
    for (const Case &c : cases()) {
        const int before = failures();
        // Nothing here catches exceptions: a body must handle its own, or the program ends before
        // the later cases run.
        c.body();
        // Comparing the count before and after makes a case with three failed checks count as one
        // failed case.
        const bool ok = failures() == before;
        failedCases += ok ? 0 : 1;
        std::printf("%s %s\n", ok ? "PASS" : "FAIL", c.name);
    }
    std::printf("%zu cases, %d failed\n", cases().size(), failedCases);
    std::fflush(stdout);
    return failedCases;
}

} // namespace tavelin::wintest

// ## joins its operands without expanding them, so the second layer is there to let macros in the
// arguments expand first.
#define WIN_TEST_CAT2(a, b) a##b
#define WIN_TEST_CAT(a, b) WIN_TEST_CAT2(a, b)
// Declares the function, registers it, and then opens its definition, so the braces after the
// macro become the body. The declaration has to come first because the registrar refers to the
// function.
#define WIN_TEST(name)                                                                                             \
    static void name();                                                                                            \
    static const tavelin::wintest::Registrar WIN_TEST_CAT(s_register_, name)(#name, name);                       \
    static void name()
// The do/while makes the macro one statement, so it can stand without braces under an if or a for.
#define CHECK(cond)                                                                                                \
    do {                                                                                                           \
        if (!(cond))                                                                                               \
            tavelin::wintest::fail(__FILE__, __LINE__, #cond);                                                     \
    } while (0)
// Each argument is evaluated once and bound to a reference, so a call with side effects can be
// checked directly and is not repeated for the message.
#define CHECK_EQ(a, b)                                                                                             \
    do {                                                                                                           \
        const auto &va_ = (a);                                                                                     \
        const auto &vb_ = (b);                                                                                     \
        if (!(va_ == vb_))                                                                                         \
            tavelin::wintest::fail(__FILE__, __LINE__, #a " == " #b ": " + tavelin::wintest::describe(va_, vb_));  \
    } while (0)
// A crash ends the test at once instead of waiting for a debugger; the
// thread is a single-threaded COM apartment, as in the program.
#define WIN_TEST_MAIN()                                                                                            \
    int main()                                                                                                     \
    {                                                                                                              \
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);                                              \
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);                                                         \
        return tavelin::wintest::runAll();                                                                         \
    }
