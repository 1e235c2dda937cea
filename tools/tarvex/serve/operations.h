// SPDX-License-Identifier: Apache-2.0
// The keys each operation of the JSON-lines protocol (docs/serve.md)
// takes. They are checked before the operation's handler runs, so that
// every operation refuses a key it does not know, or one it lacks, in the
// same plain words.
#ifndef TARVEX_TOOLS_SERVE_OPERATIONS_H
#define TARVEX_TOOLS_SERVE_OPERATIONS_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::cli::serve {

struct OperationKeys {
  std::string name;  // the request's "op"
  // Each entry must be given: one key, or alternatives of which at least
  // one is given ("command" or "code").
  std::vector<std::vector<std::string>> required;
  std::vector<std::string> optional;
};

// Keys any request may carry whatever its operation: "op", "id", "token".
bool IsEnvelopeKey(const std::string& key);

// What is wrong with the request's keys for `operation`, in words for its
// client; none when nothing is. Only presence is checked: each handler
// checks its keys' types and ranges.
std::optional<std::string> KeysProblem(const OperationKeys& operation,
                                       const nlohmann::json& request);

// Every operation the server answers, in the order docs/serve.md lists
// them.
std::vector<OperationKeys> JsonOperationKeys();

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_OPERATIONS_H
