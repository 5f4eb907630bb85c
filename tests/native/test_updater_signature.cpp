// minisign verification against keys and signatures made by the real
// minisign tool, and the strict base64 decoder's texts.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "updater/minisign_verify.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so the signature and key texts keep their exact newlines.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

// Standard base64 with padding. sodium_base64_ENCODED_LEN counts a terminating NUL, which the
// resize on the next lines drops. For example, 5 bytes take 8 characters plus 1.
std::string b64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Output is discarded; the result is the system() status, where 0 means the command succeeded.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Two key pairs and one package are made once for the whole suite, in a folder named after the
// process id. Every sign call writes the same pkg.sh.minisig, so tests that read that file see the
// most recent signature.
class MinisignFixture : public ::testing::Test {
 protected:
  static fs::path dir;
  static std::string pub_a, pub_b;  // base64 of the public-key files
  static std::vector<uint8_t> package;

  static void SetUpTestSuite() {
    // -G makes a key pair, -W skips the password and -f overwrites existing files.
    ASSERT_EQ(sodium_init() >= 0, true);
    dir = fs::temp_directory_path() / ("tav-minisign-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* k : {"a", "b"}) {
      ASSERT_EQ(run("minisign -G -W -f -p " + (dir / (std::string(k) + ".pub")).string() + " -s " +
                    (dir / (std::string(k) + ".key")).string()),
                0);
    }
    pub_a = b64(read_file(dir / "a.pub"));
    pub_b = b64(read_file(dir / "b.pub"));
    std::string body = "#!/bin/sh\necho installer\n";
    // Casting i * 7 to char fills the package with arbitrary binary bytes after the shell text.
    for (int i = 0; i < 5000; ++i) body += static_cast<char>(i * 7);
    write_file(dir / "pkg.sh", body);
    package.assign(body.begin(), body.end());
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // Signs pkg.sh; answers the base64 of the signature file.
  static std::string sign(const char* key, const std::string& trusted, bool legacy = false) {
    fs::path sig = dir / "pkg.sh.minisig";
    // Removing the old file first means a failed signing leaves nothing to read, instead of a
    // previous signature.
    fs::remove(sig);
    std::string cmd = "minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " +
                      (dir / (std::string(key) + ".key")).string() + " -m " + (dir / "pkg.sh").string();
    // The trusted comment is single-quoted for the shell, so its tab characters pass through. An
    // empty text leaves minisign's default comment.
    if (!trusted.empty()) cmd += " -t '" + trusted + "'";
    EXPECT_EQ(run(cmd), 0);
    return b64(read_file(sig));
  }
};
fs::path MinisignFixture::dir;
std::string MinisignFixture::pub_a, MinisignFixture::pub_b;
std::vector<uint8_t> MinisignFixture::package;

TEST_F(MinisignFixture, GoodSignaturesPassInBothForms) {
  // This covers the default and the legacy (-l) signature forms. A version in the trusted comment
  // is matched with a leading "v" allowed and with build metadata compared.
  EXPECT_TRUE(verify_minisign(package, pub_a, sign("a", ""), "0.5.0").ok());
  EXPECT_TRUE(verify_minisign(package, pub_a, sign("a", "", true), "0.5.0").ok());
  EXPECT_TRUE(verify_minisign(package, pub_a, sign("a", "timestamp:1\tfile:pkg.sh\tversion:v0.5.0"), "0.5.0").ok());
  EXPECT_TRUE(verify_minisign(package, pub_a, sign("a", "version:0.5.0+build.1"), "0.5.0+build.1").ok());
}

TEST_F(MinisignFixture, RefusedWithTheirTexts) {
  std::string good = sign("a", "timestamp:1\tfile:pkg.sh");
  auto tampered = package;
  // Flipping one bit inside the signed bytes must fail both signature forms.
  tampered[40] ^= 1;
  EXPECT_EQ(verify_minisign(tampered, pub_a, good, "0.5.0").error(), "The signature verification failed");
  EXPECT_EQ(verify_minisign(tampered, pub_a, sign("a", "", true), "0.5.0").error(),
            "The signature verification failed");
  // Key b has a different key id from the signature made with key a.
  EXPECT_EQ(verify_minisign(package, pub_b, good, "0.5.0").error(),
            "The signature was created with a different key than the one provided");
  EXPECT_EQ(verify_minisign(package, pub_a, sign("a", "timestamp:1\tversion:0.4.9"), "0.5.0").error(),
            "The update was signed for version 0.4.9 but the update endpoint announced version 0.5.0. "
            "The endpoint response may have been tampered with to force installing a different release.");
  // A trusted comment changed after signing breaks the global signature.
  std::string sig_text = read_file(dir / "pkg.sh.minisig");
  // tc is the index where the trusted comment line starts. The rebuilt text replaces only that
  // line and keeps everything from its newline on.
  size_t tc = sig_text.find("\ntrusted comment: ") + 1;
  std::string edited = sig_text.substr(0, tc) + "trusted comment: version:0.5.0" +
                       sig_text.substr(sig_text.find('\n', tc));
  EXPECT_EQ(verify_minisign(package, pub_a, b64(edited), "0.5.0").error(), "The signature verification failed");
  // Not minisign data, and a key of another algorithm tag.
  EXPECT_EQ(verify_minisign(package, pub_a, b64("hello\nworld\n"), "0.5.0").error(), "Invalid encoding in minisign data");
  std::string pub_text = read_file(dir / "a.pub");
  // The second line of the public-key file is the base64 key. find('\n') on the next lines gives
  // its length without the newline.
  std::string key_line = pub_text.substr(pub_text.find('\n') + 1);
  std::string bad_key_line;
  {
    // A decoded minisign public key is 42 bytes: a 2-byte algorithm tag, an 8-byte key id and a
    // 32-byte key. Changing byte 1 leaves the tag unrecognised.
    std::string bin(42, '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), key_line.data(),
                      key_line.find('\n'), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bin[1] = 'X';
    bad_key_line = b64(bin);
  }
  EXPECT_EQ(verify_minisign(package, b64("untrusted comment: k\n" + bad_key_line + "\n"), good, "0.5.0").error(),
            "Unexpected signature algorithm");
  // Not UTF-8 after decoding.
  std::string not_text = b64("\xff\xfe\n");
  Status e = verify_minisign(package, pub_a, not_text, "0.5.0");
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.error().find(not_text), std::string::npos) << e.error();
  EXPECT_NE(e.error().find("could not be decoded"), std::string::npos) << e.error();
}

TEST(StrictBase64, DecoderTexts) {
  struct Case {
    const char* in;
    const char* out;    // decoded, or nullptr
    const char* error;  // when refused
  } cases[] = {
      {"aGVsbG8=", "hello", nullptr},
      {"aGVsbG8h", "hello!", nullptr},
      {"", "", nullptr},
      {"aGV!bG8=", nullptr, "Invalid symbol 33, offset 3."},
      {"aGVsbG8", nullptr, "Invalid padding"},
      {"aGVsbG8==", nullptr, "Invalid padding"},
      {"aGVsb", nullptr, "Invalid input length: 5"},
      {"aGVsbG9=", nullptr, "Invalid last symbol 57, offset 6."},
      {"aG=sbG8=", nullptr, "Invalid symbol 61, offset 2."},
  };
  for (const auto& c : cases) {
    Result<std::string> out = decode_base64_strict(c.in);
    if (c.out) {
      ASSERT_TRUE(out) << c.in << ": " << out.error();
      EXPECT_EQ(*out, c.out);
    } else {
      EXPECT_FALSE(out) << c.in;
      EXPECT_EQ(out.error(), c.error) << c.in;
    }
  }
}

TEST_F(MinisignFixture, BadBase64SignatureGivesTheDecoderText) {
  // The space at offset 3 is reported as the decoder's own text, with no prefix added.
  EXPECT_EQ(verify_minisign(package, pub_a, "not base64!", "0.5.0").error(), "Invalid symbol 32, offset 3.");
}

}  // namespace
}  // namespace tav
