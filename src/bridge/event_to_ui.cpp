/*
 * Gives the EventToUI variant a readable text and a hash. Both functions visit the variant with
 * one lambda per alternative, so a new alternative does not compile until each of them handles it.
 * The hash covers the same fields as the defaulted comparisons, which keeps equal items equal in
 * hash.
 */
#include "event_to_ui.h"

namespace quillon {

namespace {

QString bytesText(const QByteArray &bytes)
{
    QString text = QStringLiteral("[");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i)
            text += QStringLiteral(", ");
        // The cast keeps bytes from 128 up positive where char is signed: the bytes 00 ff print as
        // "[0, 255]", not "[0, -1]".
        text += QString::number(static_cast<unsigned char>(bytes[i]));
    }
    return text + QLatin1Char(']');
}

// Inherits the call operators of several lambdas, so that std::visit picks the one matching the
// held alternative.
template<class... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};
// Spelled out: clang 14 does not deduce aggregate templates on its own.
template<class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

QString debugText(const EventToUI &item)
{
    return std::visit(Overloaded{
                          [](const EventToUI_Event &e) -> QString { return QStringLiteral("EventToUI.event(field0: ") + e.field0 + QLatin1Char(')'); },
                          [](const EventToUI_Rgba &e) -> QString { return QStringLiteral("EventToUI.rgba(field0: %1)").arg(e.field0); },
                          [](const EventToUI_Texture &e) -> QString {
                              return QStringLiteral("EventToUI.texture(field0: %1, field1: %2)")
                                  .arg(e.field0)
                                  .arg(e.field1 ? QStringLiteral("true") : QStringLiteral("false"));
                          },
                          [](const EventToUI_Cursor &e) -> QString {
                              // The id is joined with + and arg() runs on the literal alone, so a
                              // "%1" inside the id is left as it is.
                              return QStringLiteral("EventToUI.cursor(id: ") + e.id
                                  + QStringLiteral(", hotx: %1, hoty: %2, width: %3, height: %4, colors: ")
                                        .arg(e.hotx)
                                        .arg(e.hoty)
                                        .arg(e.width)
                                        .arg(e.height)
                                  + bytesText(e.colors) + QLatin1Char(')');
                          },
                      },
                      item);
}

size_t qHash(const EventToUI &item, size_t seed)
{
    // Mixing in the index first separates alternatives with the same payload, such as an Rgba and
    // a Texture for display 1. The leading :: is needed because this function hides Qt's global
    // qHash inside the namespace.
    seed = ::qHash(item.index(), seed);
    return std::visit(Overloaded{
                          [seed](const EventToUI_Event &e) { return ::qHash(e.field0, seed); },
                          [seed](const EventToUI_Rgba &e) { return ::qHash(e.field0, seed); },
                          [seed](const EventToUI_Texture &e) { return qHashMulti(seed, e.field0, e.field1); },
                          [seed](const EventToUI_Cursor &e) { return qHashMulti(seed, e.id, e.hotx, e.hoty, e.width, e.height, e.colors); },
                      },
                      item);
}

} // namespace quillon
