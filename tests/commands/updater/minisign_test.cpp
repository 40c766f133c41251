/*
 * Checks the minisign verifier against signatures made by the external minisign tool. Each test
 * signs a small package with a fixture secret key, then passes the fixture public key and the
 * signature text to read_public_key and verify. The helpers find fixtures under TALV_SOURCE_DIR,
 * read files whole, and re-encode text as one base64 line, so both the raw .sig text and its
 * base64 form are tried. Changed content, another key, an edited trusted comment and malformed
 * input must all be refused, some with exact error texts.
 */
#include "commands/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using talv::minisign::read_public_key;
using talv::minisign::verify;

namespace {

// The test run must set TALV_SOURCE_DIR, because the fixture keys are found relative to it.
fs::path fixtures() { return fs::path(std::getenv("TALV_SOURCE_DIR")) / "tests/fixtures/updater"; }

// Reads in binary mode so signature text keeps its exact bytes and newlines. A file that cannot be
// opened yields an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Copies each char as one byte, which is the form verify takes for the signed content.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Signs `content` with Debian's minisign and gives back the .sig text.
std::string sign_with_minisign(const std::string& content, const std::string& key, bool legacy) {
  // The folder name carries the process id so that test processes running at the same time do not
  // share files. The folder is removed again once the signature has been read.
  auto dir = fs::temp_directory_path() / ("talv-minisign-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto file = dir / "package";
  std::ofstream(file, std::ios::binary) << content;
  // -S signs, -q quiets, -s names the secret key, -m the file, -x the signature output and -t the
  // trusted comment, and -l is added for the legacy form. Stdin comes from /dev/null so minisign
  // never reads from the terminal.
  std::string cmd = "minisign -S -q -s " + (fixtures() / key).string() + " -m " + file.string() + " -x " +
                    (dir / "package.sig").string() + " -t 'talvenor test package'" + (legacy ? " -l" : "") +
                    " </dev/null";
  // A nonzero exit fails the test, but the function still goes on and returns whatever the .sig
  // file holds, possibly nothing.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto sig = slurp(dir / "package.sig");
  fs::remove_all(dir);
  return sig;
}

// Encodes standard base64 with padding on one line with no breaks. Three bytes give four
// characters, one leftover byte gives two plus "==", and two leftover bytes give three plus "=".
std::string base64_line(const std::string& text) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes is packed into 24 bits and emitted as four 6-bit indices, high
  // bits first.
  for (; i + 2 < text.size(); i += 3) {
    unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += tbl[(v >> k) & 63];
  }
  // Zero, one or two bytes remain after the loop. For "abcd" (size 4) the loop stops at i=3, so
  // i+1==4 and one byte is padded; with zero left nothing is added.
  if (i + 1 == text.size()) {
    unsigned v = (unsigned char)text[i] << 16;
    out += tbl[(v >> 18) & 63], out += tbl[(v >> 12) & 63], out += "==";
  } else if (i + 2 == text.size()) {
    unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
    out += tbl[(v >> 18) & 63], out += tbl[(v >> 12) & 63], out += tbl[(v >> 6) & 63], out += '=';
  }
  return out;
}

}  // namespace

// The key is parsed from the base64 of the whole .pub file. For both the default and the legacy
// signing form, verify must accept the signature as the raw .sig text and base64-encoded.
TEST(Minisign, AcceptsBothAlgorithmsInBothForms) {
  auto key = read_public_key(base64_line(slurp(fixtures() / "talv.pub")));
  ASSERT_TRUE(key) << key.error();
  const std::string package = "the new program\n";
  for (bool legacy : {false, true}) {
    auto sig = sign_with_minisign(package, "talv.key", legacy);
    EXPECT_TRUE(verify(bytes(package), base64_line(sig), *key)) << "legacy=" << legacy;
    EXPECT_TRUE(verify(bytes(package), sig, *key)) << "bare .sig text, legacy=" << legacy;
  }
}

TEST(Minisign, RefusesTamperingAndOtherKeys) {
  // Here the key is read from the raw .pub text, not its base64 form.
  auto key = read_public_key(slurp(fixtures() / "talv.pub"));
  ASSERT_TRUE(key) << key.error();
  const std::string package = "the new program\n";
  auto sig = sign_with_minisign(package, "talv.key", false);

  // One changed byte and a five-byte prefix of the package must both fail against the same
  // signature.
  EXPECT_FALSE(verify(bytes("the new program!\n"), sig, *key));
  EXPECT_FALSE(verify(bytes(package.substr(0, 5)), sig, *key));

  // The same content signed with the other fixture key is refused with its own error, distinct
  // from a content mismatch.
  auto other = sign_with_minisign(package, "other.key", false);
  auto r = verify(bytes(package), other, *key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the package was signed with a different key");

  // The trusted comment cannot be changed without breaking the global signature.
  auto forged = sig;
  // at+18 skips the newline plus the 17 characters of "trusted comment: ", so the "x" lands at the
  // first character of the comment text.
  auto at = forged.find("\ntrusted comment: ");
  ASSERT_NE(at, std::string::npos);
  forged = forged.substr(0, at + 18) + "x" + forged.substr(at + 18);  // not insert: GCC 12's -Wrestrict misfires on it
  r = verify(bytes(package), forged, *key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the signature's trusted comment does not match");

  // Text that is no signature, and the empty string, must both be refused; their error texts are
  // not checked.
  EXPECT_FALSE(verify(bytes(package), "not a signature", *key));
  EXPECT_FALSE(verify(bytes(package), "", *key));
}

TEST(Minisign, RejectsMalformedKeys) {
  // The bad keys are: empty, too short, a comment line followed by a cut-off key line, and base64
  // of text that holds no key.
  for (const std::string& bad : std::vector<std::string>{"", "abc", "untrusted comment: x\nRWQ\n", base64_line("no key here")})
    EXPECT_FALSE(read_public_key(bad)) << bad;
}
