#pragma once
// The parents and what is made of them: mostly JSON trees edited, sometimes bytes changed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_mutator.h"
#include "dictionary.h"
#include "random.h"
#include "tree_mutator.h"

namespace fuzz {

class Mutator {
 public:
  Mutator(std::uint64_t seed, const Dictionary& words) : random_(seed), tree_(random_, words, pool_), bytes_(random_, words, pool_) {}

  // The corpus inputs come first; the inputs kept while fuzzing follow.
  void add_corpus_input(std::string input) {
    pool_.push_back(std::move(input));
    corpus_size_ = pool_.size();
  }
  void add_parent(std::string input) { pool_.push_back(std::move(input)); }
  std::size_t parents() const { return pool_.size(); }

  // A child of a parent drawn from the pool, at most `max_len` bytes.
  std::string child(std::size_t max_len);

 private:
  Random random_;
  std::vector<std::string> pool_;
  std::size_t corpus_size_ = 0;
  TreeMutator tree_;
  ByteMutator bytes_;
};

}  // namespace fuzz
