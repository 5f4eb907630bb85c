// Build-time generator of the embedded content table.
//
//   gen_content --out FILE.cpp --dist DIR --three three.min.js
//               --config app.config.json --bridge page_bridge.js [--version X.Y.Z]
//
// Embeds every file under DIR (dot files aside; vendor/three.min.js taken from
// --three), each brotli-compressed, with the "'sha256-…'" hash of every script
// (its text with line feeds as line ends), the configuration text and the page
// bridge script. The pages' own files come first, in a fixed order, then the
// shared modules in path order.
//
// Every local file a page or module refers to must be in the table, or the
// build fails: a script's src, a link's href, an image's src, an import or
// re-export of a module (static or `import('…')` with a literal), a species
// table row's `module: '…'`, a stylesheet's @import or url(…).
//
// --version names the version built: the settings page's `appVersion` text
// must state the configuration's version (else the build fails); a release of
// another version writes it into the configuration's "version" and that text.
#include <brotli/encode.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The pages' own files, in table order; the tree's other files follow them.
const char* const kTableKeys[] = {
    "/desktop.html",
    "/settings.html",
    "/index.html",
    "/src/desktop.js",
    "/src/settings.js",
    "/src/app.js",
    "/src/changelogData.js",
    "/src/ui/customSelect.js",
    "/src/engine/liquidCatConfig.js",
    "/src/engine/frogConfig.js",
    "/src/engine/capybaraConfig.js",
    "/src/engine/stateMachine.js",
    "/src/engine/frogStateMachine.js",
    "/src/engine/petRenderer.js",
    "/src/engine/gazeMath.js",
    "/src/engine/electronicClock.js",
    "/src/engine/liquidCatRenderer.js",
    "/src/engine/frogRenderer.js",
    "/src/engine/spiderPetRenderer.js",
    "/src/engine/capybaraRenderer.js",
    "/vendor/three.min.js",
    "/src/styles/main.css",
    "/src/styles/custom-select.css",
    "/src/styles/landing.css",
    "/src/assets/favicon.svg",
    "/src/assets/tavo-logo.svg",
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

std::string brotli(const std::string& raw) {
  size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
  if (cap == 0) cap = raw.size() + 1024;
  std::string out(cap, '\0');
  size_t size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "gen_content: brotli failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& text) {
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i] == '\r' ? '\n' : text[i]);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The table key a reference from `from` names, or "" for one that is not a
// local file (another scheme, a protocol-relative or in-page address).
std::string resolve_reference(const std::string& from, std::string ref) {
  const size_t cut = ref.find_first_of("?#");
  if (cut != std::string::npos) ref.erase(cut);
  if (ref.empty() || ref.rfind("//", 0) == 0 || std::regex_search(ref, std::regex("^[A-Za-z][A-Za-z0-9+.-]*:")))
    return "";
  fs::path p = ref.front() == '/' ? fs::path(ref) : fs::path(from).parent_path() / ref;
  return p.lexically_normal().generic_string();
}

