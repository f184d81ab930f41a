// The in-app update in the main window over the stand-in core and a local
// release server: verifying, the download's progress and cancel, the
// prompt that starts the update, and each failure's dialog.
#include "home_fixture.h"
#include "release_server.h"
#include "test_main.h"

#include "settings/update_download.h"
#include "shell/desktop_tab_page.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <functional>

using namespace quillon;
using namespace tavelin::test;
using namespace std::chrono_literals;
using settings::UpdateProgress;

namespace {

// The tests wait for the failure dialog under this tag, press its buttons through it and compare
// it with the whole list of open tags, so it must equal the dialog's tag exactly.
const QString kFailedTag = QStringLiteral("custom-nocancel-nook-hasclose-Error-Error");

QDir downloadsDir()
{
    // The variable must be set before any test runs: when unset it reads as an empty string and
    // the path becomes /downloads, which init() would remove with its contents.
    return QDir(qEnvironmentVariable("QUILLON_CONFIG_DIR") + QStringLiteral("/downloads"));
}

QStringList downloadedFiles()
{
    // Hidden files are listed too, so a leftover with a leading dot also breaks the exact
    // comparisons in the tests. A directory that does not exist gives an empty list, the same as
    // one without files.
    return downloadsDir().entryList(QDir::Files | QDir::Hidden);
}

shell::OverlayDialogManager &overlay(HomeHarness &h)
{
    return h.session()->dialogManager();
}

QString labelsOf(QWidget *widget)
{
    // Takes the labels at every depth, hidden ones included, so one contains() searches the whole
    // dialog. A null widget gives an empty string, which lets callers poll before the dialog
    // exists.
    QStringList texts;
    if (widget) {
        for (QLabel *label : widget->findChildren<QLabel *>())
            texts.append(label->text());
    }
    return texts.join(QLatin1Char('|'));
}

QString topLabels(HomeHarness &h)
{
    // The last tag counts as the topmost dialog. With no dialog open the result is empty, so a
    // wait on some text simply goes on.
    const QStringList tags = overlay(h).tags();
    return tags.isEmpty() ? QString() : labelsOf(overlay(h).dialogWidget(tags.last()));
}

bool press(HomeHarness &h, const QString &tag, const char *key)
{
    // Buttons are found by object name, not by their label. A missing dialog or a missing,
    // disabled or hidden button gives false without a click, so QVERIFY(press(...)) fails at the
    // step that could not be done.
    QWidget *dialog = overlay(h).dialogWidget(tag);
    auto *button = dialog ? dialog->findChild<QAbstractButton *>(QLatin1String(key)) : nullptr;
    if (!button || !button->isEnabled() || !button->isVisible())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// Moves the window's clock on in 300 ms steps until done holds.
bool runUntil(HomeHarness &h, const std::function<bool()> &done, int timeoutMs = 20000)
{
    // The clock moves before each check, including the first. timeoutMs is real time and
    // independent of those steps; when it runs out the result is false, so callers wrap the call
    // in QVERIFY.
    return QTest::qWaitFor(
        [&] {
            h.clock->advance(300ms);
            return done();
        },
        timeoutMs);
}

QStringList commonCommands(const QString &key)
{
    // Returns the values sent with this key, in journal order, duplicates kept, so the tests can
    // check how often a command went out as well as with what. It reads the journal that init()
    // switches on.
    QStringList values;
    SimControl control;
    for (const QJsonValue &entry : control({{"op", "journal"}})[QStringLiteral("entries")].toArray()) {
        const QJsonArray args = entry[QStringLiteral("args")].toArray();
        if (entry[QStringLiteral("op")].toString() == QLatin1String("main_set_common") && args.at(0).toString() == key)
            values.append(args.at(1).toString());
    }
    return values;
}


// Nothing of the dialog is cut: it lies inside the window, each text gets
// the room it needs (wrapped texts their height at their width) and each
// button the width of its label.
void verifyFits(QWidget *window, QWidget *dialog)
{
    // A failing QVERIFY here returns from this helper only, not from the test that called it. A
    // caller with further steps must check QTest::currentTestFailed() afterwards and return
    // itself.
    QVERIFY(dialog && dialog->isVisible());
    // mapTo() needs window to be an ancestor of the dialog, so pass the widget the dialog was
    // really laid over.
    const QRect placed(dialog->mapTo(window, QPoint()), dialog->size());
    QVERIFY2(window->rect().contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())));
    // Only the width is compared: content higher than the viewport can still be scrolled to, while
    // wider content would be cut at the side.
    for (QScrollArea *scroll : dialog->findChildren<QScrollArea *>()) {
        if (scroll->widget())
            QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(),
                     qPrintable(QStringLiteral("%1 in %2").arg(scroll->widget()->width()).arg(scroll->viewport()->width())));
    }
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        // isVisibleTo() leaves out labels hidden within the dialog, whose geometry need not have
        // been laid out.
        if (!label->isVisibleTo(dialog) || label->text().isEmpty())
            continue;
        // QRect::right() is left + width - 1, hence the strict comparison: in a dialog 291 wide, a
        // label at 0 with width 291 ends at 290 and passes. Top and bottom are not checked, as a
        // label in a scroll area may lie outside the visible height.
        const QRect at(label->mapTo(dialog, QPoint()), label->size());
        QVERIFY2(at.left() >= 0 && at.right() < dialog->width(), qPrintable(label->text()));
        if (label->wordWrap())
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        else
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(dialog))
            continue;
        // Unlike the labels, buttons must lie inside the dialog in both directions.
        const QRect at(button->mapTo(dialog, QPoint()), button->size());
        QVERIFY2(dialog->rect().contains(at), qPrintable(button->text()));
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
    }
}
} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so a test may
// change the key, hold replies or leave files without undoing it.
class TstUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Several tests compare the complete file list, so files of an earlier test must be gone
        // first.
        downloadsDir().removeRecursively();
        // The reset has to come first, or it could undo the device, key and journal settings made
        // after it.
        control({{"op", "reset"}});
        control({{"op", "device"}, {"reset", true}, {"installed", true}, {"connecting_ms", 0}});
        // A default QJsonValue is JSON null, which is not the same as the empty string that the
        // "no-key" row sends. Tests that download set the server's key themselves.
        control({{"op", "update_key"}, {"key", QJsonValue()}});
        control({{"op", "journal"}, {"enable", true}});
    }
    void cleanup()
    {
        // cleanup() also runs after a failed check. A test that stopped between holding the reply
        // and releasing it would otherwise leave it held for the next one.
        control({{"op", "release_reply"}, {"operation", "main_get_common"}});
        control({{"op", "update_key"}, {"key", QJsonValue()}});
        control({{"op", "journal"}, {"enable", false}});
    }

    // The progress answers as the bar reads them, and what it says in words.
    void progressReading_data()
    {
        // The answers of a row are read in order into one state. An error of "*" accepts any
        // non-empty text.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("bar"); // thousandths
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("half") << QStringList{R"({"total_size":100,"downloaded_size":50,"finished":false,"error":null})"} << 500
                              << "50.00 B / 100.00 B (50%)" << "";
        // 41519515 / 41943040 is 0.98990: the bar rounds to 990 thousandths, while the text cuts
        // the percentage down to 98. The size, 39.596 MB, is shown rounded as 39.60.
        QTest::newRow("megabytes, rounded down")
            << QStringList{R"({"total_size":41943040,"downloaded_size":41519515})"} << 990 << "39.60 MB / 40.00 MB (98%)" << "";
        // A total that is not a whole number counts as unknown: the bar stays at 0 and the text
        // gives the downloaded bytes alone. The next row does the same with a fraction.
        QTest::newRow("total as text") << QStringList{R"({"total_size":"100","downloaded_size":50})"} << 0 << "50.00 B" << "";
        QTest::newRow("total 1.5") << QStringList{R"({"total_size":1.5,"downloaded_size":1})"} << 0 << "1.00 B" << "";
        // The unusable second total leaves 200 in place, but the new downloaded size is taken: 100
        // / 200 gives 500.
        QTest::newRow("total kept over a bad one") << QStringList{R"({"total_size":200,"downloaded_size":50})", R"({"total_size":"x","downloaded_size":100})"}
                                                   << 500 << "100.00 B / 200.00 B (50%)" << "";
        // A total of 0 must not lead to a division by zero. This finished download has a full bar,
        // yet its text leaves out the total.
        QTest::newRow("total 0") << QStringList{R"({"total_size":0,"downloaded_size":0,"finished":true})"} << 1000 << "0.00 B" << "";
        // "error:" makes up the six characters taken off. Such an answer carries no sizes, so the
        // state stays at its start.
        QTest::newRow("core error, first six characters off") << QStringList{"error:Downloader not found"} << 0 << "0.00 B"
                                                              << "Downloader not found";
        // The sizes that come along with an error are still taken: 5 / 10 gives 500.
        QTest::newRow("error field") << QStringList{R"({"total_size":10,"downloaded_size":5,"error":"The server answered HTTP 500."})"} << 500
                                     << "5.00 B / 10.00 B (50%)" << "The server answered HTTP 500.";
        // Broken JSON, an array in place of an object and a "finished" that is no boolean each
        // count as unreadable; three of them do not end the download.
        QTest::newRow("three unreadable go on") << QStringList{"{", "[1]", R"({"finished":"yes"})"} << 0 << "0.00 B" << "";
        // The good second answer does not set the count back: the unreadable ones are the first,
        // third, fourth and fifth. Had it started again after the good one, it would stand at
        // three and the download would go on. The sizes 5 and 10 are kept.
        QTest::newRow("the fourth ends it, even after good ones")
            << QStringList{"x", R"({"total_size":10,"downloaded_size":5})", "x", "x", R"({"downloaded_size":"5"})"} << 500
            << "5.00 B / 10.00 B (50%)" << "*";
    }
    void progressReading()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, bar);
        QFETCH(QString, text);
        QFETCH(QString, error);
        // One state serves the whole row, since the last good total and the number of unreadable
        // answers have to carry over from answer to answer.
        settings::UpdateProgressState state;
        QString last;
        for (const QString &answer : answers) {
            // A non-empty result ends the download, so only the last answer of a row may give one.
            QVERIFY2(last.isEmpty(), "an answer after the one that ended the download");
            last = settings::readDownloadData(state, answer, QStringLiteral("http://127.0.0.1/x.bin"));
        }
        if (error == QLatin1String("*"))
            QVERIFY(!last.isEmpty());
        else
            QCOMPARE(last, error);
        // The value is a fraction from 0 to 1; as rounded thousandths it can be compared exactly
        // as an integer.
        QCOMPARE(qRound(settings::updateProgressValue(state) * 1000), bar);
        QCOMPARE(settings::updateProgressText(state), text);
    }

    // Closing the verifying dialog before the core answers: nothing more.
    void closedVerificationIsDropped()
    {
        HomeHarness h;
        // The hold must be in place before the update starts, or the answer could replace the
        // verifying dialog before the test sees it.
        control({{"op", "hold_reply"}, {"operation", "main_get_common"}});
        settings::handleUpdate(h.engine, QStringLiteral("http://127.0.0.1:9/release.json"));
        QTRY_VERIFY(overlay(h).existing(QStringLiteral("verifying-update")));
        QVERIFY(labelsOf(overlay(h).dialogWidget(QStringLiteral("verifying-update"))).contains(QStringLiteral("Preparing for installation")));
        QVERIFY(press(h, QStringLiteral("verifying-update"), "Close"));
        QTRY_VERIFY(overlay(h).tags().isEmpty());
        // At least one released reply proves that an answer was really waiting. Without this the
        // empty dialog list below would prove nothing.
        QVERIFY(control({{"op", "release_reply"}, {"operation", "main_get_common"}})[QStringLiteral("released")].toInt() >= 1);
        // The late answer gets its chance to be handled before the check that no dialog came of
        // it.
        h.settle();
        QTest::qWait(0);
        QVERIFY2(overlay(h).tags().isEmpty(), qPrintable(overlay(h).tags().join(QLatin1Char(','))));
    }

    // A release that fails its check: the error box with the core's sentence
    // and a link that opens only as a web address.
    void verificationErrorBox_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sentence");
        // Whether pressing the link must open the address. The link is there and can be pressed in
        // every row; with false the press opens nothing.
        QTest::addColumn<bool>("opens");
        QTest::newRow("another key") << "other-key" << "The release signature is not valid." << true;
        QTest::newRow("no key") << "no-key" << "Downloads cannot be verified in this build." << true;
        QTest::newRow("404") << "404" << "The release manifest could not be fetched: the server answered HTTP 404." << true;
        QTest::newRow("over 64 KiB") << "large" << "The release manifest is larger than 64 KiB." << true;
        QTest::newRow("not a web address") << "ftp" << "The release address is not an http(s) address." << false;
    }
    void verificationErrorBox()
    {
        QFETCH(QString, kind);
        QFETCH(QString, sentence);
        QFETCH(bool, opens);
        ReleaseServer server(1024, QStringLiteral("checked.bin"));
        QString key = server.publicKey();
        QString address = server.manifestUrl();
        // Each kind spoils one thing in an otherwise valid release. For "large" the padding alone
        // is 70 * 1024 = 71680 bytes, over the limit of 65536.
        if (kind == QLatin1String("other-key"))
            key = ReleaseServer::otherPublicKey();
        else if (kind == QLatin1String("no-key"))
            key.clear();
        else if (kind == QLatin1String("404"))
            server.setManifestNotFound(true);
        else if (kind == QLatin1String("large"))
            server.setManifestPadding(70 * 1024);
        else if (kind == QLatin1String("ftp"))
            address = QStringLiteral("ftp://127.0.0.1/release.json");
        control({{"op", "update_key"}, {"key", key}});
        HomeHarness h;
        QList<QUrl> opened;
        // Only openUrl is replaced, the other services stay as they were. The link's address is
        // recorded here instead of reaching a browser.
        shell::MsgBoxServices services = shell::msgBoxServices(h.engine);
        services.openUrl = [&opened](const QUrl &url) { opened.append(url); };
        shell::setMsgBoxServices(h.engine, services);
        settings::handleUpdate(h.engine, address);
        QTRY_VERIFY_WITH_TIMEOUT(topLabels(h).contains(sentence), 20000);
        // The core's "error:" prefix marks a failure for the program and must not be shown to the
        // user.
        QVERIFY(!topLabels(h).contains(QStringLiteral("error:")));
        QCOMPARE(overlay(h).tags().size(), 1);
        const QString tag = overlay(h).tags().first();
        QVERIFY(tag.contains(QStringLiteral("custom-nocancel-nook-hasclose")));
        QVERIFY(press(h, tag, "JumpLink"));
        QCOMPARE(opened, opens ? QList<QUrl>{QUrl(address)} : QList<QUrl>{});
        QVERIFY(press(h, tag, "Close"));
        QTRY_VERIFY(overlay(h).tags().isEmpty());
        // No download may begin for a release that failed its check.
        QCOMPARE(server.payloadRequests(), 0);
    }

    // The whole way through: the bar moves, the prompt starts the update by
    // itself after 5 s, and this build says what it did instead.
    void downloadAndPrompt()
    {
        ReleaseServer server(4 << 20);
        // The pacing stretches the transfer so that polling meets values in between. Sent in one
        // go, the file could not give the five bar values and three percentages asked for below.
        server.setPacing(64 * 1024, 50);
        control({{"op", "update_key"}, {"key", server.publicKey()}});
        HomeHarness h;
        settings::handleUpdate(h.engine, server.manifestUrl());
        QSet<int> values;
        QStringList texts;
        // The condition also samples: each check before the prompt records the bar and its text
        // while the progress widget exists.
        QVERIFY(runUntil(h, [&] {
            if (auto *progress = h.window.findChild<UpdateProgress *>()) {
                values.insert(progress->barValue());
                texts.append(progress->progressText());
            }
            return topLabels(h).contains(QStringLiteral("-to-update-tip")) || topLabels(h).contains(QStringLiteral("Update"));
        }));
        QVERIFY2(values.size() >= 5, qPrintable(QString::number(values.size())));
        // In words too: the bytes so far of the total, in percent.
        const QRegularExpression inWords(QStringLiteral("^[0-9.]+ (B|KB|MB) / 4.00 MB \\(([0-9]+)%\\)$"));
        // Texts without the total do not match and are skipped. The second group holds the
        // percentage: "1.50 MB / 4.00 MB (37%)" gives 37.
        QSet<int> percents;
        for (const QString &text : std::as_const(texts)) {
            if (const QRegularExpressionMatch match = inWords.match(text); match.hasMatch())
                percents.insert(match.captured(2).toInt());
        }
        QVERIFY2(percents.size() >= 3, qPrintable(texts.join(QLatin1Char(','))));
        QTRY_VERIFY(!h.window.findChild<UpdateProgress *>());
        QCOMPARE(commonCommands(QStringLiteral("remove-downloader")).size(), 1);
        // This must be checked while the count-down still runs: the prompt alone has not sent the
        // command yet.
        QCOMPARE(commonCommands(QStringLiteral("update-me")), QStringList());
        // Nobody presses OK: after its count-down it starts the update, and
        // this build's end is told as the outcome, not as an error.
        QTRY_VERIFY_WITH_TIMEOUT(topLabels(h).contains(QStringLiteral("This build does not install updates.")), 15000);
        QVERIFY2(topLabels(h).contains(QStringLiteral("Tavelin Update")) && !topLabels(h).contains(QStringLiteral("Error")),
                 qPrintable(topLabels(h)));
        // Exactly one command went out, and it carries the payload's address, not the manifest's
        // or the local path.
        QCOMPARE(commonCommands(QStringLiteral("update-me")), QStringList{server.payloadUrl()});
        const QString kept = downloadsDir().filePath(QStringLiteral("tavelin-2.0.0.bin"));
        QVERIFY(topLabels(h).contains(kept));
        QCOMPARE(downloadedFiles(), QStringList{QStringLiteral("tavelin-2.0.0.bin")});
        // The file is kept for the user but must not be executable by anyone.
        QVERIFY(!(QFileInfo(kept).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)));
        // The handler for the outcome must not outlive the update that registered it.
        QVERIFY(PlatformFFI::instance(h.engine).handlerNames(QStringLiteral("update-me")).isEmpty());
    }

    // A transfer that goes wrong: the failure dialog with its reason, no part
    // file; "Download" hands over the update address, "Retry" verifies again.
    void downloadFailureDialog_data()
    {
        // The enum travels through the data table as an int and is cast back in the test.
        QTest::addColumn<int>("body");
        QTest::addColumn<QString>("reason");
        // The payload is 4 << 20 = 4194304 bytes, and half of that is 2097152.
        QTest::newRow("cut at 2 MiB") << int(ReleaseServer::Body::CutInHalf) << "The download ended after 2097152 of 4194304 bytes.";
        QTest::newRow("other bytes") << int(ReleaseServer::Body::OtherBytes) << "The downloaded file does not match the published SHA-256 digest.";
        QTest::newRow("longer") << int(ReleaseServer::Body::Longer) << "The server sent more than the published 4194304 bytes.";
    }
    void downloadFailureDialog()
    {
        QFETCH(int, body);
        QFETCH(QString, reason);
        ReleaseServer server(4 << 20);
        server.setBody(ReleaseServer::Body(body));
        control({{"op", "update_key"}, {"key", server.publicKey()}});
        HomeHarness h;
        QList<QUrl> opened;
        shell::MsgBoxServices services = shell::msgBoxServices(h.engine);
        services.openUrl = [&opened](const QUrl &url) { opened.append(url); };
        shell::setMsgBoxServices(h.engine, services);
        settings::handleUpdate(h.engine, server.manifestUrl());
        QVERIFY(runUntil(h, [&] { return overlay(h).existing(kFailedTag); }));
        QWidget *failed = overlay(h).dialogWidget(kFailedTag);
        QVERIFY(labelsOf(failed).contains(QStringLiteral("The download failed.")));
        auto *why = failed->findChild<QLabel *>(QStringLiteral("updateFailureReason"));
        QVERIFY(why);
        QCOMPARE(why->text(), reason);
        QVERIFY(why->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(downloadedFiles(), QStringList());
        // The failure dialog is the only one left: the progress dialog has closed rather than
        // staying underneath.
        QCOMPARE(overlay(h).tags(), QStringList{kFailedTag});

        QVERIFY(press(h, kFailedTag, "Download"));
        // The address opened is the one given to handleUpdate(), not the payload's.
        QCOMPARE(opened, QList<QUrl>{QUrl(server.manifestUrl())});
        QTRY_VERIFY(overlay(h).tags().isEmpty());

        // Shown again, "Retry" fetches the manifest anew.
        server.setBody(ReleaseServer::Body::OtherBytes);
        settings::handleUpdate(h.engine, server.manifestUrl());
        QVERIFY(runUntil(h, [&] { return overlay(h).existing(kFailedTag); }));
        // Requests for the payload are taken out, so only a further manifest request raises the
        // number. With 5 requests, 2 of them for the payload, it is 3; another payload request
        // gives 6 - 3 = 3, another manifest request 6 - 2 = 4.
        const int manifests = int(server.http().requests().size()) - server.payloadRequests();
        QVERIFY(press(h, kFailedTag, "Retry"));
        QTRY_VERIFY(int(server.http().requests().size()) - server.payloadRequests() > manifests);
        // The server still sends the wrong bytes, so the retried run has to end in the same
        // dialog. The wait above has already shown that a new run began.
        QVERIFY(runUntil(h, [&] { return overlay(h).existing(kFailedTag); }));
        QVERIFY(press(h, kFailedTag, "Close"));
        QTRY_VERIFY(overlay(h).tags().isEmpty());
    }

    // The incoming-only window is 291 px wide: the download's title wraps,
    // the failure's message wraps and its three buttons stack.
    void dialogsFitANarrowWindow()
    {
        ReleaseServer server(4 << 20);
        // The pacing keeps the progress dialog up long enough to be measured, and the cut body
        // then brings the failure dialog in the same run.
        server.setPacing(64 * 1024, 50);
        server.setBody(ReleaseServer::Body::CutInHalf);
        control({{"op", "update_key"}, {"key", server.publicKey()}});
        HomeHarness h;
        // The dialogs go over a window as narrow as the incoming-only one.
        QWidget narrow;
        narrow.resize(291, 560);
        // This is a top-level window of its own, outside h.window, so it needs the theme applied
        // separately.
        shell::MyTheme::apply(&narrow, shell::ThemeMode::light);
        narrow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&narrow));
        QWidget *root = shell::rootOverlay(h.engine);
        shell::setRootOverlay(h.engine, &narrow);
        // The guard also runs when a failing QVERIFY returns early. Declared after h and narrow,
        // it is destroyed before them, so the engine gets its old overlay back while both still
        // exist.
        auto restore = qScopeGuard([&h, root] { shell::setRootOverlay(h.engine, root); });
        settings::handleUpdate(h.engine, server.manifestUrl());
        QVERIFY(runUntil(h, [&] { return narrow.findChild<UpdateProgress *>() != nullptr; }));
        auto *progress = narrow.findChild<UpdateProgress *>();
        // Climbs from the bar to the dialog around it. If there is none the pointer ends as null
        // and the check below fails.
        QWidget *downloading = progress->parentWidget();
        while (downloading && !qobject_cast<shell::CustomAlertDialog *>(downloading))
            downloading = downloading->parentWidget();
        QTRY_VERIFY(downloading && downloading->isVisible());
        auto *title = downloading->findChild<QLabel *>(QStringLiteral("msgboxTitle"));
        QVERIFY(title && title->text().startsWith(QStringLiteral("Downloading")));
        verifyFits(&narrow, downloading);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(runUntil(h, [&] { return overlay(h).existing(kFailedTag); }));
        QWidget *failed = overlay(h).dialogWidget(kFailedTag);
        QTRY_VERIFY(failed->isVisible());
        verifyFits(&narrow, failed);
        if (QTest::currentTestFailed())
            return;
        auto *download = failed->findChild<QAbstractButton *>(QStringLiteral("Download"));
        auto *retry = failed->findChild<QAbstractButton *>(QStringLiteral("Retry"));
        QVERIFY(download && retry);
        // y() is relative to the parent, so the comparison holds only while both buttons share
        // one.
        QVERIFY2(retry->y() > download->y(), "the buttons stack");

        // Wide again, the buttons go back side by side.
        narrow.resize(800, 560);
        // The new layout follows the resize through the event loop, so the positions have to be
        // waited for.
        QTRY_COMPARE(retry->y(), download->y());
        verifyFits(&narrow, failed);
    }

    // Cancel: the polling stops, the core drops the download and the dialog
    // closes once the core no longer knows it; the part file and the
    // server's connection are gone.
    void cancelDuringDownload()
    {
        ReleaseServer server(4 << 20);
        server.setPacing(32 * 1024, 100);
        control({{"op", "update_key"}, {"key", server.publicKey()}});
        HomeHarness h;
        settings::handleUpdate(h.engine, server.manifestUrl());
        // A bar above 0 shows that the core has named the download and sent data, so there is an
        // id to cancel. The case without one is in cancelBeforeTheId().
        QVERIFY(runUntil(h, [&] {
            auto *progress = h.window.findChild<UpdateProgress *>();
            return progress && progress->barValue() > 0;
        }));
        // The dialog takes the widget with it when it closes during the wait below; QPointer then
        // turns null, where a plain pointer would dangle.
        QPointer<UpdateProgress> progress = h.window.findChild<UpdateProgress *>();
        const QString tag = overlay(h).tags().last();
        QVERIFY(press(h, tag, "Cancel"));
        // Taken after the click, so everything read up to the cancel belongs to the value compared
        // against.
        const qint64 readAtCancel = progress->state().downloadedSize;
        // A read after the hook would meet the dropped download and show the
        // failure dialog; the bar stays where it was.
        bool readAfterCancel = false;
        QVERIFY(runUntil(h, [&] {
            // The flag stays set once raised, so a failure dialog seen in one check still counts
            // if it is gone by the next.
            readAfterCancel = readAfterCancel || overlay(h).existing(kFailedTag) || (progress && progress->state().downloadedSize != readAtCancel);
            return overlay(h).tags().isEmpty();
        }));
        QVERIFY(!readAfterCancel);
        QCOMPARE(commonCommands(QStringLiteral("cancel-downloader")).size(), 1);
        QCOMPARE(downloadedFiles(), QStringList());
        // The server notices the closed connection on its own time, so this count is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, 10000);
    }

    // Cancel before the core has named the download: the id is cancelled
    // when it comes, though the dialog has gone.
    void cancelBeforeTheId()
    {
        ReleaseServer server(4 << 20);
        server.setPacing(32 * 1024, 100);
        control({{"op", "update_key"}, {"key", server.publicKey()}});
        // Delaying the event that carries the id gives the test time to see the progress dialog
        // and cancel it first.
        control({{"op", "hold_download_event"}, {"ms", 1500}});
        HomeHarness h;
        settings::handleUpdate(h.engine, server.manifestUrl());
        QVERIFY(runUntil(h, [&] { return h.window.findChild<UpdateProgress *>() != nullptr; }));
        QVERIFY(press(h, overlay(h).tags().last(), "Cancel"));
        // The dialog must not wait for the id. The cancel command follows only when the id
        // arrives, hence the longer timeout on the next check.
        QTRY_VERIFY(overlay(h).tags().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(commonCommands(QStringLiteral("cancel-downloader")).size(), 1, 10000);
        // An empty value would mean that the cancel was sent without an id.
        QVERIFY(!commonCommands(QStringLiteral("cancel-downloader")).first().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(downloadedFiles(), QStringList(), 10000);
        QVERIFY(PlatformFFI::instance(h.engine).handlerNames(QStringLiteral("download-new-version")).isEmpty());
    }

    // A second update while the first, cancelled before its id, still waits
    // for it: the late id cancels the first download only, and the second
    // runs to its prompt.
    void secondUpdateWhileTheFirstWaitsForItsId()
    {
        // The first download still runs when its id comes.
        ReleaseServer server(2 << 20);
        server.setPacing(32 * 1024, 50);
        control({{"op", "update_key"}, {"key", server.publicKey()}});
        control({{"op", "hold_download_event"}, {"ms", 1500}});
        HomeHarness h;
        settings::handleUpdate(h.engine, server.manifestUrl());
        QVERIFY(runUntil(h, [&] { return h.window.findChild<UpdateProgress *>() != nullptr; }));
        QVERIFY(press(h, overlay(h).tags().last(), "Cancel"));
        QTRY_VERIFY(overlay(h).tags().isEmpty());
        // Cancelling did not take back the request: the first download was asked for and its id is
        // still to come.
        QCOMPARE(commonCommands(QStringLiteral("download-new-version")).size(), 1);

        settings::handleUpdate(h.engine, server.manifestUrl());
        QVERIFY(runUntil(h, [&] {
            return topLabels(h).contains(QStringLiteral("-to-update-tip")) || topLabels(h).contains(QStringLiteral("Update"));
        }));
        // Each list must hold one id, and the two must differ. Were the late id taken for the
        // second download, that one would be cancelled or the wrong one removed as finished.
        const QStringList cancelled = commonCommands(QStringLiteral("cancel-downloader"));
        const QStringList finished = commonCommands(QStringLiteral("remove-downloader"));
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!cancelled.first().isEmpty());
        QVERIFY(cancelled.first() != finished.first());
        QCOMPARE(commonCommands(QStringLiteral("download-new-version")).size(), 2);
        // Both runs use the same release and so the same file name. Exactly this one file may
        // remain, with nothing left of the cancelled download.
        QCOMPARE(downloadedFiles(), QStringList{QStringLiteral("tavelin-2.0.0.bin")});
    }

private:
    SimControl control;
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
TAVELIN_TEST(TstUpdate)
#include "tst_update.moc"
