#pragma once
// The structure-aware mutator: an input that is JSON is edited as a tree and written out again.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dictionary.h"
#include "random.h"

namespace fuzz {

// Ordered, so that a written tree keeps its input's order; its members are a vector, so an object can
// hold a key twice.
using Tree = nlohmann::ordered_json;

enum class Edit {
  Replace,    // any value in its place
  Boundary,   // the edge of its own type: "", [] or {}, 0, -1 or a number type's limit, the other boolean
  SwapType,   // a plain value of another type
  Retype,     // the same value in another type: "7" for 7, an array of an object's values
  Number,     // a number that readers trip on
  Hostile,    // a hostile member added, or hostile text in its place
  Add,        // a member or element added
  Drop,       // a member or element removed
  Rename,     // a key renamed, its value kept; in an array, an element appended again
  RepeatKey,  // a member given twice in one object, with its value or another
  Repeat,     // an element or member repeated a few times: longer lists than any fixture holds
  Wrap,       // wrapped once in an array or an object
  Nest,       // nested to about the depth limit
  Graft,      // a part of another input in its place
};
inline constexpr std::size_t kEditCount = static_cast<std::size_t>(Edit::Graft) + 1;

// The edits that make a tree larger.
constexpr bool grows(Edit e) {
  return e == Edit::Add || e == Edit::RepeatKey || e == Edit::Repeat || e == Edit::Wrap || e == Edit::Nest;
}

class TreeMutator {
 public:
  // `pool` holds the parents, for grafts.
  TreeMutator(Random& random, const Dictionary& words, const std::vector<std::string>& pool)
      : random_(random), words_(words), pool_(pool) {}

  // One edit, drawn, at a node drawn from the tree.
  void mutate(Tree& root);
  void apply(Edit edit, Tree& node);

  // The tree as JSON text. Writing stops once the text passes `limit` (it is cut there anyway), and
  // nesting past any parser's depth is written as null.
  std::string write(const Tree& tree, std::size_t limit) const;

 private:
  Tree value(int depth);
  Tree number();
  Tree boundary_number(const Tree& now);
  Tree other_type(const Tree& now);
  std::string text();
  std::string key();
  Tree graft();

  Random& random_;
  const Dictionary& words_;
  const std::vector<std::string>& pool_;
};

}  // namespace fuzz
