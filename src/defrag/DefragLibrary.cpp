#include "defrag/DefragLibrary.h"

#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Handles.h"
#include "platform/Libraries.h"
#include "platform/Paths.h"

namespace kx {

namespace {

// Larger than any build of the library; a bigger file is not ours.
constexpr LONGLONG kLargestLibrary = 64LL * 1024 * 1024;

std::mutex trustLock;
LibraryDigest trustedDigest{};
bool digestSet = false;

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
  void operator()(BCRYPT_HASH_HANDLE hash) const { ::BCryptDestroyHash(hash); }
};

std::optional<LibraryDigest> DigestOf(const std::string& image) {
  const auto ranges = SignatureIndependentRanges(image);
  if (!ranges) return std::nullopt;
  BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return std::nullopt;
  std::unique_ptr<void, AlgorithmCloser> algorithm(rawAlgorithm);
  BCRYPT_HASH_HANDLE rawHash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(rawAlgorithm, &rawHash, nullptr, 0, nullptr, 0, 0))) return std::nullopt;
  std::unique_ptr<void, HashDestroyer> hash(rawHash);
  for (const ByteRange& range : *ranges) {
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(image.data() + range.offset));
    if (!BCRYPT_SUCCESS(::BCryptHashData(rawHash, bytes, static_cast<ULONG>(range.length), 0))) return std::nullopt;
  }
  LibraryDigest digest{};
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(rawHash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    return std::nullopt;
  return digest;
}

std::string ReadWhole(HANDLE file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > kLargestLibrary)
    throw UntrustedDefragLibrary();
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!::ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr) || read == 0)
      throw std::runtime_error("JkDefrag.dll in the program's folder cannot be read.");
    done += read;
  }
  return bytes;
}

// Where the open handle found the file, every link and junction on the way
// resolved: a folder of that path cannot be renamed or replaced while a file
// in it is open, so loading by it loads the file held open.
std::wstring FinalPath(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length + 1);
  }
  // "\\?\C:\..." or "\\?\UNC\server\...": the loader takes the plain form of
  // a path short enough for it, the extended one otherwise.
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\", kExtended = L"\\\\?\\";
  std::wstring plain = path;
  if (path.starts_with(kUnc)) {
    plain = L"\\\\" + path.substr(kUnc.size());
  } else if (path.size() > kExtended.size() + 2 && path.starts_with(kExtended) && path[kExtended.size() + 1] == L':') {
    plain = path.substr(kExtended.size());  // a drive letter; "\\?\Volume{...}\" stays as it is
  }
  return plain.size() < MAX_PATH ? plain : path;
}

}  // namespace

void TrustDefragLibraryDigest(const LibraryDigest& digest) {
  std::lock_guard<std::mutex> hold(trustLock);
  trustedDigest = digest;
  digestSet = true;
}

const DefragLibrary& ProgramDefragLibrary() {
  static std::mutex lock;
  static DefragLibrary library;
  std::lock_guard<std::mutex> hold(lock);
  if (library.DefragInitialize) return library;
  // No write or delete sharing: while the handle is open the file can be
  // neither changed nor renamed aside for another.
  UniqueFileHandle file(::CreateFileW(ToExtendedPath(ExecutableFolder() + L"JkDefrag.dll").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK)
    throw std::runtime_error("JkDefrag.dll could not be loaded from the program's folder.");
  const std::optional<LibraryDigest> digest = DigestOf(ReadWhole(file.get()));
  {
    std::lock_guard<std::mutex> trust(trustLock);
    if (!digestSet || !digest || *digest != trustedDigest) throw UntrustedDefragLibrary();
  }
  const std::wstring path = FinalPath(file.get());
  UniqueModule module(path.empty() ? nullptr : LoadLibraryByFullPath(path));
  file.reset();
  if (!module) throw std::runtime_error("JkDefrag.dll could not be loaded from the program's folder.");
  DefragLibrary found{LibraryExport<DefragInitializeFn>(module.get(), "DefragInitialize"),
                      LibraryExport<RunDefragFn>(module.get(), "RunDefrag"),
                      LibraryExport<StopDefragFn>(module.get(), "StopDefrag")};
  if (!found.DefragInitialize || !found.RunDefrag || !found.StopDefrag) {
    throw std::runtime_error("JkDefrag.dll in the program's folder is not the defragmentation library.");
  }
  // Kept loaded until the program ends: a pass may still be running at exit.
  module.release();
  library = found;
  return library;
}

void HoldProgramDefragLibrary() noexcept {
  try {
    (void)ProgramDefragLibrary();
  } catch (const std::exception&) {
  }
}

}  // namespace kx
