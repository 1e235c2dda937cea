// SPDX-License-Identifier: Apache-2.0
// The JSON records a document describes, as docs/json.md and docs/serve.md
// both write them: a "## Keys" table of each key's JSON type (`integer`,
// `number`, `seconds` for a number written with six decimals, `string`,
// `boolean`, `array`, `object`, `map` for an object keyed by data, `any`;
// "or null" after it where null is allowed), and under
// "## Records" a heading per record type with its `Always:` and
// `Sometimes:` keys, the event table of the `event` record and ```json
// examples. Checks a printed line against them.
#ifndef TARVEX_TESTS_TOOLS_RECORD_SCHEMA_H
#define TARVEX_TESTS_TOOLS_RECORD_SCHEMA_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::testing {

class RecordSchema {
 public:
  struct KeyType {
    std::string base;
    bool nullable = false;
  };
  struct Keys {
    std::set<std::string> always;
    std::set<std::string> sometimes;
  };

  // Reads the document at `path`; what is wrong with it is in problems().
  explicit RecordSchema(const std::string& path);

  // What is wrong with one line; empty when it follows the document. Each
  // record type met, and "event:NAME" for each event, goes into `seen`.
  std::vector<std::string> Check(const std::string& line,
                                 std::set<std::string>* seen = nullptr) const;

  const std::map<std::string, KeyType>& keys() const { return keys_; }
  const std::map<std::string, Keys>& records() const { return records_; }
  // Each event's own keys.
  const std::map<std::string, std::set<std::string>>& events() const { return events_; }
  // Each example line with the record heading it stands under.
  const std::vector<std::pair<std::string, std::string>>& examples() const { return examples_; }
  // In the document itself: a key listed twice or listed for a record
  // without a row in the key table, a file that cannot be read.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::map<std::string, KeyType> keys_;
  std::map<std::string, Keys> records_;
  std::map<std::string, std::set<std::string>> events_;
  std::vector<std::pair<std::string, std::string>> examples_;
  std::vector<std::string> problems_;
};

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_RECORD_SCHEMA_H
