// Structured results of the core: the items of a session's event stream and
// cursor images asked for on request.
#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <variant>

namespace quillon {

struct EventToUI_Event
{
    QString field0; // one JSON event of the session
    bool operator==(const EventToUI_Event &) const = default;
};

struct EventToUI_Rgba
{
    int64_t field0 = 0; // display index whose frame is ready to be read in place
    bool operator==(const EventToUI_Rgba &) const = default;
};

struct EventToUI_Texture
{
    int64_t field0 = 0; // display index
    bool field1 = false; // GPU texture
    bool operator==(const EventToUI_Texture &) const = default;
};

struct EventToUI_Cursor
{
    QString id;
    int64_t hotx = 0;
    int64_t hoty = 0;
    int64_t width = 0;
    int64_t height = 0;
    QByteArray colors; // RGBA
    bool operator==(const EventToUI_Cursor &) const = default;
};

using EventToUI = std::variant<EventToUI_Event, EventToUI_Rgba, EventToUI_Texture, EventToUI_Cursor>;

QString debugText(const EventToUI &item);
size_t qHash(const EventToUI &item, size_t seed = 0);

struct CursorShape
{
    int64_t hotx = 0;
    int64_t hoty = 0;
    int64_t width = 0;
    int64_t height = 0;
    QByteArray colors; // RGBA
    bool operator==(const CursorShape &) const = default;
};

} // namespace quillon
