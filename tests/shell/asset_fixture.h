/*
 * Builds an AssetTable from in-memory files for tests. Each file is Brotli-compressed at quality 5
 * and kept in member containers. The table's entries and digest views point into that storage, so
 * the table is usable only while its TestAssets lives.
 */
#pragma once
// A small asset table built in the test, compressed the way the build compresses the page.
#include <brotli/encode.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace kelvane::testing {

class TestAssets {
 public:
  explicit TestAssets(std::map<std::string, std::string> files, std::vector<std::string> page_digests = {}) {
    page_digests_.assign(page_digests.begin(), page_digests.end());
    for (const auto& [key, raw] : files) {
      // The buffer is sized to the encoder's bound plus 16 bytes; the encoder then sets size to
      // the bytes it wrote, and packed is cut to that.
      std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
      std::string packed(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                            reinterpret_cast<const uint8_t*>(raw.data()), &size, reinterpret_cast<uint8_t*>(packed.data()));
      packed.resize(size);
      keys_.push_back(key);
      data_.push_back(std::move(packed));
      // Each .js key adds a digest built from its key: "/assets/app-1.js" gives
      // 'sha256-/assets/app-1.js'.
      if (key.ends_with(".js")) digests_.push_back("'sha256-" + key + "'");
      bool html = key.ends_with(".html");
      // Only .html entries carry the page digests; every other entry gets an empty span.
      entries_.push_back(AssetEntry{keys_.back(), reinterpret_cast<const unsigned char*>(data_.back().data()),
                                    data_.back().size(), raw.size(),
                                    html ? std::span<const std::string_view>(page_digest_views())
                                         : std::span<const std::string_view>()});
    }
    for (const auto& d : digests_) digest_views_.push_back(d);
    table_.entries = entries_;
    table_.script_digests = digest_views_;
  }
  const AssetTable& table() const { return table_; }

 private:
  const std::vector<std::string_view>& page_digest_views() {
    if (page_views_.empty())
      for (const auto& d : page_digests_) page_views_.push_back(d);
    return page_views_;
  }
  // Deques keep element addresses on push_back, so the pointers and views taken in the constructor
  // stay valid as more files are added.
  std::deque<std::string> keys_, data_, digests_;
  std::deque<std::string> page_digests_;
  std::vector<std::string_view> page_views_, digest_views_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

}  // namespace kelvane::testing
