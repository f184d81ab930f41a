// saved_login [FOLDER]: what the runner's saved account login holds, read as
// the runner reads it (default folder: $XDG_CONFIG_HOME/tavelin). Prints the
// user name and whether a session is saved, never the session itself.
#include "account_storage.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() > 2) {
        QTextStream(stderr) << "usage: saved_login [FOLDER]\n";
        return 2;
    }
    const QString folder = arguments.size() == 2 ? arguments.at(1) : tavelin::runner::defaultAccountFolder();
    tavelin::runner::KeyFileStore store(folder);
    tavelin::runner::AccountStorage storage(store);
    const auto profile = storage.load();
    QTextStream out(stdout);
    if (!profile) {
        out << "no saved login\n";
        return 1;
    }
    out << "username " << QString::fromStdString(profile->username.text()) << '\n';
    out << "session " << (profile->session.text().empty() ? "none" : "saved") << '\n';
    return 0;
}
