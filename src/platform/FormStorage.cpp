#include "platform/FormStorage.h"

#include <cwctype>

#include "platform/Registry.h"

namespace kx {
namespace {
constexpr wchar_t kVersionValue[] = L"FormVersion";
}

FormStorage::FormStorage(HKEY root, std::wstring path, DWORD version)
    : root_(root), path_(std::move(path)), version_(version) {}

void FormStorage::Add(BoolItem item) {
  auto get = std::move(item.get);
  auto set = std::move(item.set);
  items_.push_back({std::move(item.valueName), [get] { return std::wstring(get() ? L"TRUE" : L"FALSE"); },
                    [set](const std::wstring& text) {
                      if (auto flag = ParseFlag(text)) set(*flag);
                    }});
}

void FormStorage::Add(TextItem item) {
  items_.push_back({std::move(item.valueName), std::move(item.get), std::move(item.set)});
}

void FormStorage::Save() {
  // Registry failures are not reported: the settings simply stay as they were.
  UniqueKey key = reg::Create(root_, path_);
  if (!key) return;
  reg::WriteDword(key.get(), kVersionValue, version_);
  for (const auto& item : items_) reg::WriteString(key.get(), item.valueName, item.save());
}

bool FormStorage::Restore() {
  UniqueKey key = reg::Open(root_, path_);
  if (!key) return false;
  if (reg::ReadDword(key.get(), kVersionValue).value_or(0) < version_) return false;
  for (const auto& item : items_) {
    if (auto text = reg::ReadString(key.get(), item.valueName)) item.restore(*text);
  }
  return true;
}

std::optional<bool> FormStorage::ParseFlag(const std::wstring& text) {
  std::wstring upper;
  for (wchar_t c : text) upper += static_cast<wchar_t>(std::towupper(c));
  if (upper == L"TRUE" || upper == L"YES" || upper == L"Y") return true;
  if (upper == L"FALSE" || upper == L"NO" || upper == L"N") return false;
  return std::nullopt;
}

}  // namespace kx
