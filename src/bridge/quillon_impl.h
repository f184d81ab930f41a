// The binding of the core library: one method per core operation.
#pragma once

#include "event_to_ui.h"
#include "quillon_platform.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <optional>

namespace quillon {

class QuillonImpl
{
public:
    // Builds the one binding of an engine: resolves store_post_cobject and
    // hands the core the engine's post function. Throws SymbolLookupError, or
    // std::logic_error for a second binding in the same engine.
    QuillonImpl(engine::Engine &engine, QuillonWire::SymbolLookup lookup);
    ~QuillonImpl();
    QuillonImpl(const QuillonImpl &) = delete;
    QuillonImpl &operator=(const QuillonImpl &) = delete;

    QuillonPlatform &platform() { return m_platform; }

#include "quillon_impl_methods.inc"

private:
    QuillonPlatform m_platform;
};

} // namespace quillon
