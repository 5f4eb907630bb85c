// Build-time generator of the embedded content table.
//
//   gen_content --out FILE.cpp --dist DIR --three three.min.js
//               --config app.config.json --bridge page_bridge.js [--version X.Y.Z]
//
// Embeds the files of the content table that exist under DIR (vendor/three.min.js
// taken from --three), each brotli-compressed, with the "'sha256-…'" hash of
// every script (its text with line feeds as line ends), the configuration text
// and the page bridge script. Files under DIR that are not part of the table
// are reported and left out.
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
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The files of the content table, in table order.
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
  std::set<std::string> table(std::begin(kTableKeys), std::end(kTableKeys));
  if (fs::exists(dist)) {
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      std::string key = "/" + fs::relative(e.path(), dist).generic_string();
      if (!table.count(key) && e.path().filename().string()[0] != '.')
        std::cerr << "gen_content: " << key << " is not part of the content table; left out\n";
    }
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
  for (const char* key : kTableKeys) {
    fs::path src = std::string(key) == "/vendor/three.min.js" ? fs::path(opt["--three"])
                                                               : dist / (key + 1);
    std::string raw;
    if (!read_file(src, raw)) continue;  // not written yet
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
    std::string k = key;
    if (k.size() > 3 && k.compare(k.size() - 3, 3, ".js") == 0) hashes.push_back(script_hash(raw));
    items.push_back({k, raw, brotli(raw)});
  }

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
