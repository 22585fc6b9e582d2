// A seeded, structure-aware fuzz driver for libFuzzer-style targets, built with the project's own
// compiler under AddressSanitizer + UBSan. It takes libFuzzer's flags that CI uses:
//   target [-max_total_time=S] [-runs=N] [-timeout=S] [-dict=FILE]... [-artifact_prefix=DIR/]
//          [-seed=N] [-max_len=N] CORPUS_DIR_OR_FILE...
// Every corpus input is replayed first; then inputs drawn from the corpus are mutated (mutator.h),
// until the time or the run count is spent. An input that crashes, trips a sanitizer, breaks an
// expectation (fuzz::fault) or runs longer than -timeout is saved (saving.h) before the process ends.
#include "driver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "dictionary.h"
#include "mutator.h"
#include "saving.h"

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***);

namespace fuzz {
namespace {

using Clock = std::chrono::steady_clock;

// What the target reaches through driver.h while it runs.
struct Run {
  Dictionary dictionary;
  std::unordered_set<std::uint64_t> outcomes;
  bool new_outcome = false;
};
Run run;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void run_one(const std::string& input) {
  run.new_outcome = false;
  begin_input(input.data(), input.size(), now_ns());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  end_input();
}

void watch(double timeout_s) {
  std::thread([timeout_s] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto started = input_started_ns();
      if (started && (now_ns() - started) / 1e9 > timeout_s) {
        save_current("timeout");
        const char said[] = "== fuzz: one input ran longer than the time-out\n";
        (void)!::write(2, said, sizeof said - 1);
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

void add_word(std::string word) { run.dictionary.add(std::move(word)); }

void note(std::string_view outcome) {
  if (run.outcomes.insert(fnv(outcome.data(), outcome.size())).second) run.new_outcome = true;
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
    else if (auto v = val("-artifact_prefix=")) set_artifact_prefix(v);
    else if (a.size() > 1 && a[0] == '-') std::fprintf(stderr, "== fuzz: flag %s is not known here; ignored\n", argv[i]);
    else corpus_paths.push_back(a);
  }
  install_death_handlers();
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (const auto& d : dicts)
    if (!run.dictionary.load(d)) {
      std::fprintf(stderr, "== fuzz: cannot read the dictionary %s\n", d.c_str());
      return 2;
    }
  Mutator mutator(seed, run.dictionary);
  watch(timeout);

  std::vector<std::pair<std::string, std::string>> corpus;
  for (const auto& p : corpus_paths) load_corpus(p, corpus);
  auto start = Clock::now();
  for (const auto& [path, text] : corpus) {
    run_one(text);
    mutator.add_corpus_input(text);  // every corpus input is a parent
  }
  std::fprintf(stderr, "== fuzz: replayed %zu corpus inputs in %.1f s (seed %llu)\n", corpus.size(),
               std::chrono::duration<double>(Clock::now() - start).count(), static_cast<unsigned long long>(seed));
  if (mutator.parents() == 0) mutator.add_parent("{}");

  std::uint64_t done = 0;
  std::size_t kept = 0;
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(max_time));
  while ((runs && done < runs) || (!runs && max_time > 0 && Clock::now() < deadline)) {
    std::string child = mutator.child(max_len);
    run_one(child);
    ++done;
    if (run.new_outcome && mutator.parents() < 20000) {
      mutator.add_parent(std::move(child));
      ++kept;
    }
  }
  std::fprintf(stderr, "== fuzz: ran %llu mutated inputs in %.1f s, %zu kept as parents, %zu outcomes\n",
               static_cast<unsigned long long>(done), std::chrono::duration<double>(Clock::now() - start).count(), kept,
               run.outcomes.size());
  return 0;
}
