#include "test_main.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace tavelin::test {

std::vector<Factory> &registeredTests()
{
    static std::vector<Factory> tests;
    return tests;
}

std::vector<std::function<void()>> &setUps()
{
    static std::vector<std::function<void()>> functions;
    return functions;
}

} // namespace tavelin::test

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // The stand-in core keeps its stores here, never in the user's own folder.
    QTemporaryDir configDir;
    if (qEnvironmentVariableIsEmpty("QUILLON_CONFIG_DIR"))
        qputenv("QUILLON_CONFIG_DIR", configDir.path().toUtf8());
    QApplication app(argc, argv);
    for (const auto &setUp : tavelin::test::setUps())
        setUp();
    int status = 0;
    for (const auto &factory : tavelin::test::registeredTests()) {
        auto test = factory();
        status |= QTest::qExec(test.get(), argc, argv);
    }
    return status;
}
