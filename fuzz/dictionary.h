#pragma once
// The words the mutators insert: those of the -dict files and those the target adds at run time.
#include <set>
#include <string>
#include <vector>

namespace fuzz {

class Dictionary {
 public:
  // A bare word is a key and, written as a JSON string, a token; a quoted one is both as it stands.
  void add(std::string word);
  // libFuzzer's format: name="value" or "value" per line, with \\, \" and \xNN escapes; # comments.
  bool load(const std::string& path);

  const std::vector<std::string>& tokens() const { return tokens_; }  // inserted into text
  const std::vector<std::string>& keys() const { return keys_; }      // used as keys and strings

 private:
  std::vector<std::string> tokens_;
  std::vector<std::string> keys_;
  std::set<std::string> known_;
};

}  // namespace fuzz
