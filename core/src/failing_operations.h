// Operations that the peers document makes fail, for tests and demos: its
// top-level "failing_operations" ({operation: message}) makes each named
// operation answer an error with that message instead of running;
// "main_set_local_option:<key>" fails the setting of that one local option.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quillon::core {

// Takes the document's "failing_operations"; a document without them (or
// one that is not an object) clears the failures.
void setFailingOperations(const nlohmann::json &document);
// Throws the CoreError asked for op, if any.
void failIfAsked(const std::string &op);

} // namespace quillon::core
