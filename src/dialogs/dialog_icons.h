// Icons of the dialogs' fields, drawn as vectors in one neutral grey that
// reads on both themes.
#pragma once

#include <QIcon>

namespace quillon::dialogs {

enum class FieldIcon { lock, eye, eyeOff, refresh, account, email };

QIcon fieldIcon(FieldIcon icon);

} // namespace quillon::dialogs
