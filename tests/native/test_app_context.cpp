// The application context: the built-in configuration, the request lookup
// rules of the embedded content, and the grant of the shell's own commands.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/app_context.h"
#include "core/content.h"

namespace tav {
namespace {

// Reads in binary so the bytes reach the parser with no newline translation.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The path is built from this source file's location, two directories up, and the static means it
// is read once per test process.
const std::string& config_text() {
  static const std::string text =
      read_text(std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "app.config.json");
  return text;
}

// A configuration the generator rejects fails the calling test with the generator's own message.
AppContext real_context() {
  EmbeddedContent c;
  c.config_json = config_text();
  Result<AppContext> ctx = generate_app_context(c);
  if (!ctx) throw std::runtime_error(ctx.error());
  return std::move(*ctx);
}

// --- request lookup --------------------------------------------------------

std::string packed(const std::string& raw) {
  // The buffer gets Brotli's worst-case size plus slack; n enters as that capacity and comes back
  // as the compressed length, which the resize keeps.
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Owns the keys, compressed bodies and raw bodies that each ContentEntry points into, so a copy
// would leave content pointing at the original's entries.
struct Table {
  std::vector<std::string> keys, data, raw;
  std::vector<ContentEntry> entries;
  EmbeddedContent content;
  explicit Table(std::vector<std::string> k) : keys(std::move(k)) {
    for (const auto& key : keys) {
      raw.push_back("body of " + key);
      data.push_back(packed(raw.back()));
    }
    // Built only after every push_back, since a vector that grows can move its short strings and
    // invalidate earlier data() pointers.
    for (size_t i = 0; i < keys.size(); ++i)
      entries.push_back({keys[i].c_str(), reinterpret_cast<const unsigned char*>(data[i].data()),
                         data[i].size(), raw[i].size()});
    content.entries = entries.data();
    content.entry_count = entries.size();
  }
  std::string served(std::string_view path) const {
    const ContentEntry* e = lookup_content(content, path);
    return e ? e->key : "<none>";
  }
};

TEST(ContentLookup, RequestRules) {
  Table t({"/desktop.html", "/settings.html", "/index.html", "/src/desktop.js", "/a b.js",
           "/docs/index.html", "/src/styles/main.css", "/雪.svg"});
  struct Case {
    const char* path;
    const char* key;
  };
  // "/%" is an escape with no hex digits, which is left as is, so no key matches and the index is
  // served.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/settings", "/settings.html"},          // the ".html" rule
      {"/settings.html", "/settings.html"},
      {"/desktop.html/", "/desktop.html"},      // one trailing slash dropped
      {"/src", "/index.html"},                  // unknown: the showcase page
      {"/no/such/file.js", "/index.html"},
      {"/docs", "/docs/index.html"},            // the "/index.html" rule
      {"/docs/", "/docs/index.html"},
      {"/desktop%2Ehtml", "/desktop.html"},     // an encoded dot is decoded
      {"/a%20b.js", "/a b.js"},
      {"/%E9%9B%AA.svg", "/雪.svg"},
      {"/src/desktop.js", "/src/desktop.js"},
      {"/SRC/desktop.js", "/index.html"},       // keys are exact
      {"/desktop.html//", "/index.html"},       // only one slash is dropped
      {"/%", "/index.html"},
  };
  // Streaming the path names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(t.served(c.path), c.key) << c.path;
}

// With no "/index.html" key there is no fallback page, so the root and unknown paths find nothing.
TEST(ContentLookup, WithoutIndexAMissingFileIsNotFound) {
  Table t({"/desktop.html"});
  EXPECT_EQ(t.served("/desktop"), "/desktop.html");
  EXPECT_EQ(t.served("/"), "<none>");
  EXPECT_EQ(t.served("/missing.js"), "<none>");
}

TEST(ContentLookup, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode_lossy("/a%2Fb"), "/a/b");
  EXPECT_EQ(percent_decode_lossy("%e9%9b%aa"), "雪");
  // 0xFF can never occur in UTF-8, so it becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(percent_decode_lossy("/x%FFy"), "/x\xEF\xBF\xBDy");
  EXPECT_EQ(percent_decode_lossy("/x%E9%9By"), "/x\xEF\xBF\xBDy");  // truncated sequence
  // A '%' without two hex digits after it is kept as literal text.
  EXPECT_EQ(percent_decode_lossy("/100%"), "/100%");
  EXPECT_EQ(percent_decode_lossy("/%zz"), "/%zz");
}

TEST(ContentLookup, EntriesDecompressAndCarryTheirType) {
  Table t({"/index.html", "/src/desktop.js"});
  const ContentEntry* e = lookup_content(t.content, "/src/desktop.js");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(decompress_entry(*e), std::optional<std::string>("body of /src/desktop.js"));
  ContentEntry damaged = *e;
  // Halving the size cuts the stream short, and decompression then gives no value at all rather
  // than a partial body.
  damaged.size = damaged.size / 2;
  EXPECT_FALSE(decompress_entry(damaged).has_value());
  EXPECT_EQ(content_type_for("/src/desktop.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/desktop.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/src/styles/main.css"), "text/css");
  EXPECT_EQ(content_type_for("/src/assets/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

// --- the configuration ------------------------------------------------------

TEST(AppConfig, IdentityAndWindows) {
  // These values come from the real configuration file, so editing that file means updating these
  // expectations.
  AppContext ctx = real_context();
  EXPECT_EQ(ctx.product_name, "Tavorine");
  EXPECT_EQ(ctx.version, "0.4.0");
  EXPECT_EQ(ctx.identifier, "com.tavorine.desktop");
  EXPECT_EQ(ctx.package.package_name, "brim-lora");
  // Index 0 must be the pet window and index 1 the settings window, in the order the configuration
  // lists them.
  ASSERT_EQ(ctx.windows.size(), 2u);
  const WindowConfig& pet = ctx.windows[0];
  const WindowConfig& settings = ctx.windows[1];
  EXPECT_EQ(pet.label, "pet");
  EXPECT_EQ(pet.url, "desktop.html");
  EXPECT_EQ(pet.title, "塔沃");
  EXPECT_EQ(pet.width, 420);
  EXPECT_EQ(pet.height, 330);
  EXPECT_TRUE(pet.create && pet.visible && pet.transparent && pet.skip_taskbar && pet.always_on_top &&
              pet.visible_on_all_workspaces);
  EXPECT_FALSE(pet.decorations || pet.shadow || pet.focus || pet.center || pet.resizable);
  EXPECT_EQ(settings.label, "settings");
  EXPECT_EQ(settings.url, "settings.html");
  EXPECT_EQ(settings.title, "塔沃 · 桌面控制台");
  EXPECT_EQ(settings.width, 368);
  EXPECT_EQ(settings.height, 540);
  EXPECT_TRUE(settings.create && settings.center && settings.focus && settings.decorations &&
              settings.always_on_top);
  EXPECT_FALSE(settings.visible || settings.transparent || settings.skip_taskbar || settings.resizable);
  for (const auto& w : ctx.windows) EXPECT_FALSE(w.incognito || w.use_https_scheme) << w.label;
}

TEST(AppConfig, UpdaterSectionHoldsARealKeyAndHttpsEndpoints) {
  AppContext ctx = real_context();
  ASSERT_EQ(ctx.updater.endpoints.size(), 2u);
  const std::string& site = ctx.updater.endpoints[0];
  const std::string& release = ctx.updater.endpoints[1];
  // rfind with position 0 returns 0 only when the string starts with the prefix.
  EXPECT_EQ(site.rfind("https://", 0), 0u);
  EXPECT_TRUE(site.ends_with("/updates/latest.json"));
  EXPECT_EQ(release.rfind("https://", 0), 0u);
  EXPECT_TRUE(release.ends_with("/releases/latest/download/latest.json"));
  for (const auto& e : ctx.updater.endpoints) {
    EXPECT_EQ(e.find('{'), std::string::npos) << e;
    EXPECT_EQ(e.find("example"), std::string::npos) << e;
  }
  EXPECT_EQ(ctx.updater.install_mode, "passive");

  // The key: base64 of a two-line minisign public-key file.
  ASSERT_EQ(ctx.updater.pubkey.size(), 152u);
  ASSERT_GE(sodium_init(), 0);
  unsigned char file[200];
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(file, sizeof file, ctx.updater.pubkey.data(), ctx.updater.pubkey.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  std::string text(reinterpret_cast<char*>(file), len);
  // Line one is the 39-character prefix plus a 16-digit hex key id, so its newline falls at index
  // 55. The 56-character key line then runs from 56 to 111, and its newline falls at 112.
  ASSERT_EQ(text.size(), 113u);
  EXPECT_EQ(text.rfind("untrusted comment: minisign public key ", 0), 0u);
  EXPECT_EQ(text[55], '\n');
  EXPECT_EQ(text[112], '\n');
  std::string key_line = text.substr(56, 56);
  unsigned char key[64];
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // 42 bytes is the minisign layout: a two-byte algorithm tag, an eight-byte key id and a 32-byte
  // Ed25519 public key.
  ASSERT_EQ(len, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  // The comment names the key id (little-endian in the key line).
  char id[17];
  // Bytes key[9] down to key[2] are each written as two uppercase hex digits. Size 3 leaves room
  // for a NUL, which the next pass overwrites, so id[16] holds the final terminator.
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key[2 + 7 - i]);
  EXPECT_EQ(text.substr(39, 16), std::string(id));
}

TEST(AppConfig, PlainHttpEndpointMakesTheConfigurationInvalid) {
  std::string text = config_text();
  auto at = text.find("https://updates.");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "http://");
  EmbeddedContent c;
  c.config_json = text;
  Result<AppContext> ctx = generate_app_context(c);
  ASSERT_FALSE(ctx) << "accepted a plain http endpoint";
  // The exact message is compared, so rewording it in the generator breaks this test.
  EXPECT_EQ(ctx.error(), "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST(AppConfig, ShellCommandGrant) {
  AppContext ctx = real_context();
  ASSERT_EQ(ctx.permissions.size(), 1u);
  // The count fixes the size of the grant, so adding or removing any allowed command needs this
  // number changed.
  EXPECT_EQ(ctx.permissions[0].allow.size(), 107u);
  for (const char* label : {"pet", "settings"}) {
    for (const char* allowed : {"plugin:event|listen", "plugin:event|emit", "plugin:event|unlisten",
                                "plugin:window|start_dragging", "plugin:process|exit",
                                "plugin:process|restart", "plugin:window|set_ignore_cursor_events",
                                "plugin:page|set_snapshot", "plugin:page|take_snapshot"})
      EXPECT_TRUE(shell_command_allowed(ctx, allowed, label, true)) << allowed << " " << label;
    // Names are matched exactly: a change of letter case or a trailing space is refused.
    for (const char* refused : {"plugin:window|close", "plugin:window|destroy", "plugin:fs|read_file",
                                "plugin:shell|open", "plugin:event|Listen", "plugin:event|listen "})
      EXPECT_FALSE(shell_command_allowed(ctx, refused, label, true)) << refused << " " << label;
  }
  // Other windows and remote content get nothing.
  EXPECT_FALSE(shell_command_allowed(ctx, "plugin:event|listen", "other", true));
  // Window labels also compare exactly, so "Pet" is not "pet".
  EXPECT_FALSE(shell_command_allowed(ctx, "plugin:event|listen", "Pet", true));
  EXPECT_FALSE(shell_command_allowed(ctx, "plugin:event|listen", "pet", false));
}

}  // namespace
}  // namespace tav
