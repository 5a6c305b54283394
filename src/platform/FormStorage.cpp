/*
 * Moves settings between controls and one registry key as text get/set pairs. Restore applies
 * stored texts and records them as synced for items with a settle rule; TakeOverChanges compares
 * the key with synced to pick up another copy's writes; Save runs that take-over, then writes the
 * version and every item.
 */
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
  // Bool items become "TRUE"/"FALSE" text; they get no settle rule, so they are never taken over.
  auto get = std::move(item.get);
  auto set = std::move(item.set);
  items_.push_back({std::move(item.valueName),
                    [get] { return std::wstring(get() ? L"TRUE" : L"FALSE"); },
                    [set](const std::wstring& text) {
                      if (auto flag = ParseFlag(text)) set(*flag);
                    },
                    {},
                    {}});
}

void FormStorage::Add(TextItem item) {
  items_.push_back(
      {std::move(item.valueName), std::move(item.get), std::move(item.set), std::move(item.settle), std::nullopt});
}

void FormStorage::Save() {
  // Registry failures are not reported: the settings simply stay as they were.
  UniqueKey key = reg::Create(root_, path_);
  if (!key) return;
  // Taking over first merges another copy's write into the control before the loop writes it back.
  TakeOverChanges(key.get());
  reg::WriteDword(key.get(), kVersionValue, version_);
  for (auto& item : items_) {
    const std::wstring text = item.save();
    // synced moves only after a successful write.
    if (reg::WriteString(key.get(), item.valueName, text) && item.settle) item.synced = text;
  }
}

void FormStorage::TakeOverChanges() {
  UniqueKey key = reg::Open(root_, path_);
  if (key) TakeOverChanges(key.get());
}

void FormStorage::TakeOverChanges(HKEY key) {
  for (auto& item : items_) {
    if (!item.settle || !item.synced) continue;
    const std::optional<std::wstring> stored = reg::ReadString(key, item.valueName);
    if (!stored || *stored == *item.synced) continue;  // nobody else wrote it
    const std::wstring own = item.save();
    // An unchanged control means only the other copy changed the value, so the stored text wins;
    // otherwise settle(own, stored) decides.
    item.restore(own == *item.synced ? *stored : item.settle(own, *stored));
    item.synced = *stored;
  }
}

bool FormStorage::Restore() {
  UniqueKey key = reg::Open(root_, path_);
  // A missing key or FormVersion reads as 0, so nothing is applied unless version_ is 0.
  const bool current = key && reg::ReadDword(key.get(), kVersionValue).value_or(0) >= version_;
  for (auto& item : items_) {
    const std::optional<std::wstring> text = key ? reg::ReadString(key.get(), item.valueName) : std::nullopt;
    if (current && text) item.restore(*text);
    // What is stored now counts as seen, applied or not (an older version's
    // values are written over at the next save, not taken over).
    if (item.settle) item.synced = text ? *text : item.save();
  }
  return current;
}

std::optional<bool> FormStorage::ParseFlag(const std::wstring& text) {
  std::wstring upper;
  // Example: "yes" becomes "YES", true; "1" gives no answer.
  for (wchar_t c : text) upper += static_cast<wchar_t>(std::towupper(c));
  if (upper == L"TRUE" || upper == L"YES" || upper == L"Y") return true;
  if (upper == L"FALSE" || upper == L"NO" || upper == L"N") return false;
  return std::nullopt;
}

}  // namespace kx
