#include "common/strict_record.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "common/json_end.h"

namespace kelvane::rec::strict {

const RepeatedKeys* RepeatedKeys::member(std::string_view key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : it->second.get();
}

const RepeatedKeys* RepeatedKeys::element(std::size_t index) const {
  auto it = elements_.find(index);
  return it == elements_.end() ? nullptr : it->second.get();
}

std::optional<std::string> RepeatedKeys::first() const {
  if (!keys_.empty()) return keys_.front();
  for (const auto& [key, below] : members_)
    if (auto k = below->first()) return k;
  for (const auto& [index, below] : elements_)
    if (auto k = below->first()) return k;
  return std::nullopt;
}

// Builds the tree from the reader's events, as the library's own builder does, and notes the keys each
// object repeats. The library's builder with a callback is no choice: it scans the whole parent at the
// end of every object, which makes an array of many small objects take quadratic time.
class RepeatsBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(std::move(v)); }
  bool start_object(std::size_t) override { return open(Json::object(), true); }
  bool start_array(std::size_t) override { return open(Json::array(), false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    auto& frame = open_.back();
    if (!frame.seen.insert(key).second) {
      frame.marks.keys_.push_back(key);
      // The later value replaces the earlier one in the tree, and so do its repeats.
      frame.marks.members_.erase(key);
    }
    element_ = &(*frame.value)[key];
    frame.key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  Result<MarkedTree> finish(bool parsed) {
    if (!parsed) {
      if (error_) return fail(std::move(*error_));
      return fail("JSON reader stopped");
    }
    return MarkedTree{std::move(root_), std::move(root_marks_)};
  }

 private:
  struct Open {
    Json* value = nullptr;
    bool object = false;
    std::string key_in_parent;
    std::size_t index_in_parent = 0;
    std::set<std::string, std::less<>> seen;
    std::string key;       // the member being read
    std::size_t next = 0;  // the elements read so far
    RepeatedKeys marks;
  };

  // Where the next value goes: the root, the end of the open array, or the member just keyed.
  template <class V>
  Json* place(V&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    auto& frame = open_.back();
    if (frame.object) {
      *element_ = Json(std::forward<V>(v));
      return element_;
    }
    ++frame.next;
    frame.value->emplace_back(std::forward<V>(v));
    return &frame.value->back();
  }

  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  bool open(Json empty, bool object) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      error_ = fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    Open frame;
    frame.object = object;
    if (!open_.empty()) {
      if (open_.back().object)
        frame.key_in_parent = open_.back().key;
      else
        frame.index_in_parent = open_.back().next;
    }
    // An open container's parent gains nothing until it closes, so the pointer stays good.
    frame.value = place(std::move(empty));
    open_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    Open frame = std::move(open_.back());
    open_.pop_back();
    if (frame.marks.empty()) return true;
    if (open_.empty()) {
      root_marks_ = std::move(frame.marks);
      return true;
    }
    auto below = std::make_unique<RepeatedKeys>(std::move(frame.marks));
    auto& parent = open_.back();
    if (parent.object)
      parent.marks.members_[std::move(frame.key_in_parent)] = std::move(below);
    else
      parent.marks.elements_[frame.index_in_parent] = std::move(below);
    return true;
  }

  std::vector<Open> open_;
  Json* element_ = nullptr;
  Json root_;
  RepeatedKeys root_marks_;
  std::optional<std::string> error_;
};

Result<MarkedTree> parse_marking_repeats(std::string_view text) {
  RepeatsBuilder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  auto tree = builder.finish(parsed);
  if (tree)
    if (auto whole = refuse_text_after_nul(text); !whole) return fail(std::move(whole.error()));
  return tree;
}

}  // namespace kelvane::rec::strict
