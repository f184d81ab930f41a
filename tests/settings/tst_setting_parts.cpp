// Parts the settings tabs share. A tab's rebuild asked for many times in one
// turn runs once, on a later turn; an ask from inside the rebuild queues the
// next; a tab that goes takes its queued rebuild with it. A value editor's
// field and button: a refused key shows the red line, an edit hides it.
#include "test_main.h"

#include "engine/engine.h"
#include "settings/setting_controls.h"

#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using quillon::settings::FieldApplyEditor;
using quillon::settings::QueuedRebuild;

namespace {

// Counts what the editor asks of the one built on it.
class CountingEditor : public FieldApplyEditor
{
public:
    CountingEditor(quillon::engine::Engine &engine, bool usable)
        : FieldApplyEditor(engine, QStringLiteral("Port"), QStringLiteral("Enter a number"), 80, 15, usable, nullptr)
    {
    }
    QCoro::Task<void> apply() override
    {
        ++applies;
        co_return;
    }
    int edits = 0;
    int applies = 0;

protected:
    void edited() override { ++edits; }
};

} // namespace

class TstSettingParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void asksInOneTurnRunOnce()
    {
        int runs = 0;
        QObject owner;
        QueuedRebuild rebuild(&owner, [&] { ++runs; });
        for (int i = 0; i < 3; ++i)
            rebuild.schedule();
        QVERIFY(rebuild.isQueued());
        QCOMPARE(runs, 0); // never inside the asker's handler
        QTRY_COMPARE(runs, 1);
        QVERIFY(!rebuild.isQueued());
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
    }

    void askFromInsideQueuesTheNext()
    {
        QObject owner;
        int runs = 0;
        std::unique_ptr<QueuedRebuild> rebuild;
        rebuild = std::make_unique<QueuedRebuild>(&owner, [&] {
            if (++runs == 1)
                rebuild->schedule();
        });
        rebuild->schedule();
        QTRY_COMPARE(runs, 2);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 2);
    }

    void goneOwnerDropsIt()
    {
        int runs = 0;
        {
            QObject owner;
            QueuedRebuild rebuild(&owner, [&] { ++runs; });
            rebuild.schedule();
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
    }

    void fieldApplyEditor_data()
    {
        QTest::addColumn<bool>("usable");
        QTest::newRow("usable") << true;
        QTest::newRow("not usable") << false;
    }
    void fieldApplyEditor()
    {
        QFETCH(bool, usable);
        quillon::engine::Engine engine;
        CountingEditor editor(engine, usable);
        QCOMPARE(editor.field()->objectName(), QStringLiteral("field"));
        QCOMPARE(editor.applyButton()->objectName(), QStringLiteral("apply"));
        QCOMPARE(editor.refusedLine()->objectName(), QStringLiteral("refused"));
        QCOMPARE(editor.field()->width(), 80);
        QCOMPARE(editor.field()->accessibleName(), QStringLiteral("Port"));
        QCOMPARE(editor.field()->isEnabled(), usable);
        if (!usable)
            return;
        editor.field()->setValidator(new QIntValidator(0, 99, editor.field()));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.field()->setFocus();
        QTest::keyClick(editor.field(), Qt::Key_X);
        QVERIFY(editor.refusedLine()->isVisible());
        QCOMPARE(editor.edits, 0);
        QTest::keyClick(editor.field(), Qt::Key_7);
        QVERIFY(!editor.refusedLine()->isVisible());
        QCOMPARE(editor.edits, 1);
        QTest::keyClick(editor.field(), Qt::Key_Return);
        QCOMPARE(editor.applies, 1);
        editor.applyButton()->click();
        QCOMPARE(editor.applies, 2);
        // The button sits gap away from the field.
        QCOMPARE(editor.applyButton()->x() - (editor.field()->x() + editor.field()->width()), 15);
    }
};

TAVELIN_TEST(TstSettingParts)
#include "tst_setting_parts.moc"
