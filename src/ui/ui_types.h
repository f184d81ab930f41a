// Small value types that several shell headers share.
#pragma once

namespace quillon::shell {

// The local service as the home page's status bar shows it.
enum class SvcStatus { notReady, connecting, ready };
// What a typed character does in a list: start a search or go to the next match.
enum class ListSearchAction { search, next };

} // namespace quillon::shell
