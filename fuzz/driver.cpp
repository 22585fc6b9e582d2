// A seeded, structure-aware fuzz driver for libFuzzer-style targets, built with the project's own
// compiler under AddressSanitizer + UBSan. It takes libFuzzer's flags that CI uses:
//   target [-max_total_time=S] [-runs=N] [-timeout=S] [-dict=FILE]... [-artifact_prefix=DIR/]
//          [-seed=N] [-max_len=N] CORPUS_DIR_OR_FILE...
// Every corpus input is replayed first; then inputs drawn from the corpus are mutated, mostly as JSON
// trees (keys from the dictionaries, hostile keys and values, repeated keys, nesting around the depth
// limit, grafts from other inputs) and sometimes as bytes, until the time or the run count is spent.
// An input that crashes, trips a sanitizer, breaks an expectation (fuzz::fault) or runs longer than
// -timeout is written to <artifact_prefix><kind>-<hash> before the process ends, and its path printed.
#include "driver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***);

namespace fuzz {
namespace {

using Tree = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- the input under way, for the handlers that save it ----

std::atomic<const char*> g_data{nullptr};
std::atomic<std::size_t> g_size{0};
std::atomic<std::int64_t> g_started_ns{0};
std::atomic<bool> g_saved{false};
char g_prefix[4096] = "./";

std::uint64_t fnv(const char* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  return h;
}

void say(const char* s) { (void)!::write(2, s, std::strlen(s)); }

// Async-signal-safe: open, write and close only.
void save_current(const char* kind) {
  if (g_saved.exchange(true)) return;
  const char* data = g_data.load();
  std::size_t size = g_size.load();
  if (!data) {
    say("== fuzz: the failure came outside any input (a leak at exit, or start-up)\n");
    return;
  }
  char path[4200];
  std::size_t at = 0;
  auto put = [&](const char* s) {
    while (*s && at + 1 < sizeof path) path[at++] = *s++;
  };
  put(g_prefix);
  put(kind);
  put("-");
  std::uint64_t h = fnv(data, size);
  char hex[17];
  for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = "0123456789abcdef"[h & 15];
  hex[16] = 0;
  put(hex);
  path[at] = 0;
  int fd = ::open(path, O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd >= 0) {
    std::size_t done = 0;
    while (done < size) {
      auto n = ::write(fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  say("== fuzz: ");
  say(kind);
  say(": the input is saved in ");
  say(fd >= 0 ? path : "(could not write the input)");
  say("\n");
}

void on_death() { save_current("crash"); }

void on_signal(int sig) {
  save_current(sig == SIGABRT ? "crash" : "signal");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// ---- the dictionary ----

std::vector<std::string> g_words;  // tokens to insert into text
std::vector<std::string> g_keys;   // the same, as keys and strings
std::set<std::string> g_known;

void add_key_form(const std::string& word) {
  // A token written as a JSON string is a key; any other is a key as it stands too.
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
    auto parsed = nlohmann::json::parse(word, nullptr, false);
    if (parsed.is_string()) {
      g_keys.push_back(parsed.get<std::string>());
      return;
    }
  }
  g_keys.push_back(word);
}

// libFuzzer's format: name="value" or "value" per line, with \\, \" and \xNN escapes; # comments.
bool load_dictionary(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    auto q = line.find('"');
    if (line.empty() || line[0] == '#' || q == std::string::npos) continue;
    auto end = line.rfind('"');
    if (end <= q) continue;
    std::string word;
    for (std::size_t i = q + 1; i < end; ++i) {
      if (line[i] == '\\' && i + 1 < end) {
        char c = line[++i];
        if (c == 'x' && i + 2 < end) {
          word += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          word += c;
        }
      } else {
        word += line[i];
      }
    }
    add_word(word);
  }
  return true;
}

// ---- the mutator ----

std::mt19937_64 g_rng;
std::vector<std::string> g_pool;

std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(g_rng); }
bool chance(unsigned in) { return pick(in) == 0; }

const std::vector<std::string>& hostile_keys() {
  static const std::vector<std::string> keys = {
      std::string("\0repeated", 9), std::string("\0", 1), std::string("\0id", 3), "", " ", "__proto__", "constructor",
      "prototype", "toString", "id", "cmd", "args", "kind", "type", "data", "value", "\xEF\xBB\xBF", "\u202E", "\x7F",
      std::string(300, 'k')};
  return keys;
}

std::string random_text() {
  switch (pick(8)) {
    case 0: return std::string(1 + pick(8), static_cast<char>(pick(32)));  // control characters, NUL among them
    case 1: return std::string(pick(2) ? 1000 : 70000, 'A');
    case 2: return "\u202Eevil\u2066";
    case 3: return "%s%n{}{0}\\";
    case 4: return "../../../../etc/passwd";
    case 5: return std::to_string(static_cast<std::int64_t>(g_rng()));
    case 6: {
      std::string s;
      for (std::size_t i = 0, n = pick(12); i < n; ++i) s += static_cast<char>(32 + pick(95));
      return s;
    }
    default: return hostile_keys()[pick(hostile_keys().size())];
  }
}

std::string random_key() {
  if (!g_keys.empty() && pick(10) < 7) return g_keys[pick(g_keys.size())];
  if (pick(2)) return hostile_keys()[pick(hostile_keys().size())];
  return random_text();
}

Tree random_number() {
  static const std::int64_t ints[] = {0, 1, -1, 2, 7, 10, 60000, 255, 256, 65535, 65536, 2147483647, -2147483648LL,
                                      4294967295LL, 4294967296LL, 9007199254740993LL,
                                      std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min()};
  static const double reals[] = {0.5, -0.0, 1e-300, 5e-324, 1e308, 1.7976931348623157e308, -1.7976931348623157e308,
                                 3.4028235677973366e38, 1e39, 0.1, -1.5, 1e19, 9.2233720368547758e18};
  switch (pick(4)) {
    case 0: return ints[pick(std::size(ints))];
    case 1: return reals[pick(std::size(reals))];
    case 2: return std::numeric_limits<std::uint64_t>::max() - pick(3);
    default: return static_cast<std::int64_t>(g_rng() >> pick(64));
  }
}

Tree random_value(int depth) {
  switch (pick(depth > 2 ? 5 : 7)) {
    case 0: return nullptr;
    case 1: return static_cast<bool>(pick(2));
    case 2: return random_number();
    case 3:
    case 4: return pick(2) && !g_keys.empty() ? g_keys[pick(g_keys.size())] : random_text();
    case 5: {
      Tree a = Tree::array();
      for (std::size_t i = 0, n = pick(4); i < n; ++i) a.push_back(random_value(depth + 1));
      return a;
    }
    default: {
      Tree o = Tree::object();
      for (std::size_t i = 0, n = pick(4); i < n; ++i) o[random_key()] = random_value(depth + 1);
      return o;
    }
  }
}

void collect(Tree& t, std::vector<Tree*>& out, int depth) {
  if (out.size() > 20000 || depth > 200) return;
  out.push_back(&t);
  if (t.is_structured())
    for (auto& child : t) collect(child, out, depth + 1);
}

Tree random_graft() {
  if (g_pool.empty()) return random_value(0);
  auto other = Tree::parse(g_pool[pick(g_pool.size())], nullptr, false);
  if (other.is_discarded()) return random_value(0);
  std::vector<Tree*> nodes;
  collect(other, nodes, 0);
  return *nodes[pick(nodes.size())];
}

// One level around a tree, moved in: an initializer list would copy the whole tree at every level.
Tree wrap(Tree inner, const char* key) {
  Tree out = key ? Tree::object() : Tree::array();
  if (key) out[key] = std::move(inner);
  else out.push_back(std::move(inner));
  return out;
}
Tree wrap(Tree inner, const std::string& key) { return wrap(std::move(inner), key.c_str()); }

void mutate_tree(Tree& root) {
  std::vector<Tree*> nodes;
  collect(root, nodes, 0);
  // Half the time a container: in a large answer most nodes are leaves, and a list that grows (more
  // players, more scenes) is reached only through its container.
  std::vector<Tree*> containers;
  if (pick(2))
    for (auto* t : nodes)
      if (t->is_structured() && !t->empty()) containers.push_back(t);
  Tree& n = containers.empty() ? *nodes[pick(nodes.size())] : *containers[pick(containers.size())];
  // A tree already past the input limit only shrinks or changes: growing it further costs time and is
  // cut off anyway.
  const bool big = nodes.size() > 4000;
  auto kind = pick(11);
  if (big && (kind == 1 || kind == 4 || kind == 5 || kind == 10)) kind = 2;
  switch (kind) {
    case 10:  // an element or member repeated a few times: longer lists than any fixture holds
      if (n.is_array() && !n.empty()) {
        Tree copy = n[pick(n.size())];
        for (std::size_t i = 0, k = 1 + pick(8); i < k; ++i) n.push_back(copy);
      } else if (n.is_object() && !n.empty()) {
        auto it = n.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(n.size())));
        const std::string key = it.key();
        Tree copy = it.value();
        for (std::size_t i = 0, k = 1 + pick(8); i < k; ++i) n[key + std::to_string(i)] = copy;
      }
      break;
    case 0: n = random_value(0); break;
    case 1:
      if (n.is_object()) n[random_key()] = random_value(1);
      else if (n.is_array()) n.insert(n.begin() + static_cast<std::ptrdiff_t>(pick(n.size() + 1)), random_value(1));
      else n = random_value(0);
      break;
    case 2:
      if (n.is_object() && !n.empty()) {
        auto it = n.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(n.size())));
        n.erase(it.key());
      } else if (n.is_array() && !n.empty()) {
        n.erase(pick(n.size()));
      }
      break;
    case 3:
      if (n.is_object() && !n.empty()) {  // a key renamed, its value kept
        auto it = n.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(n.size())));
        Tree v = it.value();
        std::string old = it.key();
        n.erase(old);
        n[random_key()] = std::move(v);
      } else if (n.is_array() && !n.empty()) {
        n.push_back(n[pick(n.size())]);
      }
      break;
    case 4: {  // wrapped once
      Tree inner = std::move(n);
      n = pick(2) ? wrap(std::move(inner), nullptr) : wrap(std::move(inner), random_key());
      break;
    }
    case 5: {  // nested to about the depth limit
      static const std::size_t depths[] = {62, 63, 64, 65, 66, 128};
      std::size_t k = pick(3) ? depths[pick(std::size(depths))] : 1 + pick(200);
      Tree inner = std::move(n);
      bool objects = pick(2);
      for (std::size_t i = 0; i < k; ++i) inner = objects ? wrap(std::move(inner), "a") : wrap(std::move(inner), nullptr);
      n = std::move(inner);
      break;
    }
    case 6: n = random_graft(); break;
    case 7:  // the same value in another type
      if (n.is_number()) n = n.dump();
      else if (n.is_string()) {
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
    case 8: n = random_number(); break;
    default:
      if (n.is_object()) n[hostile_keys()[pick(hostile_keys().size())]] = random_value(2);
      else n = random_text();
      break;
  }
}

