// The directory server as a program, for demos:
//   directory_server --port P --data FILE
// It prints its accounts and every code it sends, one line each.
#include "directory_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// Runs a DirectoryServer from the command line until the event loop ends. main checks the numeric
// options, sets up the server, loads the accounts and only then starts listening, so requests meet
// the finished setup. A bad number exits with 2, a failed load or listen with 1. say prints both
// main's own lines and the server's output, and flushes each line so that a reader on a pipe sees
// it at once.
void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local directory server for Tavelin demos and tests."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."), QStringLiteral("P"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("data"), QStringLiteral("JSON file with the accounts."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("legacy"), QStringLiteral("Answer as an older server: no paged address books, one book document per user (GET and POST /api/ab).")});
    parser.addOption({QStringLiteral("max-peers-per-book"), QStringLiteral("Peers one address book may hold (0: no limit)."), QStringLiteral("N"),
                      QStringLiteral("0")});
    // This call ends the program itself for --help and for unknown options.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    // The range must be checked before the cast to quint16 below: 65536 would turn into 0 and pick
    // any free port.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "directory_server: --port takes a number from 0 to 65535\n");
        return 2;
    }
    bool limitOk = false;
    const int limit = parser.value(QStringLiteral("max-peers-per-book")).toInt(&limitOk);
    // Text and numbers too large for int clear limitOk; the default 0 passes.
    if (!limitOk || limit < 0) {
        std::fprintf(stderr, "directory_server: --max-peers-per-book takes a number from 0\n");
        return 2;
    }
    tavelin::test::DirectoryServer server;
    server.setLegacyServer(parser.isSet(QStringLiteral("legacy")));
    server.setMaxPeersPerBook(limit);
    if (parser.isSet(QStringLiteral("data"))) {
        QString error;
        if (!server.loadData(parser.value(QStringLiteral("data")), &error)) {
            std::fprintf(stderr, "directory_server: cannot read %s: %s\n", qPrintable(parser.value(QStringLiteral("data"))), qPrintable(error));
            return 1;
        }
    }
    server.setOutput(say);
    if (!server.start(quint16(port))) {
        std::fprintf(stderr, "directory_server: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // This comes after start because with port 0 the real port is not known earlier.
    say(QStringLiteral("directory server at %1").arg(server.url()));
    for (const QString &line : server.describeAccounts())
        say(line);
    return app.exec();
}
