// The information-file format: splitting off the signature, parsing, file-name
// safety and the version comparison. Runs in both builds.
#include <gtest/gtest.h>

#include <string>

#include "update/UpdateInfo.h"

namespace kx::update {
namespace {

// 64 hex digits make one 32-byte SHA-256 hash, and 128 make one 64-byte signature.
const std::string kHash(64, 'a');
const std::string kSig(128, '0');

// Every well-formed information file starts with this header line.
std::string Info(const std::string& body) { return "KXUPDATE 1\n" + body; }

TEST(UpdateInfoSplit, SignatureIsTheLastLineAndCoversEverythingBefore) {
  std::string signedPart = Info("version=4.71\r\nbase=/u/\r\n");
  // The signature line may end with nothing, LF or CRLF. In each case signedPart must keep
  // everything before "signature=", including the CRLF of the line above it.
  for (std::string ending : {"", "\n", "\r\n"}) {
    // 126 zeros then "ff" decode to 63 zero bytes followed by 0xFF, which shows the hex is read in
    // order into signature[0..63].
    std::string content = signedPart + "signature=" + std::string(126, '0') + "ff" + ending;
    std::string error;
    auto split = SplitSignedContent(content, &error);
    ASSERT_TRUE(split) << error;
    EXPECT_EQ(split->signedPart, signedPart);
    EXPECT_EQ(split->signature[63], 0xFF);
    EXPECT_EQ(split->signature[0], 0x00);
  }
}

TEST(UpdateInfoSplit, RefusesMissingMisplacedOrMalformedSignatures) {
  // Each case must be refused and leave an error text. The blank line after the signature counts
  // as a later line, so the signature is no longer last.
  const std::string cases[] = {
      Info("version=4.71\n"),                                            // none
      Info("signature=" + kSig + "\nversion=4.71\n"),                    // not last
      Info("version=4.71\nsignature=" + kSig.substr(2) + "\n"),          // short
      Info("version=4.71\nsignature=" + kSig + "00\n"),                  // long
      Info("version=4.71\nsignature=" + std::string(127, '0') + "g\n"),  // not hex
      "signature=" + kSig,                                               // nothing signed
      Info("version=4.71\nsignature=" + kSig + "\n\n"),                  // trailing blank line
      Info(std::string(kMaxInfoBytes, 'x') + "\nsignature=" + kSig),     // too large
  };
  for (const std::string& content : cases) {
    std::string error;
    EXPECT_FALSE(SplitSignedContent(content, &error)) << content.substr(0, 80);
    EXPECT_FALSE(error.empty());
  }
}

TEST(UpdateInfoParse, ReadsVersionBaseAndFiles) {
  // The comment line and the unknown key "future" are skipped, and the lines end in CRLF. The
  // uppercase hash "AA…" decodes to 0xAA, so hex digits may be in either case.
  std::string text = Info(
      "# release notes live elsewhere\r\n"
      "version=4.71\r\n"
      "date=02/14/2009\r\n"
      "future=ignored\r\n"
      "base=/update_4/4.71/\r\n"
      "file=123 " +
      std::string(64, 'A') +
      " Kestralix.exe\r\n"
      "file=0 " +
      kHash + " help/read me+.html\r\n");
  std::string error;
  auto info = ParseUpdateInfo(text, &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->version, "4.71");
  EXPECT_EQ(info->date, "02/14/2009");
  ASSERT_EQ(info->files.size(), 2u);
  EXPECT_EQ(info->files[0].name, "Kestralix.exe");
  EXPECT_EQ(info->files[0].size, 123u);
  EXPECT_EQ(info->files[0].sha256[0], 0xAA);
  EXPECT_EQ(info->files[0].urlPath, "/update_4/4.71/Kestralix.exe");
  // A '/' in a listed name becomes '\' locally. The URL path keeps '/' and escapes space as %20
  // and '+' as %2B.
  EXPECT_EQ(info->files[1].name, "help\\read me+.html");
  EXPECT_EQ(info->files[1].size, 0u);
  EXPECT_EQ(info->files[1].urlPath, "/update_4/4.71/help/read%20me%2B.html");
}

TEST(UpdateInfoParse, RefusesMalformedFiles) {
  const std::string file = "file=1 " + kHash + " a.exe\n";
  const std::string good = "version=4.71\nbase=/u/\n";
  // The cases cover a duplicate key, a non-numeric version, a base that is relative, climbs with
  // "..", or holds a query, a negative size, a size too big to parse, and a 63-digit hash.
  const std::string cases[] = {
      "KXUPDATE 2\n" + good + file,       // other format
      "version=4.71\nbase=/u/\n" + file,  // no header
      Info("base=/u/\n" + file),          // no version
      Info("version=4.71\n" + file),      // no base
      Info(good),                         // no files
      Info("version=4.71\nversion=4.72\nbase=/u/\n" + file),
      Info("version=4.7a\nbase=/u/\n" + file),
      Info("version=4.71\nbase=u/\n" + file),  // relative base
      Info("version=4.71\nbase=/u/../x/\n" + file),
      Info("version=4.71\nbase=/u?x=1/\n" + file),
      Info(good + "file=1 " + kHash + "\n"),  // no name
      Info(good + "file=-1 " + kHash + " a.exe\n"),
      Info(good + "file=99999999999999999999999 " + kHash + " a.exe\n"),
      Info(good + "file=4294967296 " + kHash + " a.exe\n"),  // above the size limit
      Info(good + "file=1 " + kHash.substr(1) + " a.exe\n"),
      Info(good + file + "file=2 " + kHash + " A.EXE\n"),  // same file twice
      Info(good + "noequals\n" + file),
      Info(good + file + "signature=" + kSig + "\n"),  // signature inside
  };
  for (const std::string& text : cases) {
    std::string error;
    EXPECT_FALSE(ParseUpdateInfo(text, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(UpdateInfoNames, KeepFilesInsideTheProgramFolder) {
  EXPECT_EQ(NormalizeRelativeName("help/index.html"), "help\\index.html");
  EXPECT_EQ(NormalizeRelativeName("a\\b\\c.dll"), "a\\b\\c.dll");
  EXPECT_EQ(NormalizeRelativeName("~update.txt"), "~update.txt");
  // The refused names include absolute, drive, UNC and parent paths, "." and empty segments,
  // trailing separators, dots or spaces, stream colons, wildcards and control characters. Device
  // names are refused even with an extension, as is the ~update folder in any case, and so is
  // non-ASCII UTF-8.
  const char* refused[] = {"",
                           "/abs.exe",
                           "\\abs.exe",
                           "C:\\x.exe",
                           "C:x.exe",
                           "..\\x.exe",
                           "a/../../x",
                           "a/./b",
                           "a//b",
                           "a\\",
                           "x.exe.",
                           "x.exe ",
                           "x.exe:stream",
                           "x?.exe",
                           "a\tb",
                           "NUL",
                           "con.txt",
                           "lpt1.dll",
                           "~update/new/x",
                           "~UPDATE\\x",
                           "\\\\server\\share\\x",
                           "caf\xc3\xa9.txt"};
  for (const char* name : refused) EXPECT_FALSE(NormalizeRelativeName(name)) << name;
  // One character over kMaxNameChars is already too long.
  EXPECT_FALSE(NormalizeRelativeName(std::string(kMaxNameChars + 1, 'a')));
}

TEST(UpdateInfoVersion, ComparesAsDecimalNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"4.71", "4.70", 1},
      {"4.70", "4.70", 0},
      {"4.7", "4.70", 0},
      {"4.700", "4.70", 0},
      {"4.8", "4.70", 1},
      {"4.69", "4.70", -1},
      {"5", "4.70", 1},
      {"04.70", "4.70", 0},
      {"10.0", "9.99", 1},
      {"4.701", "4.70", 1},
      {"0.0", "0", 0},
      {"4.09", "4.1", -1},
      {"123456789012345678901234567890", "4.70", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersionNumbers(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign of the result.
    EXPECT_EQ(CompareVersionNumbers(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
  // A version must be digits, optionally followed by one dot and more digits, with no sign,
  // prefix, comma or spaces.
  for (const char* bad : {"", ".5", "4.", "4..7", "4.7.1", "v4", "4,70", " 4.70", "-1"})
    EXPECT_FALSE(IsValidVersionNumber(bad)) << bad;
}

TEST(UpdateInfoKey, AcceptsRawOrUncompressedPointHex) {
  // 64 '1's and 64 'f's make X = 0x11… and Y = …0xFF.
  std::string xy = std::string(64, '1') + std::string(64, 'f');
  auto key = ParsePublicKeyHex(xy);
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[0], 0x11);
  EXPECT_EQ((*key)[63], 0xFF);
  // A leading "04" marks an uncompressed point and gives the same key. Other prefixes, short input
  // and non-hex digits are refused, while surrounding whitespace is trimmed.
  EXPECT_EQ(ParsePublicKeyHex("04" + xy), key);
  EXPECT_EQ(ParsePublicKeyHex("  " + xy + "\t"), key);
  EXPECT_FALSE(ParsePublicKeyHex(xy.substr(2)));
  EXPECT_FALSE(ParsePublicKeyHex("05" + xy));
  EXPECT_FALSE(ParsePublicKeyHex(xy.substr(1) + "x"));
}

}  // namespace
}  // namespace kx::update