// Writes a tree as JSON; an object now and then repeats one of its keys, which a tree cannot hold.
std::size_t g_write_limit = std::numeric_limits<std::size_t>::max();  // the text is cut there anyway

void write(const Tree& t, std::string& out, int depth) {
  if (out.size() > g_write_limit) return;
  if (depth > 400) {  // deeper than any parser here takes: cut, the text stays well formed
    out += "null";
    return;
  }
  if (t.is_object()) {
    out += '{';
    bool first = true;
    std::size_t repeat = t.empty() || !chance(12) ? std::size_t(-1) : pick(t.size()), i = 0;
    for (auto it = t.begin(); it != t.end(); ++it, ++i) {
      for (int twice = 0; twice < (i == repeat ? 2 : 1); ++twice) {
        if (!first) out += ',';
        first = false;
        out += Tree(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ':';
        if (twice && pick(2)) write(random_value(1), out, depth + 1);
        else write(it.value(), out, depth + 1);
      }
    }
    out += '}';
  } else if (t.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (i) out += ',';
      write(t[i], out, depth + 1);
    }
    out += ']';
  } else {
    out += t.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

void mutate_bytes(std::string& s) {
  static const char specials[] = {'"', '\\', '{', '}', '[', ']', ':', ',', '0', '-', 'e', '\0', '\n',
                                  '\x7f', '\xff', '\xc3', '\xed', 'u', ' '};
  auto at = [&] { return pick(s.size() + 1); };
  switch (pick(8)) {
    case 0:
      if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
      break;
    case 1:
      if (!s.empty()) s[pick(s.size())] = specials[pick(sizeof specials)];
      break;
    case 2:
      if (!g_words.empty()) s.insert(at(), g_words[pick(g_words.size())]);
      break;
    case 3:
      if (!s.empty()) {
        auto p = pick(s.size());
        s.erase(p, 1 + pick(std::min<std::size_t>(s.size() - p, 16)));
      }
      break;
    case 4:
      if (!s.empty()) {
        auto p = pick(s.size());
        auto n = 1 + pick(std::min<std::size_t>(s.size() - p, 64));
        s.insert(at(), s.substr(p, n));
      }
      break;
    case 5:
      if (!g_pool.empty()) {
        const auto& o = g_pool[pick(g_pool.size())];
        if (!o.empty()) {
          auto p = pick(o.size());
          s.insert(at(), o.substr(p, 1 + pick(std::min<std::size_t>(o.size() - p, 128))));
        }
      }
      break;
    case 6: s.resize(pick(s.size() + 1)); break;
    default: {
      static const char* escapes[] = {"\\u0000", "\\ud800", "\\udfff", "\\ud83d\\ude00", "\\u202e", "\\\"", "1e309",
                                      "-0", "1E400", "123456789012345678901234567890", "\"\\u0000repeated\""};
      s.insert(at(), escapes[pick(std::size(escapes))]);
    }
  }
}

std::string mutate(const std::string& parent, std::size_t max_len) {
  std::string child;
  auto tree = Tree::parse(parent, nullptr, false);
  if (!tree.is_discarded() && pick(10) < 8) {
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) mutate_tree(tree);
    g_write_limit = max_len;
    write(tree, child, 0);
    if (chance(5)) mutate_bytes(child);
  } else {
    child = parent;
    for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) mutate_bytes(child);
  }
  if (child.size() > max_len) child.resize(max_len);
  return child;
}

