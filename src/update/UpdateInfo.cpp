/*
 * Checks and parses the update information text. SplitSignedContent cuts the trailing signature
 * line off and decodes it; ParseUpdateInfo reads the header and the key=value lines of the signed
 * part into an UpdateInfo. Each file entry gets a normalized name and a URL path under the base.
 * Names must pass NormalizeRelativeName, which rejects anything that could reach outside the
 * program folder. Version numbers are checked and compared as decimals. Failures return nullopt or
 * false, with an error text when the caller asked for one.
 */
#include "update/UpdateInfo.h"

#include <algorithm>
#include <charconv>

namespace kx::update {
namespace {

constexpr std::string_view kHeader = "KXUPDATE 1";
constexpr std::string_view kSignatureKey = "signature=";

// error may be null; the text is then dropped.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Returns -1 for any character that is not a hex digit; both letter cases are accepted.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops one trailing CR, so CR LF lines compare equal to LF lines.
std::string_view StripCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Splits text into lines; the last line may lack its line end.
std::vector<std::string_view> Lines(std::string_view text) {
  // "a\r\nb\n" gives {"a", "b"}; a final line end adds no empty line, and empty text gives no
  // lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(StripCr(text));
      break;
    }
    lines.push_back(StripCr(text.substr(0, end)));
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ParseSize(std::string_view text, std::uint64_t& value) {
  // 20 digits is the length of the largest uint64 value; the digit check rejects signs and blanks.
  if (text.empty() || text.size() > 20) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // A 20-digit value above the uint64 range makes from_chars report an error, so the result is
  // false.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

template <std::size_t N>
bool DecodeFixedHex(std::string_view text, std::array<std::uint8_t, N>& out) {
  // Requires exactly N bytes, that is 2N hex digits; out is left untouched on failure.
  auto bytes = DecodeHex(text);
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

bool IsUnreservedUrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Example: base "/u/4.71/" and name "help\my file.txt" give "/u/4.71/help/my%20file.txt". Each
// byte outside the unreserved set is percent-encoded with uppercase hex.
std::string UrlPathOf(const std::string& base, const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path = base;
  for (char c : name) {
    if (c == '\\') {
      path += '/';
    } else if (IsUnreservedUrlChar(c)) {
      path += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      path += '%';
      path += kHex[byte >> 4];
      path += kHex[byte & 15];
    }
  }
  return path;
}

// A path on the update host: starts and ends with "/", no "..", no query,
// fragment, backslash, blank or control character.
bool IsValidBasePath(std::string_view base) {
  if (base.size() < 1 || base.size() > 512 || base.front() != '/' || base.back() != '/') return false;
  for (char c : base) {
    auto byte = static_cast<unsigned char>(c);
    // A '%' is refused so that the base holds no encoded sequences of its own.
    if (byte <= 0x20 || byte >= 0x7F || c == '?' || c == '#' || c == '\\' || c == '%') return false;
  }
  // The base starts and ends with '/', so every segment lies between slashes and these searches
  // catch each "." or ".." segment and each empty one.
  return base.find("/../") == std::string_view::npos && base.find("/./") == std::string_view::npos &&
         base.find("//") == std::string_view::npos;
}

// ASCII only, independent of the locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Strings of different length compare unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// CON, NUL, COM1 ... name devices in every folder, with any extension.
bool IsDeviceName(std::string_view part) {
  // The stem ends at the first dot: "nul.tar.gz" gives "nul". "COM0" and "COM10" do not match
  // below.
  std::string_view stem = part.substr(0, part.find('.'));
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (EqualsIgnoringCase(stem, device)) return true;
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
    return EqualsIgnoringCase(stem.substr(0, 3), "COM") || EqualsIgnoringCase(stem.substr(0, 3), "LPT");
  return false;
}

std::string NumberPart(std::string_view digits) {
  // "007" gives "7"; all zeros give an empty string, so "0" and "000" compare equal.
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string() : std::string(digits.substr(first));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view text) {
  // Empty text gives an empty vector, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = HexValue(text[i]);
    int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::optional<EcdsaPublicKey> ParsePublicKeyHex(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // A leading "04" on 130 digits is the uncompressed-point prefix and is dropped.
  if (text.size() == 130 && text.substr(0, 2) == "04") text.remove_prefix(2);
  EcdsaPublicKey key{};
  if (text.size() != 128 || !DecodeFixedHex(text, key)) return std::nullopt;
  return key;
}

bool IsValidVersionNumber(std::string_view version) {
  if (version.empty() || version.size() > 32) return false;
  std::size_t dot = version.find('.');
  std::string_view whole = version.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digits(whole)) return false;
  // "4." and ".5" fail, and so does "4.5.6", because its fraction "5.6" holds a dot.
  if (dot != std::string_view::npos && (fraction.empty() || !digits(fraction))) return false;
  return true;
}

int CompareVersionNumbers(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) {
    std::size_t dot = v.find('.');
    std::string whole = NumberPart(v.substr(0, dot));
    std::string fraction = dot == std::string_view::npos ? std::string() : std::string(v.substr(dot + 1));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return std::pair{whole, fraction};
  };
  auto [wholeA, fractionA] = split(a);
  auto [wholeB, fractionB] = split(b);
  // With leading zeros gone, a longer whole part is the larger number: "10.0" against "9.99" gives
  // 1. At equal length, text order is numeric order.
  if (wholeA.size() != wholeB.size()) return wholeA.size() < wholeB.size() ? -1 : 1;
  if (int c = wholeA.compare(wholeB); c != 0) return c < 0 ? -1 : 1;
  // Fractions without trailing zeros compare as text: "8" > "70" as 0.8 > 0.70.
  if (int c = fractionA.compare(fractionB); c != 0) return c < 0 ? -1 : 1;
  return 0;
}

std::optional<std::string> NormalizeRelativeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameChars) return std::nullopt;
  std::string result;
  std::size_t start = 0;
  // Using <= gives a final empty part after a trailing separator, so "a/" is refused, just as "/a"
  // and "a//b" are.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // A part ending in "." or " " is refused because Windows drops such trailing characters, which
    // would make two spellings name one file.
    if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ') return std::nullopt;
    // Only the first part is compared with the staging folder; parts are never empty, so result is
    // empty only before it.
    if (IsDeviceName(part) || (result.empty() && EqualsIgnoringCase(part, kStagingFolderName))) return std::nullopt;
    for (char c : part) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F) return std::nullopt;
      // The ':' check also refuses drive letters and stream names such as "a:b".
      if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return std::nullopt;
    }
    if (!result.empty()) result += '\\';
    // "Help/Index.html" becomes "Help\Index.html".
    result += part;
    start = end + 1;
  }
  return result;
}

