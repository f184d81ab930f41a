/*
 * Resolves exports by name through the lookup function it was given, and fills a cache slot only
 * after lookup has returned, so the exception for a missing symbol leaves the slot null.
 */
#include "quillon_wire.h"

#include "core_call_error.h"

#include <QLibrary>

#include <string>

namespace quillon {

namespace {

// Indexed by SupportExport, so the order must match the enum; the assertion below checks only the
// count.
constexpr const char *kSupportNames[] = {
    "new_uint_8_list_0",
    "new_int_32_list_0",
    "new_StringList_0",
    "free_WireSyncReturn",
    "store_post_cobject",
};
static_assert(std::size(kSupportNames) == static_cast<size_t>(SupportExport::Count));

} // namespace

QuillonWire::QuillonWire(SymbolLookup lookup)
    : m_lookup(std::move(lookup))
{
}

QuillonWire::SymbolLookup QuillonWire::lookupIn(QLibrary &library)
{
    // The closure keeps a reference, so the library object must outlive it.
    return [&library](const char *symbol) { return library.resolve(symbol); };
}

QFunctionPointer QuillonWire::lookup(const char *symbol)
{
    QFunctionPointer fn = m_lookup ? m_lookup(symbol) : nullptr;
    if (!fn)
        throw SymbolLookupError(std::string("Failed to lookup symbol '") + symbol + "'");
    return fn;
}

QFunctionPointer QuillonWire::resolve(const ops::Descriptor &op)
{
    QFunctionPointer &slot = m_exports[static_cast<size_t>(op.index)];
    // An operation named abc is looked up as wire_abc.
    if (!slot)
        slot = lookup((std::string("wire_") + op.name).c_str());
    return slot;
}

QFunctionPointer QuillonWire::resolve(SupportExport which)
{
    QFunctionPointer &slot = m_support[static_cast<size_t>(which)];
    if (!slot)
        slot = lookup(kSupportNames[static_cast<size_t>(which)]);
    return slot;
}

} // namespace quillon
