// SPDX-License-Identifier: Apache-2.0
#include "serve/operations.h"

#include <algorithm>
#include <map>

namespace tarvex::cli::serve {

namespace {

// Checks a request's keys against an operation's lists and words the first problem for the client.
// KeysProblem looks for lacking keys before unknown ones, so a request with both hears only of
// what it lacks. The table of meanings merely explains keys in messages; which keys are allowed
// comes from the OperationKeys passed in.
const char* const kEnvelopeKeys[] = {"op", "id", "token"};

// What a needed key holds, for the message that says it is missing.
const std::map<std::string, std::string>& KeyMeanings() {
  static const std::map<std::string, std::string> meanings = {
      {"camera", "a camera's name or identifier"},
      {"command", "host command words as tarvex send takes them, e.g. \"up\""},
      {"code", "a command code, 0 to 65535"},
      {"speed", "the speed word, 0 to 65535"},
  };
  return meanings;
}

// A key without an entry in KeyMeanings is quoted and gets no explanation.
std::string Named(const std::string& key) {
  const auto found = KeyMeanings().find(key);
  return "\"" + key + "\"" + (found == KeyMeanings().end() ? "" : " (" + found->second + ")");
}

std::string ListOf(const std::vector<std::string>& keys, const char* last) {
  std::string text;
  for (size_t i = 0; i < keys.size(); ++i) {
    // The last separator is the word without a comma: with "and", three keys read "a", "b" and
    // "c"; a single key gets no separator.
    if (i > 0) text += i + 1 == keys.size() ? std::string(" ") + last + " " : ", ";
    text += "\"" + keys[i] + "\"";
  }
  return text;
}

std::vector<std::string> KeysTaken(const OperationKeys& operation) {
  std::vector<std::string> keys;
  // Alternatives are flattened, so a request may give several keys of one choice at once.
  for (const auto& choice : operation.required)
    keys.insert(keys.end(), choice.begin(), choice.end());
  keys.insert(keys.end(), operation.optional.begin(), operation.optional.end());
  return keys;
}

}  // namespace

bool IsEnvelopeKey(const std::string& key) {
  return std::find(std::begin(kEnvelopeKeys), std::end(kEnvelopeKeys), key) !=
         std::end(kEnvelopeKeys);
}

std::optional<std::string> KeysProblem(const OperationKeys& operation,
                                       const nlohmann::json& request) {
  const std::string op = "\"" + operation.name + "\"";
  for (const auto& choice : operation.required) {
    // One key of the choice is enough, and a key whose value is null counts as given. If
    // {"command", "code"} has neither, the message names both, joined by "or".
    if (std::any_of(choice.begin(), choice.end(),
                    [&](const std::string& key) { return request.contains(key); }))
      continue;
    std::string text;
    for (const std::string& key : choice) text += (text.empty() ? "" : " or ") + Named(key);
    return op + " needs " + text;
  }
  const std::vector<std::string> taken = KeysTaken(operation);
  for (const auto& [key, value] : request.items()) {
    if (IsEnvelopeKey(key) || std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
    return op + " takes no key \"" + key + "\"; " +
           (taken.empty()
                ? "it takes only \"op\", \"id\" and \"token\""
                : "besides \"op\", \"id\" and \"token\" it takes " + ListOf(taken, "and"));
  }
  return std::nullopt;
}

}  // namespace tarvex::cli::serve
