// Names and paths from a peer as the window shows them. A bidirectional
// embedding, override or isolate control (U+202A-202E, U+2066-2069) would
// reorder what follows it, so that "invoice<U+202E>fdp.exe" reads as a PDF:
// each one is shown as its code instead, in lists and questions alike.
#pragma once

#include <QString>

namespace quillon::files {

QString shownName(const QString &text);

} // namespace quillon::files
