/*
 * Builds the engine's single binding and hands the core the function it posts messages with.
 */
#include "quillon_impl.h"

namespace quillon {

namespace {
const QString kBindingClass = QStringLiteral("QuillonImpl");
}

QuillonImpl::QuillonImpl(engine::Engine &engine, QuillonWire::SymbolLookup lookup)
    : m_platform(engine, std::move(lookup))
{
    auto &built = engine.bindingClasses();
    if (built.contains(kBindingClass))
        throw std::logic_error("The binding must be a single instance in an engine: " + kBindingClass.toStdString());
    // Claimed before the core is called and given back only if that call fails; the destructor
    // leaves the claim in place.
    built.insert(kBindingClass);
    try {
        m_platform.wire().resolveAs<store_post_cobject_fn>(SupportExport::StorePostCObject)(engine::Engine::postFunction());
    } catch (...) {
        // A binding that failed to build may be tried again.
        built.remove(kBindingClass);
        throw;
    }
}

QuillonImpl::~QuillonImpl() = default;

} // namespace quillon
