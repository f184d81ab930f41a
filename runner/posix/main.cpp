// The program on Linux: loads the core library, prepares the first window's
// engine and binding, and shows the main window.
#include "bridge/quillon_impl.h"
#include "engine/engine.h"

#include <QApplication>
#include <QCoroTask>
#include <QHostInfo>
#include <QLabel>
#include <QLibrary>
#include <QMainWindow>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QCoro::Task<void> prepareWindow(quillon::QuillonImpl &binding, QLabel *status)
{
    QString name = QHostInfo::localHostName();
    if (name.isEmpty())
        name = QStringLiteral("unknown");
    try {
        co_await binding.mainDeviceId(name);
        co_await binding.mainDeviceName(name);
        co_await binding.mainSetHomeDir(QString());
        co_await binding.mainInit(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QString());
        status->setText(binding.translate(QStringLiteral("Ready"), QLocale().name()) + QStringLiteral(": ") + name);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "initialize failed: %s\n", error.what());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavelin"));

    QLibrary core(QApplication::applicationDirPath() + QStringLiteral("/libquillon"));
    if (!core.load()) {
        std::printf("Failed to load libquillon.so.\n");
        return 1;
    }

    quillon::engine::Engine engine;
    quillon::QuillonImpl binding(engine, quillon::QuillonWire::lookupIn(core));
    auto events = binding.startGlobalEventStream(QStringLiteral("main")).listen([](const QString &) {});

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tavelin"));
    auto *label = new QLabel(QStringLiteral("Starting…"));
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(800, 600);
    window.show();

    prepareWindow(binding, label);
    return app.exec();
}
