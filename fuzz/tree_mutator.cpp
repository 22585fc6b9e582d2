/*
 * Edits a parsed JSON tree in place with one weighted random edit, then writes it back as bounded
 * text. mutate collects pointers to the tree's nodes and draws an edit by weight. It narrows the
 * candidates to nodes that suit that edit and hands one of them to apply. apply builds the
 * replacement through value, number, text, key, other_type, boundary_number and graft, all drawing
 * from the shared Random and the dictionary's keys. Node pointers from collect go stale once the
 * tree changes, so each mutate collects afresh and applies a single edit.
 */
#include "tree_mutator.h"

#include <cstdint>
#include <iterator>
#include <limits>

namespace fuzz {
namespace {

// The keys with a NUL are built with an explicit length: built from the literal alone, each would
// end at its first NUL, so "\0id" would become an empty string.
const std::vector<std::string>& hostile_keys() {
  static const std::vector<std::string> keys = {
      std::string("\0repeated", 9), std::string("\0", 1), std::string("\0id", 3), "", " ", "__proto__", "constructor",
      "prototype", "toString", "id", "cmd", "args", "kind", "type", "data", "value", "\xEF\xBB\xBF", "\u202E", "\x7F",
      std::string(300, 'k')};
  return keys;
}

// 0, -1 and the ends of each type a reader may hold a number in, with the first value past some.
const std::vector<Tree>& number_limits() {
  using i32 = std::numeric_limits<std::int32_t>;
  using u32 = std::numeric_limits<std::uint32_t>;
  using i64 = std::numeric_limits<std::int64_t>;
  using u64 = std::numeric_limits<std::uint64_t>;
  using f64 = std::numeric_limits<double>;
  // Each value one past a limit is computed in a wider type so it cannot overflow:
  // int64(i32::max()) + 1 is 2147483648. f64::min() is the smallest positive normal double;
  // lowest() is the most negative one.
  static const std::vector<Tree> limits = {
      0, -1, 1, i32::max(), i32::min(), std::int64_t(i32::max()) + 1, u32::max(), std::uint64_t(u32::max()) + 1,
      i64::max(), i64::min(), std::uint64_t(i64::max()) + 1, u64::max(), f64::max(), f64::lowest(), f64::min(),
      f64::denorm_min(), -0.0};
  return limits;
}

// How often an edit is drawn against the others. A value's edge most: an empty name or a zero count is
// what a reader forgets, and one edit reaches one node of many.
constexpr unsigned weight(Edit e) {
  // With the fourteen edits the weights add up to 4 + 2 + 12 = 18, so Boundary is drawn 4 times in
  // 18 and SwapType 2 times.
  switch (e) {
    case Edit::Boundary: return 4;
    case Edit::SwapType: return 2;
    default: return 1;
  }
}

// Walks the weights, subtracting each one until the draw falls inside an edit's share: a draw of 5
// passes Replace (4) leaving 1, which is less than SwapType's 2, so SwapType is returned.
Edit draw_edit(Random& random) {
  unsigned total = 0;
  for (std::size_t e = 0; e < kEditCount; ++e) total += weight(static_cast<Edit>(e));
  auto at = random.below(total);
  std::size_t e = 0;
  while (at >= weight(static_cast<Edit>(e))) at -= weight(static_cast<Edit>(e++));
  return static_cast<Edit>(e);
}

void collect(Tree& t, std::vector<Tree*>& out, int depth) {
  // Caps the list near 20000 nodes and the walk at depth 200, bounding memory and recursion. Nodes
  // past either cap are never chosen for an edit.
  if (out.size() > 20000 || depth > 200) return;
  out.push_back(&t);
  if (t.is_structured())
    for (auto& child : t) collect(child, out, depth + 1);
}

// One level around a tree, moved in: an initializer list would copy the whole tree at every level.
Tree wrap(Tree inner, const char* key) {
  // A null key means an array of one element; otherwise an object with one member.
  Tree out = key ? Tree::object() : Tree::array();
  if (key) out[key] = std::move(inner);
  else out.push_back(std::move(inner));
  return out;
}

// The advance steps one member at a time through the ordered container, so it costs i steps. i
// must be below the object's size.
Tree::iterator member_at(Tree& object, std::size_t i) {
  auto it = object.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(i));
  return it;
}

// The length check runs on entering each node, so the text can pass limit by up to one node's
// worth before writing stops.
void write_tree(const Tree& t, std::string& out, int depth, std::size_t limit) {
  if (out.size() > limit) return;
  if (depth > 400) {  // deeper than any parser here takes: cut, the text stays well formed
    out += "null";
    return;
  }
  if (t.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = t.begin(); it != t.end(); ++it) {
      if (!first) out += ',';
      first = false;
      // Keys and leaves are dumped with the replace handler, so invalid UTF-8 in a string becomes
      // U+FFFD rather than throwing.
      out += Tree(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      out += ':';
      write_tree(it.value(), out, depth + 1, limit);
    }
    out += '}';
  } else if (t.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (i) out += ',';
      write_tree(t[i], out, depth + 1, limit);
    }
    out += ']';
  } else {
    out += t.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

std::string TreeMutator::text() {
  // The default case takes draw 7, so each of the eight kinds is drawn one time in eight.
  switch (random_.below(8)) {
    case 0: return std::string(1 + random_.below(8), static_cast<char>(random_.below(32)));  // control characters, NUL among them
    case 1: return std::string(random_.below(2) ? 1000 : 70000, 'A');
    case 2: return "\u202Eevil\u2066";
    case 3: return "%s%n{}{0}\\";
    case 4: return "../../../../etc/passwd";
    // A random 64-bit value written as decimal text: a string that parses as a number.
    case 5: return std::to_string(static_cast<std::int64_t>(random_.bits()));
    case 6: {
      std::string s;
      // Up to 11 characters from the printable ASCII range 32 to 126.
      for (std::size_t i = 0, n = random_.below(12); i < n; ++i) s += static_cast<char>(32 + random_.below(95));
      return s;
    }
    default: return random_.of(hostile_keys());
  }
}

std::string TreeMutator::key() {
  // When the dictionary has keys, seven draws in ten take one of them.
  if (!words_.keys().empty() && random_.below(10) < 7) return random_.of(words_.keys());
  if (random_.below(2)) return random_.of(hostile_keys());
  return text();
}

Tree TreeMutator::number() {
  static const std::int64_t ints[] = {0, 1, -1, 2, 7, 10, 60000, 255, 256, 65535, 65536, 2147483647, -2147483648LL,
                                      4294967295LL, 4294967296LL, 9007199254740993LL,
                                      std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min()};
  static const double reals[] = {0.5, -0.0, 1e-300, 5e-324, 1e308, 1.7976931348623157e308, -1.7976931348623157e308,
                                 3.4028235677973366e38, 1e39, 0.1, -1.5, 1e19, 9.2233720368547758e18};
  switch (random_.below(4)) {
    case 0: return random_.of(ints);
    case 1: return random_.of(reals);
    // One of the three largest 64-bit unsigned values.
    case 2: return std::numeric_limits<std::uint64_t>::max() - random_.below(3);
    // Shifting a random 64-bit value right by 0 to 63 spreads the results over every magnitude,
    // not just large ones.
    default: return static_cast<std::int64_t>(random_.bits() >> random_.below(64));
  }
}

Tree TreeMutator::value(int depth) {
  // From depth 3 on, only cases 0 to 4 can be drawn, so no more containers are made. The deepest
  // containers therefore hold values made at depth 3. Cases 3 and 4 both give strings, making text
  // twice as likely as the other kinds.
  switch (random_.below(depth > 2 ? 5 : 7)) {
    case 0: return nullptr;
    case 1: return static_cast<bool>(random_.below(2));
    case 2: return number();
    case 3:
    case 4: return random_.below(2) && !words_.keys().empty() ? Tree(random_.of(words_.keys())) : Tree(text());
    case 5: {
      Tree a = Tree::array();
      for (std::size_t i = 0, n = random_.below(4); i < n; ++i) a.push_back(value(depth + 1));
      return a;
    }
    default: {
      Tree o = Tree::object();
      // A repeated key overwrites the earlier member, so the object can end up with fewer than n
      // members.
      for (std::size_t i = 0, n = random_.below(4); i < n; ++i) o[key()] = value(depth + 1);
      return o;
    }
  }
}

Tree TreeMutator::boundary_number(const Tree& now) {
  // Now and then the neighbour of the value itself: one past a limit the input already sits at.
  if (now.is_number_integer() && random_.one_in(4)) {
    auto v = now.get<std::int64_t>();
    // Integers at the int64 extremes are excluded, so v + 1 and v - 1 cannot overflow.
    if (v > std::numeric_limits<std::int64_t>::min() && v < std::numeric_limits<std::int64_t>::max())
      return random_.below(2) ? v + 1 : v - 1;
  }
  return random_.of(number_limits());
}

// A plain value whose type differs from that of `now`.
Tree TreeMutator::other_type(const Tree& now) {
  // Redraws until the type differs. Integers and floats count as one type, so a number is never
  // swapped for another number.
  for (;;) {
    Tree v;
    switch (random_.below(6)) {
      case 0: v = nullptr; break;
      case 1: v = static_cast<bool>(random_.below(2)); break;
      case 2: v = random_.of(number_limits()); break;
      case 3: v = random_.below(2) ? std::string() : text(); break;
      case 4: v = Tree::array(); break;
      default: v = Tree::object(); break;
    }
    if (v.type() != now.type() && !(v.is_number() && now.is_number())) return v;
  }
}

// With no parents, or a parent that is not valid JSON (parse returns discarded instead of
// throwing), a freshly made value takes the graft's place.
Tree TreeMutator::graft() {
  if (pool_.empty()) return value(0);
  auto other = Tree::parse(random_.of(pool_), nullptr, false);
  if (other.is_discarded()) return value(0);
  std::vector<Tree*> nodes;
  collect(other, nodes, 0);
  // The chosen node is copied into the result before the parsed parent goes out of scope.
  return *random_.of(nodes);
}

void TreeMutator::mutate(Tree& root) {
  auto edit = draw_edit(random_);
  std::vector<Tree*> nodes;
  collect(root, nodes, 0);
  // A tree already past the input limit only shrinks or changes: growing it further costs time and is
  // cut off anyway.
  if (nodes.size() > 4000 && grows(edit)) edit = Edit::Drop;
  // An edit of members or elements goes to a container that has them, a value's edit to any node, the
  // others half the time to a container: in a large answer most nodes are leaves, and a list that grows
  // (more players, more scenes) is reached only through its container.
  std::vector<Tree*> fit;
  // Add accepts empty containers. Drop, Rename, Repeat and RepeatKey need at least one member or
  // element.
  switch (edit) {
    case Edit::RepeatKey:
      for (auto* t : nodes)
        if (t->is_object() && !t->empty()) fit.push_back(t);
      break;
    case Edit::Add:
    case Edit::Drop:
    case Edit::Rename:
    case Edit::Repeat:
      for (auto* t : nodes)
        if (t->is_structured() && (edit == Edit::Add || !t->empty())) fit.push_back(t);
      break;
    case Edit::Wrap:
    case Edit::Nest:
    case Edit::Graft:
      if (random_.below(2))
        for (auto* t : nodes)
          if (t->is_structured() && !t->empty()) fit.push_back(t);
      break;
    default: break;  // a value's edit: any node
  }
  // When no node fits, any node is used. apply then either leaves it unchanged or falls back to a
  // plain replacement.
  apply(edit, fit.empty() ? *random_.of(nodes) : *random_.of(fit));
}

void TreeMutator::apply(Edit edit, Tree& n) {
  switch (edit) {
    case Edit::Replace: n = value(0); break;
    case Edit::Boundary:
      // A null has no edge of its own, so it falls through to other_type.
      if (n.is_string()) n = std::string();
      else if (n.is_array()) n = Tree::array();
      else if (n.is_object()) n = Tree::object();
      else if (n.is_number()) n = boundary_number(n);
      else if (n.is_boolean()) n = !n.get<bool>();
      else n = other_type(n);
      break;
    case Edit::SwapType: n = other_type(n); break;
    case Edit::Retype:
      // Retype examples: 7 becomes "7", true becomes 1, {"a":1,"b":2} becomes [1,2], [x,y] becomes
      // {"0":x,"1":y}, and null becomes {}.
      if (n.is_number()) n = n.dump();
      else if (n.is_string()) {
        // Any JSON text in the string is taken, not only numbers: "[1]" becomes an array. Text
        // that does not parse, such as "abc", becomes its length, 3.
        auto num = Tree::parse(n.get<std::string>(), nullptr, false);
        n = num.is_discarded() ? Tree(n.get<std::string>().size()) : num;
      } else if (n.is_boolean()) n = n.get<bool>() ? 1 : 0;
      else if (n.is_object()) {
        Tree a = Tree::array();
        for (auto& v : n) a.push_back(v);
        n = std::move(a);
      } else if (n.is_array()) {
        Tree o = Tree::object();
        for (std::size_t i = 0; i < n.size(); ++i) o[std::to_string(i)] = n[i];
        n = std::move(o);
      } else n = Tree::object();
      break;
    case Edit::Number: n = number(); break;
    case Edit::Hostile:
      if (n.is_object()) n[random_.of(hostile_keys())] = value(2);
      else n = text();
      break;
    case Edit::Add:
      if (n.is_object()) n[key()] = value(1);
      else if (n.is_array()) n.insert(n.begin() + static_cast<std::ptrdiff_t>(random_.below(n.size() + 1)), value(1));
      else n = value(0);
      break;
    case Edit::Drop:
      if (n.is_object() && !n.empty()) n.erase(member_at(n, random_.below(n.size())).key());
      else if (n.is_array() && !n.empty()) n.erase(random_.below(n.size()));
      break;
    case Edit::Rename:
      if (n.is_object() && !n.empty()) {
        auto it = member_at(n, random_.below(n.size()));
        // The value and key are copied before erase, which invalidates it. If the new key already
        // exists, its member is overwritten and the object shrinks by one.
        Tree v = it.value();
        std::string old = it.key();
        n.erase(old);
        n[key()] = std::move(v);
      } else if (n.is_array() && !n.empty()) {
        n.push_back(n[random_.below(n.size())]);
      }
      break;
    case Edit::RepeatKey:
      if (n.is_object() && !n.empty()) {
        auto it = member_at(n, random_.below(n.size()));
        std::string k = it.key();
        Tree v = random_.below(2) ? Tree(it.value()) : value(1);
        // Past the map's own insert, which would overwrite: the member list itself takes the key again.
        auto& members = static_cast<Tree::object_t::Container&>(n.get_ref<Tree::object_t&>());
        members.emplace_back(std::move(k), std::move(v));
      }
      break;
    case Edit::Repeat:
      if (n.is_array() && !n.empty()) {
        // The element is copied first, since push_back may reallocate the array and leave a
        // reference into it dangling.
        Tree copy = n[random_.below(n.size())];
        for (std::size_t i = 0, k = 1 + random_.below(8); i < k; ++i) n.push_back(copy);
      } else if (n.is_object() && !n.empty()) {
        auto it = member_at(n, random_.below(n.size()));
        const std::string k = it.key();
        Tree copy = it.value();
        // The copies get keys formed from the key plus an index: "id" gives "id0", "id1" and so
        // on, overwriting any members that already have those names.
        for (std::size_t i = 0, count = 1 + random_.below(8); i < count; ++i) n[k + std::to_string(i)] = copy;
      }
      break;
    case Edit::Wrap: {
      Tree inner = std::move(n);
      // key() returns a temporary string whose c_str() stays valid until the end of this full
      // expression, by which time wrap has copied it in.
      n = random_.below(2) ? wrap(std::move(inner), nullptr) : wrap(std::move(inner), key().c_str());
      break;
    }
    case Edit::Nest: {
      static const std::size_t depths[] = {62, 63, 64, 65, 66, 128};
      // Two draws in three take a depth from the list; otherwise any depth from 1 to 200.
      std::size_t k = random_.below(3) ? random_.of(depths) : 1 + random_.below(200);
      Tree inner = std::move(n);
      bool objects = random_.below(2);
      // Each level moves the tree in, so building k levels costs k steps rather than copying the
      // whole tree each time.
      for (std::size_t i = 0; i < k; ++i) inner = wrap(std::move(inner), objects ? "a" : nullptr);
      n = std::move(inner);
      break;
    }
    case Edit::Graft: n = graft(); break;
  }
}

std::string TreeMutator::write(const Tree& tree, std::size_t limit) const {
  std::string out;
  write_tree(tree, out, 0, limit);
  return out;
}

}  // namespace fuzz
