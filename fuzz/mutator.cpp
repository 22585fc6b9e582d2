#include "mutator.h"

namespace fuzz {

std::string Mutator::child(std::size_t max_len) {
  // Half the time a corpus input: most inputs kept for a new outcome are refusals, each of its own
  // kind, and a fault behind the reader is reached from an input the reader takes.
  const std::string& parent =
      corpus_size_ && random_.below(2) ? pool_[random_.below(corpus_size_)] : random_.of(pool_);
  std::string child;
  auto tree = Tree::parse(parent, nullptr, false);
  if (!tree.is_discarded() && random_.below(10) < 8) {
    for (std::size_t i = 0, n = 1 + random_.below(3); i < n; ++i) tree_.mutate(tree);
    child = tree_.write(tree, max_len);
    if (random_.one_in(5)) bytes_.mutate(child);
  } else {
    child = parent;
    for (std::size_t i = 0, n = 1 + random_.below(4); i < n; ++i) bytes_.mutate(child);
  }
  if (child.size() > max_len) child.resize(max_len);
  return child;
}

}  // namespace fuzz