// ---- running ----

std::unordered_set<std::uint64_t> g_outcomes;
bool g_new_outcome = false;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void run_one(const std::string& input) {
  g_new_outcome = false;
  g_data = input.data();
  g_size = input.size();
  g_started_ns = now_ns();
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  g_started_ns = 0;
  g_data = nullptr;
}

void watch(double timeout_s) {
  std::thread([timeout_s] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto started = g_started_ns.load();
      if (started && (now_ns() - started) / 1e9 > timeout_s) {
        save_current("timeout");
        say("== fuzz: one input ran longer than the time-out\n");
        ::_exit(70);
      }
    }
  }).detach();
}

void load_corpus(const std::filesystem::path& p, std::vector<std::pair<std::string, std::string>>& out) {
  namespace fs = std::filesystem;
  if (fs::is_directory(p)) {
    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(p))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (auto& f : files) load_corpus(f, out);
  } else if (fs::is_regular_file(p)) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.emplace_back(p.string(), ss.str());
  }
}

}  // namespace

void add_word(std::string word) {
  if (word.empty() || !g_known.insert(word).second) return;
  g_words.push_back(word);
  add_key_form(word);
  // A bare word is a key; the mutator also inserts it as a JSON string into text.
  if (word.front() != '"') g_words.push_back(nlohmann::json(word).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void note(std::string_view outcome) {
  if (g_outcomes.insert(fnv(outcome.data(), outcome.size())).second) g_new_outcome = true;
}

void fault(std::string_view what) {
  std::fprintf(stderr, "== fuzz: expectation broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz

int main(int argc, char** argv) {
  using namespace fuzz;
  double max_time = 0, timeout = 5;
  std::uint64_t runs = 0, seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::size_t max_len = 64 * 1024;
  std::vector<std::string> dicts, corpus_paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto val = [&](const char* flag) -> const char* {
      auto n = std::strlen(flag);
      return a.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
    };
    if (auto v = val("-max_total_time=")) max_time = std::atof(v);
    else if (auto v = val("-timeout=")) timeout = std::atof(v);
    else if (auto v = val("-runs=")) runs = std::strtoull(v, nullptr, 10);
    else if (auto v = val("-seed=")) seed = std::strtoull(v, nullptr, 10);
    else if (auto v = val("-max_len=")) max_len = std::strtoull(v, nullptr, 10);
    else if (auto v = val("-dict=")) dicts.emplace_back(v);
    else if (auto v = val("-artifact_prefix=")) std::snprintf(g_prefix, sizeof g_prefix, "%s", v);
    else if (a.size() > 1 && a[0] == '-') std::fprintf(stderr, "== fuzz: flag %s is not known here; ignored\n", argv[i]);
    else corpus_paths.push_back(a);
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_death);
  else
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, on_signal);
  ::signal(SIGABRT, on_signal);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (const auto& d : dicts)
    if (!load_dictionary(d)) {
      std::fprintf(stderr, "== fuzz: cannot read the dictionary %s\n", d.c_str());
      return 2;
    }
  g_rng.seed(seed);
  watch(timeout);

  std::vector<std::pair<std::string, std::string>> corpus;
  for (const auto& p : corpus_paths) load_corpus(p, corpus);
  auto start = Clock::now();
  for (const auto& [path, text] : corpus) {
    run_one(text);
    g_pool.push_back(text);  // every corpus input is a parent
  }
  std::fprintf(stderr, "== fuzz: replayed %zu corpus inputs in %.1f s (seed %llu)\n", corpus.size(),
               std::chrono::duration<double>(Clock::now() - start).count(), static_cast<unsigned long long>(seed));
  if (g_pool.empty()) g_pool.push_back("{}");

  std::uint64_t done = 0;
  std::size_t kept = 0;
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(max_time));
  while ((runs && done < runs) || (!runs && max_time > 0 && Clock::now() < deadline)) {
    std::string child = mutate(g_pool[pick(g_pool.size())], max_len);
    run_one(child);
    ++done;
    if (g_new_outcome && g_pool.size() < 20000) {
      g_pool.push_back(std::move(child));
      ++kept;
    }
  }
  std::fprintf(stderr, "== fuzz: ran %llu mutated inputs in %.1f s, %zu kept as parents, %zu outcomes\n",
               static_cast<unsigned long long>(done), std::chrono::duration<double>(Clock::now() - start).count(), kept,
               g_outcomes.size());
  return 0;
}
