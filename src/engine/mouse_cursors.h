// The custom mouse cursors of a window: images registered under a name,
// shown as the mouse cursor over a widget until the name is deleted.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QHash>
#include <QList>
#include <QString>

namespace quillon::engine {

class Engine;

class MouseCursors
{
public:
    virtual ~MouseCursors() = default;

    // bgra: width x height pixels, 4 bytes each in blue, green, red, alpha
    // order. A second registration of a name replaces the first.
    virtual void registerCursor(const QString &name, const QByteArray &bgra, int width, int height, double hotx, double hoty) = 0;
    virtual void deleteCursor(const QString &name) = 0;
    // The arrow for a name that is not registered.
    virtual QCursor cursorOf(const QString &name) const = 0;
    virtual bool isRegistered(const QString &name) const = 0;

    // The window's service: the one filed in its registry, else a Qt one
    // made and filed on first use.
    static MouseCursors &of(Engine &engine);
};

// Cursors made of pixmaps.
class QtMouseCursors : public MouseCursors
{
public:
    void registerCursor(const QString &name, const QByteArray &bgra, int width, int height, double hotx, double hoty) override;
    void deleteCursor(const QString &name) override;
    QCursor cursorOf(const QString &name) const override;
    bool isRegistered(const QString &name) const override { return m_cursors.contains(name); }
    int count() const { return static_cast<int>(m_cursors.size()); }

private:
    QHash<QString, QCursor> m_cursors;
};

// Records every registration and deletion, for tests.
class FakeMouseCursors : public QtMouseCursors
{
public:
    struct Call
    {
        QString op; // "register" or "delete"
        QString name;
        int width = 0;
        int height = 0;
        double hotx = 0;
        double hoty = 0;
        QByteArray bgra;
    };

    void registerCursor(const QString &name, const QByteArray &bgra, int width, int height, double hotx, double hoty) override;
    void deleteCursor(const QString &name) override;

    QList<Call> calls;
    // The registrations among the calls.
    QList<Call> registrations() const;
};

} // namespace quillon::engine
