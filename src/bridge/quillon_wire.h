// The core library's symbol table: each export is looked up on first use
// and kept for the life of the engine. A failed lookup keeps nothing, so
// the next use tries again.
#pragma once

#include "quillon_operations.h"

#include <QFunctionPointer>
#include <QString>

#include <array>
#include <functional>

class QLibrary;

namespace quillon {

enum class SupportExport {
    NewUint8List,
    NewInt32List,
    NewStringList,
    FreeWireSyncReturn,
    StorePostCObject,
    Count
};

class QuillonWire
{
public:
    // Answers the address of an exported symbol, or null.
    using SymbolLookup = std::function<QFunctionPointer(const char *symbol)>;

    explicit QuillonWire(SymbolLookup lookup);

    static SymbolLookup lookupIn(QLibrary &library);

    // Throw SymbolLookupError when the library lacks the export.
    QFunctionPointer resolve(const ops::Descriptor &op);
    QFunctionPointer resolve(SupportExport which);

    template<typename Fn>
    Fn resolveAs(SupportExport which)
    {
        return reinterpret_cast<Fn>(resolve(which));
    }

private:
    QFunctionPointer lookup(const char *symbol);

    SymbolLookup m_lookup;
    std::array<QFunctionPointer, ops::kOperationCount> m_exports{};
    std::array<QFunctionPointer, static_cast<size_t>(SupportExport::Count)> m_support{};
};

} // namespace quillon
