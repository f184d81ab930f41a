// The per-peer shared states in a window's registry: a second init keeps the
// objects views watch, lookups of missing states fail, removal is idempotent.
#include "test_main.h"

#include "shell/shared_states.h"

#include <QTest>

using namespace quillon;
using namespace quillon::shell;
namespace qe = quillon::engine;

namespace {

const QString kStatePeer = QStringLiteral("100000006");

// Every registry entry the ten grouped states make, by tag.
QStringList groupedTags(const QString &peerId)
{
    // Connection type and remote count are left out because they have their own init and remove. A
    // state added to the group has to be added here too, or its removal would go unchecked.
    return {PrivacyModeState::tag(peerId),         BlockInputState::tag(peerId),        CurrentDisplayState::tag(peerId),
            KeyboardEnabledState::tag(peerId),     ShowRemoteCursorState::tag(peerId),  ShowRemoteCursorLockState::tag(peerId),
            RemoteCursorMovedState::tag(peerId),   FingerprintState::tag(peerId),       PeerBoolOption::tag(QStringLiteral("zoom-cursor"), peerId),
            UnreadChatCountState::tag(peerId)};
}

} // namespace

// Qt Test runs each private slot as its own test function. Every slot that needs a registry builds
// a local one, so no state carries over and the order of the slots does not matter. Because the
// Q_OBJECT class is declared in a .cpp, the generated .moc has to be included at the end.
class TstSessionStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tags()
    {
        // The expected tags are spelled out as literals because groupedTags() calls the same tag
        // functions and would follow any change of format unnoticed. The option name sits in
        // braces ahead of the peer id.
        QCOMPARE(PeerBoolOption::tag(QStringLiteral("zoom-cursor"), kStatePeer), QStringLiteral("peer_{zoom-cursor}_100000006"));
        QCOMPARE(FingerprintState::tag(kStatePeer), QStringLiteral("fingerprint_100000006"));
        QCOMPARE(ConnectionTypeState::tag(kStatePeer), QStringLiteral("connection_type_100000006"));
        // The remote count takes no peer id, so its tag ends at the underscore and one registry
        // holds a single count.
        QCOMPARE(RemoteCountState::tag(), QStringLiteral("remote_count_"));
    }

    // A page rebuilt for the same peer re-initialises the states in place.
    void initTwiceKeepsObjectsAndPrivacyText()
    {
        qe::ObjectRegistry registry;
        initSharedStates(registry, kStatePeer);
        // These handles are taken before the second init so that the comparisons after it test for
        // the same object, not merely an equal value.
        const auto privacy = PrivacyModeState::find(registry, kStatePeer);
        const auto block = BlockInputState::find(registry, kStatePeer);
        const auto display = CurrentDisplayState::find(registry, kStatePeer);
        const auto keyboard = KeyboardEnabledState::find(registry, kStatePeer);
        const auto cursor = ShowRemoteCursorState::find(registry, kStatePeer);
        const auto lock = ShowRemoteCursorLockState::find(registry, kStatePeer);
        const auto moved = RemoteCursorMovedState::find(registry, kStatePeer);
        const auto fingerprint = FingerprintState::find(registry, kStatePeer);
        const auto zoom = PeerBoolOption::find(registry, QStringLiteral("zoom-cursor"), kStatePeer);
        const auto unread = UnreadChatCountState::find(registry, kStatePeer);
        QCOMPARE(keyboard->value(), true);
        QCOMPARE(display->value(), 0);

        // Each grouped value is moved away from what the second init should restore, for example
        // keyboard to false because it starts as true. A value left at its default would pass even
        // if nothing were reset. The privacy text is the exception: it is expected to survive.
        privacy->set(QStringLiteral("privacy_mode_impl_mag"));
        block->set(true);
        display->set(2);
        keyboard->set(false);
        cursor->set(true);
        lock->set(true);
        moved->set(true);
        fingerprint->set(QStringLiteral("ab:cd"));
        zoom->set(true);
        unread->set(4);
        int notified = 0;
        // Listening starts after block was set to true, so that earlier write is not counted.
        block->listen([&notified](const bool &) { ++notified; });

        initSharedStates(registry, kStatePeer);
        QCOMPARE(PrivacyModeState::find(registry, kStatePeer), privacy);
        QCOMPARE(BlockInputState::find(registry, kStatePeer), block);
        QCOMPARE(UnreadChatCountState::find(registry, kStatePeer), unread);
        QCOMPARE(privacy->value(), QStringLiteral("privacy_mode_impl_mag"));
        QCOMPARE(block->value(), false);
        // The reset from true to false goes through the observable the listener is attached to, so
        // views hear of it, and exactly once.
        QCOMPARE(notified, 1);
        QCOMPARE(display->value(), 0);
        QCOMPARE(keyboard->value(), true);
        QCOMPARE(cursor->value(), false);
        QCOMPARE(lock->value(), false);
        QCOMPARE(moved->value(), false);
        QCOMPARE(fingerprint->value(), QString());
        QCOMPARE(zoom->value(), false);
        QCOMPARE(unread->value(), 0);
    }

    void missingStateFailsToCaller()
    {
        qe::ObjectRegistry registry;
        // A lookup never creates the state on demand: with an empty registry it must throw this
        // exception type.
        QVERIFY_THROWS_EXCEPTION(SharedStateMissing, CurrentDisplayState::find(registry, kStatePeer));
        QVERIFY_THROWS_EXCEPTION(SharedStateMissing, ConnectionTypeState::find(registry, kStatePeer));
        QVERIFY_THROWS_EXCEPTION(SharedStateMissing, PeerBoolOption::find(registry, QStringLiteral("zoom-cursor"), kStatePeer));
        QVERIFY_THROWS_EXCEPTION(SharedStateMissing, RemoteCountState::find(registry));
        // Another peer's states do not answer for this one.
        initSharedStates(registry, QStringLiteral("100000007"));
        // The registry now holds fingerprint_100000007, while this lookup asks for
        // fingerprint_100000006.
        QVERIFY_THROWS_EXCEPTION(SharedStateMissing, FingerprintState::find(registry, kStatePeer));
    }

    // Removal touches only the ten grouped states of that peer, and a second
    // removal finds nothing to do.
    void removeTwiceLeavesRegistryUnchanged()
    {
        qe::ObjectRegistry registry;
        const QString other = QStringLiteral("100000007");
        initSharedStates(registry, kStatePeer);
        initSharedStates(registry, other);
        ConnectionTypeState::init(registry, kStatePeer);
        RemoteCountState::init(registry);

        removeSharedStates(registry, kStatePeer);
        for (const QString &tag : groupedTags(kStatePeer)) {
            // Registration is looked up by value type as well as tag, so each tag is tried as
            // text, bool and int. The tag is printed on failure to show which state was left
            // behind.
            QVERIFY2(!registry.isRegistered<qe::Observable<QString>>(tag) && !registry.isRegistered<qe::Observable<bool>>(tag)
                         && !registry.isRegistered<qe::Observable<int>>(tag),
                     qPrintable(tag));
        }
        QVERIFY(ConnectionTypeState::find(registry, kStatePeer));
        QVERIFY(RemoteCountState::find(registry));
        QVERIFY(FingerprintState::find(registry, other));

        // Nothing is left for this peer now, so the call must neither throw nor disturb the other
        // entries.
        removeSharedStates(registry, kStatePeer);
        QVERIFY(FingerprintState::find(registry, other));
        QVERIFY(ConnectionTypeState::find(registry, kStatePeer));
        ConnectionTypeState::remove(registry, kStatePeer);
        ConnectionTypeState::remove(registry, kStatePeer);
        QVERIFY_THROWS_EXCEPTION(SharedStateMissing, ConnectionTypeState::find(registry, kStatePeer));
    }

    void connectionTypeValidOnlyAfterAllSetters()
    {
        qe::ObjectRegistry registry;
        ConnectionTypeState::init(registry, kStatePeer);
        const auto type = ConnectionTypeState::find(registry, kStatePeer);
        // A fresh state holds a marker text rather than an empty string, since empty is a
        // legitimate value for some fields.
        QCOMPARE(type->secure.value(), QStringLiteral("InvalidValueStr"));
        QVERIFY(!type->isValid());
        type->setSecure(false);
        type->setDirect(false);
        // Two of the three setters have run; the stream type is still unset, which keeps the whole
        // state invalid.
        QVERIFY(!type->isValid());
        QCOMPARE(type->secure.value(), QStringLiteral("insecure"));
        QCOMPARE(type->direct.value(), QStringLiteral("_relay"));
        // An empty stream type is a known one.
        type->setStreamType(QString());
        QVERIFY(type->isValid());
        type->setSecure(true);
        type->setDirect(true);
        // The two parts are made to be joined: a direct link adds an empty string, giving
        // "secure", while the earlier values would join to "insecure_relay".
        QCOMPARE(type->secure.value() + type->direct.value(), QStringLiteral("secure"));

        // The tab keeps its connection kind when a page is rebuilt inside it.
        ConnectionTypeState::init(registry, kStatePeer);
        // Unlike the grouped states, an existing connection type is not reset by init. Going back
        // to the marker values would make isValid() false again.
        QCOMPARE(ConnectionTypeState::find(registry, kStatePeer), type);
        QVERIFY(type->isValid());
    }

    void remoteCountInitResetsToOne()
    {
        qe::ObjectRegistry registry;
        RemoteCountState::init(registry);
        const auto count = RemoteCountState::find(registry);
        count->set(3);
        RemoteCountState::init(registry);
        // Here init keeps the object but overwrites its value, so the 3 set above falls back to 1.
        QCOMPARE(RemoteCountState::find(registry), count);
        QCOMPARE(count->value(), 1);
    }
};

TAVELIN_TEST(TstSessionStates)

#include "tst_session_states.moc"
