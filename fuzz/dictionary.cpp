#include "dictionary.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace fuzz {

void Dictionary::add(std::string word) {
  if (word.empty() || !known_.insert(word).second) return;
  tokens_.push_back(word);
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
    auto parsed = nlohmann::json::parse(word, nullptr, false);
    keys_.push_back(parsed.is_string() ? parsed.get<std::string>() : word);
    return;
  }
  keys_.push_back(word);
  if (word.front() != '"')
    tokens_.push_back(nlohmann::json(word).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Dictionary::load(const std::string& path) {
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
    add(std::move(word));
  }
  return true;
}

}  // namespace fuzz
