#pragma once
// The byte-level mutator: for inputs that are not JSON, and for the text a tree was written as.
#include <string>
#include <vector>

#include "dictionary.h"
#include "random.h"

namespace fuzz {

class ByteMutator {
 public:
  // `pool` holds the parents, for splices.
  ByteMutator(Random& random, const Dictionary& words, const std::vector<std::string>& pool)
      : random_(random), words_(words), pool_(pool) {}

  // One change: a bit flipped, a JSON special or token or escape inserted, a span cut, repeated or
  // spliced from another parent, the tail cut off.
  void mutate(std::string& s);

 private:
  Random& random_;
  const Dictionary& words_;
  const std::vector<std::string>& pool_;
};

}  // namespace fuzz
