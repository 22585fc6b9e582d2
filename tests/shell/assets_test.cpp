/*
 * Checks how the asset table answers requests. Checks cover which key and content type each path
 * resolves to, the fallbacks to the index page, and that only page documents carry a
 * Content-Security-Policy built from the origins and script digests. It also checks that a corrupt
 * Brotli stream is refused, that the embedded table holds the page sorted by key, and that local
 * files are served only when the file scope admits their resolved path.
 */
#include <gtest/gtest.h>

#include "asset_fixture.h"
#include "shell/assets.h"
#include "shell/fs_scope.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kelvane {
namespace {

// Eight files and one page digest; the three .html entries carry that digest, and the two .js keys
// add their own.
testing::TestAssets page() {
  return testing::TestAssets(
      {{"/index.html", "<html>index</html>"},
       {"/about.html", "<html>about</html>"},
       {"/docs/index.html", "<html>docs</html>"},
       {"/assets/app-1.js", "console.log(1)"},
       {"/assets/worker-2.js", "postMessage(2)"},
       {"/assets/site.css", "body{}"},
       {"/icon.webp", std::string("RIFF\0\0WEBP", 10)},
       {"/kelvane.svg", "<svg/>"}},
      {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"});
}

TEST(Assets, ServingRulesAndFallbacks) {
  auto assets = page();
  struct Case {
    std::string path, key, type;
  };
  // "/" and "" give the index, "%2D" decodes to "-", "/about" and "/about/" find "/about.html",
  // and "/docs" finds "/docs/index.html". An unknown path or an undecodable escape such as "/%zz"
  // falls back to the index as HTML.
  std::vector<Case> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app-1.js", "/assets/app-1.js", "text/javascript"},
      {"/assets/app%2D1.js", "/assets/app-1.js", "text/javascript"},
      {"/assets/site.css", "/assets/site.css", "text/css"},
      {"/icon.webp", "/icon.webp", "image/webp"},
      {"/kelvane.svg", "/kelvane.svg", "image/svg+xml"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/no/such/thing.js", "/index.html", "text/html"},
      {"/%zz", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(assets.table(), c.path, PolicyOrigins{"kelvane://localhost", {}});
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
  // The body is the decompressed content, and empty origins still serve a script.
  EXPECT_EQ(serve_asset(assets.table(), "/assets/app-1.js", {})->body, "console.log(1)");
  // The webp body holds NUL bytes, so the expected string is built with an explicit length of 10.
  EXPECT_EQ(serve_asset(assets.table(), "/icon.webp", {})->body, std::string("RIFF\0\0WEBP", 10));
}

TEST(Assets, PolicyOnlyOnPageDocuments) {
  auto assets = page();
  PolicyOrigins origins{"http://127.0.0.1:5000", {"asset://localhost"}};
  auto doc = serve_asset(assets.table(), "/", origins);
  ASSERT_TRUE(doc && doc->content_security_policy);
  // The first origin lands in connect-src and the extra origin list in img-src. script-src lists
  // the two .js digests in key order, then the page digest.
  EXPECT_EQ(*doc->content_security_policy,
            "default-src 'self' asset:; connect-src ipc: http://127.0.0.1:5000 ws: wss:; "
            "script-src 'self' 'wasm-unsafe-eval' 'sha256-/assets/app-1.js' 'sha256-/assets/worker-2.js' "
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; style-src 'unsafe-inline' 'self'; "
            "img-src 'self' asset: asset://localhost blob: data:; media-src 'self' blob: data:");
  // Scripts, styles and images are served without any policy.
  for (std::string path : {"/assets/app-1.js", "/assets/site.css", "/icon.webp", "/kelvane.svg"})
    EXPECT_FALSE(serve_asset(assets.table(), path, origins)->content_security_policy) << path;
}

TEST(Assets, CorruptStreamIsAnError) {
  static const unsigned char junk[] = {1, 2, 3, 4};
  // Four bytes that are no Brotli stream give a failed result rather than a body.
  EXPECT_FALSE(brotli_decompress(junk, sizeof(junk), 10));
}

TEST(Assets, TheEmbeddedTableHoldsThePage) {
  const auto& table = embedded_assets();
  auto doc = serve_asset(table, "/", PolicyOrigins{"kelvane://localhost", {}});
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->body.find("<div id=\"root\""), std::string::npos);
  // The embedded table's entries must be in ascending key order.
  EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
}

// Local files under the asset scheme: only inside the page's file scope, judged after links and ".."
// are resolved.
TEST(Assets, LocalFilesOnlyInsideTheFileScope) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps concurrent runs apart.
  fs::path root = fs::temp_directory_path() / ("kelvane-asset-" + std::to_string(getpid()));
  fs::create_directories(root / "data" / "models");
  fs::create_directories(root / "outside");
  std::ofstream(root / "data" / "models" / "icon 1.png") << "PNG";
  std::ofstream(root / "outside" / "secret.png") << "SECRET";
  // A file link and a folder link inside the scope both point outside it, so only resolving them
  // shows the escape.
  fs::create_symlink(root / "outside" / "secret.png", root / "data" / "models" / "link.png");
  fs::create_directory_symlink(root / "outside", root / "data" / "models" / "elsewhere");
  FsScope scope(root / "data", root / "state");
  auto admits = [&](const fs::path& p) { return scope.is_allowed(p); };
  std::string data = (root / "data").string();

  // "%20" decodes to a space, so this names "icon 1.png".
  auto served = serve_local_file(data + "/models/icon%201.png", admits);
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->body, "PNG");
  EXPECT_EQ(served->content_type, "image/png");
  EXPECT_FALSE(served->content_security_policy);

  // The following paths are refused: a file link and a folder link leading outside, a ".." escape,
  // a missing file, a folder, a relative path, and an encoded NUL.
  for (std::string refused : {data + "/models/link.png", data + "/models/elsewhere/secret.png",
                              data + "/models/../../outside/secret.png", data + "/models/missing.png",
                              data + "/models", std::string("models/icon%201.png"), data + "/models/icon%001.png"})
    EXPECT_FALSE(serve_local_file(refused, admits)) << refused;
  fs::remove_all(root);
}

}  // namespace
}  // namespace kelvane
