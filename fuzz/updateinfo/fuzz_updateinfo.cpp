// Any bytes through the information-file path the updater runs after a
// download: split off the signature, parse, compare the version. Never a
// crash, a hang or a read outside the input; a parsed file obeys the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/UpdateInfo.h"

using namespace kx::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string error;
  if (auto split = SplitSignedContent(input, &error)) {
    if (split->signedPart.size() >= input.size()) std::abort();
  } else if (error.empty()) {
    std::abort();  // every refusal says why
  }

  // The parser also sees the whole input, as if it had been signed.
  std::optional<UpdateInfo> info = ParseUpdateInfo(input, &error);
  if (!info) return 0;
  if (!IsValidVersionNumber(info->version) || info->files.empty() || info->files.size() > kMaxFiles) std::abort();
  if (CompareVersionNumbers(info->version, info->version) != 0) std::abort();
  int order = CompareVersionNumbers(info->version, "4.70");
  if (order != -CompareVersionNumbers("4.70", info->version)) std::abort();
  for (const UpdateFileEntry& file : info->files) {
    // Names stay inside the program folder and survive a second normalisation.
    if (NormalizeRelativeName(file.name) != file.name) std::abort();
    if (file.size > kMaxFileBytes || file.urlPath.rfind(info->basePath, 0) != 0) std::abort();
    // The URL never climbs out of the base folder.
    if ((file.urlPath + "/").find("/../") != std::string::npos) std::abort();
  }
  return 0;
}
