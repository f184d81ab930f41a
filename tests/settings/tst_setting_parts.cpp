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

using quillon::settings::FieldApplyRow;
using quillon::settings::QueuedRebuild;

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

    void fieldApplyRow_data()
    {
        QTest::addColumn<bool>("usable");
        QTest::newRow("usable") << true;
        QTest::newRow("not usable") << false;
    }
    void fieldApplyRow()
    {
        QFETCH(bool, usable);
        quillon::engine::Engine engine;
        QWidget editor;
        int edits = 0;
        int applies = 0;
        const FieldApplyRow parts = quillon::settings::buildFieldApplyRow(
            &editor, engine, QStringLiteral("Port"), QStringLiteral("Enter a number"), 80, 15, usable, [&] { ++edits; }, [&] { ++applies; });
        QCOMPARE(parts.field->objectName(), QStringLiteral("field"));
        QCOMPARE(parts.apply->objectName(), QStringLiteral("apply"));
        QCOMPARE(parts.refused->objectName(), QStringLiteral("refused"));
        QCOMPARE(parts.field->width(), 80);
        QCOMPARE(parts.field->accessibleName(), QStringLiteral("Port"));
        QCOMPARE(parts.field->isEnabled(), usable);
        QCOMPARE(parts.labeled->parentWidget(), &editor);
        if (!usable)
            return;
        parts.field->setValidator(new QIntValidator(0, 99, parts.field));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        parts.field->setFocus();
        QTest::keyClick(parts.field, Qt::Key_X);
        QVERIFY(parts.refused->isVisible());
        QCOMPARE(edits, 0);
        QTest::keyClick(parts.field, Qt::Key_7);
        QVERIFY(!parts.refused->isVisible());
        QCOMPARE(edits, 1);
        QTest::keyClick(parts.field, Qt::Key_Return);
        QCOMPARE(applies, 1);
        parts.apply->click();
        QCOMPARE(applies, 2);
        // The button sits gap away from the field.
        QCOMPARE(parts.apply->x() - (parts.field->x() + parts.field->width()), 15);
    }
};

TAVELIN_TEST(TstSettingParts)
#include "tst_setting_parts.moc"
