#include "translate.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"

#include <QStringList>

namespace quillon::shell {

namespace {

struct Translator
{
    KeyTranslator lookup;
};

QString lookUp(engine::Engine &engine, const QString &key)
{
    auto translator = engine.registry().find<Translator>();
    return translator && translator->lookup ? translator->lookup(key) : key;
}

} // namespace

void setKeyTranslator(engine::Engine &engine, KeyTranslator translator)
{
    engine.registry().put(std::make_shared<Translator>(Translator{std::move(translator)}), QString(), true);
}

void useCoreTranslations(engine::Engine &engine)
{
    setKeyTranslator(engine, [&engine](const QString &key) -> QString {
        try {
            return PlatformFFI::instance(engine).translate(key, PlatformFFI::localeName());
        } catch (const std::exception &) {
            return key;
        }
    });
}

QString translate(engine::Engine &engine, const QString &key)
{
    static const QString separator = QStringLiteral(": ");
    if (key.startsWith(QLatin1String("Failed to")) && key.contains(separator)) {
        QStringList parts = key.split(separator);
        for (QString &part : parts)
            part = translate(engine, part);
        return parts.join(separator);
    }
    return lookUp(engine, key);
}

} // namespace quillon::shell
