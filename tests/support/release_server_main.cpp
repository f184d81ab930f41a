// The release server as a program, for demos:
//   release_server [--size BYTES] [--piece BYTES --pause MS] [--body payload|other|cut|longer|missing]
// It prints "public_key <base64>" and "manifest <url>", then serves until stopped.
#include "release_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Checks all options before it builds the server; a bad value ends the program with code 2 and a
// line on stderr, so stdout carries only the key and the address.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local release server for Tavelin update demos."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("size"), QStringLiteral("Payload size in bytes."), QStringLiteral("BYTES"), QStringLiteral("4194304")});
    parser.addOption({QStringLiteral("piece"), QStringLiteral("Send the payload in pieces of this size (0: at once)."), QStringLiteral("BYTES"),
                      QStringLiteral("0")});
    parser.addOption({QStringLiteral("pause"), QStringLiteral("Milliseconds between pieces."), QStringLiteral("MS"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("body"), QStringLiteral("What the payload address sends: payload, other, cut, longer or missing."),
                      QStringLiteral("KIND"), QStringLiteral("payload")});
    parser.process(app);

    bool ok = false;
    const qint64 size = parser.value(QStringLiteral("size")).toLongLong(&ok);
    // The server holds the whole payload in memory, so the size is capped at 1 GiB (1 << 30 =
    // 1073741824).
    if (!ok || size < 1 || size > (qint64(1) << 30)) {
        std::fprintf(stderr, "release_server: --size takes a number from 1 to 1073741824\n");
        return 2;
    }
    const int piece = parser.value(QStringLiteral("piece")).toInt(&ok);
    // toInt overwrites ok, so --pause is parsed only after --piece succeeded; otherwise a good
    // pause would hide a bad piece.
    const int pause = ok ? parser.value(QStringLiteral("pause")).toInt(&ok) : 0;
    if (!ok || piece < 0 || pause < 0) {
        std::fprintf(stderr, "release_server: --piece and --pause take numbers from 0\n");
        return 2;
    }
    const QMap<QString, tavelin::test::ReleaseServer::Body> bodies{{QStringLiteral("payload"), tavelin::test::ReleaseServer::Body::Payload},
                                                                   {QStringLiteral("other"), tavelin::test::ReleaseServer::Body::OtherBytes},
                                                                   {QStringLiteral("cut"), tavelin::test::ReleaseServer::Body::CutInHalf},
                                                                   {QStringLiteral("longer"), tavelin::test::ReleaseServer::Body::Longer},
                                                                   {QStringLiteral("missing"), tavelin::test::ReleaseServer::Body::NotFound}};
    // Checked before the lookup below, because QMap::value gives a default Body for an unknown
    // word. That is Payload, the first enumerator, so a typing error would quietly serve the
    // correct file.
    if (!bodies.contains(parser.value(QStringLiteral("body")))) {
        std::fprintf(stderr, "release_server: --body takes payload, other, cut, longer or missing\n");
        return 2;
    }
    tavelin::test::ReleaseServer server(size);
    server.setPacing(piece, pause);
    server.setBody(bodies.value(parser.value(QStringLiteral("body"))));
    std::fprintf(stdout, "public_key %s\nmanifest %s\n", qPrintable(server.publicKey()), qPrintable(server.manifestUrl()));
    // Output to a pipe is buffered, and exec runs until the program is stopped; without the flush
    // a script waiting for these two lines might not see them.
    std::fflush(stdout);
    return app.exec();
}
