// Firefox's list of profiles (profiles.ini, UTF-8): which profile folders
// exist, relative to the Firefox folder or given in full.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct IniProfile {
  std::string name;  // as the user named it (UTF-8)
  std::string path;  // "/" or "\" separated, as written
  bool relative = true;
};

// The [Profile*] sections that name a path. A relative path that climbs out of
// the Firefox folder (a ".." part) or is empty is left out.
std::vector<IniProfile> ParseProfilesIni(std::string_view text);

}  // namespace kx