std::optional<SignedContent> SplitSignedContent(std::string_view content, std::string* error) {
  // The size limit is checked before any scanning.
  if (content.size() > kMaxInfoBytes) {
    Fail(error, "information file too large");
    return std::nullopt;
  }
  std::string_view body = content;
  // One line end may follow the signature line.
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  std::size_t lineStart = body.rfind('\n');
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  std::string_view lastLine = body.substr(lineStart);
  // lineStart 0 means the signature line is the only line, leaving nothing signed.
  if (lineStart == 0 || lastLine.substr(0, kSignatureKey.size()) != kSignatureKey) {
    Fail(error, "no signature line at the end");
    return std::nullopt;
  }
  SignedContent signedContent;
  // The signature must be exactly 128 hex digits; a trailing blank fails here.
  if (!DecodeFixedHex(lastLine.substr(kSignatureKey.size()), signedContent.signature)) {
    Fail(error, "malformed signature");
    return std::nullopt;
  }
  // The signed part keeps the line end before the signature line and is a view into content, which
  // must outlive it.
  signedContent.signedPart = content.substr(0, lineStart);
  return signedContent;
}

std::optional<UpdateInfo> ParseUpdateInfo(std::string_view signedPart, std::string* error) {
  if (signedPart.size() > kMaxInfoBytes) {
    Fail(error, "information file too large");
    return std::nullopt;
  }
  std::vector<std::string_view> lines = Lines(signedPart);
  // The header must be the exact first line; only a trailing CR is forgiven.
  if (lines.empty() || lines.front() != kHeader) {
    Fail(error, "not an update information file");
    return std::nullopt;
  }
  UpdateInfo info;
  bool haveVersion = false;
  bool haveBase = false;
  std::vector<std::string_view> fileLines;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    // A line without '=' or with an empty key is an error, even though unknown keys are ignored.
    if (eq == std::string_view::npos || eq == 0) {
      Fail(error, "line " + std::to_string(i + 1) + ": expected key=value");
      return std::nullopt;
    }
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (key == "version") {
      if (haveVersion || !IsValidVersionNumber(value)) {
        Fail(error, "line " + std::to_string(i + 1) + ": bad or repeated version");
        return std::nullopt;
      }
      info.version = value;
      haveVersion = true;
    } else if (key == "date") {
      // Unchecked, and a repeated date line replaces the earlier one.
      info.date = value;
    } else if (key == "base") {
      if (haveBase || !IsValidBasePath(value)) {
        Fail(error, "line " + std::to_string(i + 1) + ": bad or repeated base");
        return std::nullopt;
      }
      info.basePath = value;
      haveBase = true;
    } else if (key == "file") {
      // File lines are parsed after the loop because their URL paths need the base, which may come
      // later in the file.
      fileLines.push_back(value);
    } else if (key == "signature") {
      Fail(error, "line " + std::to_string(i + 1) + ": signature inside the signed part");
      return std::nullopt;
    }
  }
  if (!haveVersion || !haveBase) {
    Fail(error, haveVersion ? "no base" : "no version");
    return std::nullopt;
  }
  if (fileLines.empty() || fileLines.size() > kMaxFiles) {
    Fail(error, "no files or too many files");
    return std::nullopt;
  }
  for (std::string_view value : fileLines) {
    std::size_t sp1 = value.find(' ');
    // A missing first space makes sp2 npos as well, so one check covers both spaces.
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : value.find(' ', sp1 + 1);
    UpdateFileEntry entry;
    std::optional<std::string> name;
    if (sp2 == std::string_view::npos || !ParseSize(value.substr(0, sp1), entry.size) || entry.size > kMaxFileBytes ||
        !DecodeFixedHex(value.substr(sp1 + 1, sp2 - sp1 - 1), entry.sha256) ||
        !(name = NormalizeRelativeName(value.substr(sp2 + 1)))) {
      // The quoted line is cut to 300 characters to bound the message.
      Fail(error, "malformed file line: " + std::string(value.substr(0, 300)));
      return std::nullopt;
    }
    entry.name = *name;
    // A pairwise check over at most kMaxFiles entries.
    for (const UpdateFileEntry& other : info.files) {
      // The program folder is case-insensitive: "A.exe" and "a.EXE" are one file.
      if (EqualsIgnoringCase(other.name, entry.name)) {
        Fail(error, "file named twice: " + entry.name);
        return std::nullopt;
      }
    }
    entry.urlPath = UrlPathOf(info.basePath, entry.name);
    info.files.push_back(std::move(entry));
  }
  return info;
}

}  // namespace kx::update
