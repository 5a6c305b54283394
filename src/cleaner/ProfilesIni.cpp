/*
 * Reads profiles.ini line by line, gathering the Name, Path and IsRelative keys of the current
 * section into one IniProfile. At each new section header and at the end of the text, Finish keeps
 * that profile when the section is a profile and its path is usable.
 */
#include "cleaner/ProfilesIni.h"

namespace kx {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Rejects an empty path, a leading separator, any colon, and any part exactly ".."; "a/../b" is
// rejected while "a/..b" is kept.
bool StaysInside(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\' || path.find(':') != std::string_view::npos)
    return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void Finish(std::vector<IniProfile>& out, IniProfile& current, bool inProfile) {
  if (inProfile && !current.path.empty() && (!current.relative || StaysInside(current.path))) out.push_back(current);
  current = IniProfile{};
}

}  // namespace

std::vector<IniProfile> ParseProfilesIni(std::string_view text) {
  // A UTF-8 byte order mark is skipped.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<IniProfile> profiles;
  IniProfile current;
  bool inProfile = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      Finish(profiles, current, inProfile);
      inProfile = line.substr(0, 8) == "[Profile" && line.back() == ']';
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
    if (key == "Name") current.name = value;
    if (key == "Path") current.path = value;
    // Any value but "0" means relative; without the key the default true stays.
    if (key == "IsRelative") current.relative = value != "0";
  }
  Finish(profiles, current, inProfile);
  return profiles;
}

}  // namespace kx