// The local files a page, script or stylesheet refers to.
std::vector<std::string> references(const std::string& key, const std::string& text) {
  static const std::regex html_ref(R"re(<(?:script|link|img)\b[^>]*?\b(?:src|href)\s*=\s*["']([^"']+)["'])re",
                                   std::regex::icase);
  static const std::regex js_ref(
      R"re((?:\bimport\s*(?:[\w*{}\s,$]+\bfrom\s*)?|\bexport\s*[\w*{}\s,$]*\bfrom\s*|\bimport\s*\(\s*|\bmodule\s*:\s*)["']([^"'\n]+\.m?js)["'])re");
  static const std::regex css_ref(R"re((?:@import\s+(?:url\(\s*)?|url\(\s*)["']?([^"')\s]+)["']?)re");
  const std::regex* re = ends_with(key, ".html") ? &html_ref
                         : ends_with(key, ".js")  ? &js_ref
                         : ends_with(key, ".css") ? &css_ref
                                                  : nullptr;
  std::set<std::string> out;
  if (!re) return {};
  for (std::sregex_iterator it(text.begin(), text.end(), *re), end; it != end; ++it) {
    std::string target = resolve_reference(key, (*it)[1].str());
    if (!target.empty()) out.insert(target);
  }
  return {out.begin(), out.end()};
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* need : {"--out", "--dist", "--three", "--config", "--bridge"})
    if (!opt.count(need)) {
      std::cerr << "gen_content: missing " << need << "\n";
      return 2;
    }
  if (sodium_init() < 0) return 1;

  const fs::path dist = opt["--dist"];
  // The pages' own files first, then every other file of the tree.
  std::vector<std::string> table_keys(std::begin(kTableKeys), std::end(kTableKeys));
  std::set<std::string> table(table_keys.begin(), table_keys.end());
  std::vector<std::string> shared;
  if (fs::exists(dist)) {
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), dist).generic_string();
      bool hidden = false;
      for (const auto& part : fs::path(rel)) hidden = hidden || part.string()[0] == '.';
      const std::string key = "/" + rel;
      if (!hidden && !table.count(key)) shared.push_back(key);
    }
  }
  std::sort(shared.begin(), shared.end());
  for (const auto& key : shared) {
    table_keys.push_back(key);
    table.insert(key);
  }

  std::string config, bridge;
  if (!read_file(opt["--config"], config) || !read_file(opt["--bridge"], bridge)) {
    std::cerr << "gen_content: cannot read the configuration or the bridge script\n";
    return 1;
  }
  std::string from_version, to_version;
  if (opt.count("--version")) {
    auto cfg = nlohmann::ordered_json::parse(config);
    from_version = cfg.at("version").get<std::string>();
    to_version = opt["--version"];
    if (to_version != from_version) {
      cfg["version"] = to_version;
      config = cfg.dump(2, ' ', false) + "\n";
    }
  }

  struct Item {
    std::string key, raw, packed;
  };
  std::vector<Item> items;
  std::vector<std::string> hashes;
  std::set<std::string> embedded;
  std::map<std::string, std::vector<std::string>> refs;
  for (const std::string& key : table_keys) {
    fs::path src = key == "/vendor/three.min.js" ? fs::path(opt["--three"]) : dist / key.substr(1);
    std::string raw;
    if (!read_file(src, raw)) continue;  // a page file not written yet
    embedded.insert(key);
    if (key != "/vendor/three.min.js") refs[key] = references(key, raw);
    // The settings page states the configuration's version; a build where they
    // differ fails, and a release build writes its own version there.
    if (std::string(key) == "/src/settings.js" && !from_version.empty()) {
      const std::string was = "appVersion: '" + from_version + "'";
      size_t at = raw.find(was);
      if (at == std::string::npos || raw.find(was, at + 1) != std::string::npos) {
        std::cerr << "gen_content: src/settings.js must hold " << was << " exactly once\n";
        return 1;
      }
      if (to_version != from_version) raw.replace(at, was.size(), "appVersion: '" + to_version + "'");
    }
    if (ends_with(key, ".js")) hashes.push_back(script_hash(raw));
    items.push_back({key, raw, brotli(raw)});
  }

  // A file a page or module refers to that is not embedded would fail only at
  // run time (and a species whose module is missing is drawn as the cat).
  bool missing = false;
  for (const auto& [from, targets] : refs)
    for (const auto& target : targets)
      if (!embedded.count(target)) {
        std::cerr << "gen_content: " << from << " refers to " << target << ", which is not in the content table\n";
        missing = true;
      }
  if (missing) return 1;

  std::ostringstream out;
  out << "// Generated by tools/gen_content at build time. Do not edit.\n"
      << "#include \"core/app_context.h\"\n\nnamespace tav {\nnamespace {\n\n";
  for (size_t i = 0; i < items.size(); ++i) write_bytes(out, "kData" + std::to_string(i), items[i].packed);
  write_bytes(out, "kConfig", config);
  write_bytes(out, "kBridge", bridge);
  if (!items.empty()) {
    out << "\nconst ContentEntry kEntries[] = {\n";
    for (size_t i = 0; i < items.size(); ++i)
      out << "  {\"" << items[i].key << "\", kData" << i << ", " << items[i].packed.size() << ", "
          << items[i].raw.size() << "},\n";
    out << "};\n";
  }
  if (!hashes.empty()) {
    out << "\nconst char* const kHashes[] = {\n";
    for (const auto& h : hashes) out << "  \"" << h << "\",\n";
    out << "};\n";
  }
  out << "\n}  // namespace\n\nconst EmbeddedContent& embedded_content() {\n"
      << "  static const EmbeddedContent content{"
      << (items.empty() ? "nullptr, 0, " : "kEntries, " + std::to_string(items.size()) + ", ")
      << (hashes.empty() ? "nullptr, 0, " : "kHashes, " + std::to_string(hashes.size()) + ", ")
      << "{reinterpret_cast<const char*>(kConfig), " << config.size() << "}, "
      << "{reinterpret_cast<const char*>(kBridge), " << bridge.size() << "}};\n"
      << "  return content;\n}\n\n}  // namespace tav\n";

  // Write only when changed, so an unchanged table does not rebuild the program.
  std::string text = out.str(), old;
  if (read_file(opt["--out"], old) && old == text) return 0;
  std::ofstream f(opt["--out"], std::ios::binary);
  f << text;
  return f ? 0 : 1;
}
