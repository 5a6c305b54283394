// The weekly speed-up: a task of the current user in the system's task
// scheduler that starts "Kestralix.exe /run" once a week, with the user's own
// rights, only while the user is signed in. No administrator rights needed.
#pragma once

#include <optional>
#include <string>

namespace kx {

// The task's name in the scheduler's root folder: the product's.
inline constexpr wchar_t kWeeklyTaskName[] = L"Kestralix Free";
// The Options page's box and its value in the settings key.
inline constexpr wchar_t kWeeklyBoxCaption[] = L"Run the speed-up once a week";
inline constexpr wchar_t kWeeklySettingName[] = L"WeeklySpeedUp";

// Registers the task for program (replacing one there already) or removes it.
// True when the scheduler now holds what was asked for; a task that is not
// there counts as removed.
bool SetWeeklySpeedUpTask(bool enable, const std::wstring& program);

// The task's definition as the scheduler stores it (its XML); nothing when no
// such task is registered or the scheduler cannot be reached.
std::optional<std::wstring> WeeklySpeedUpTaskXml();

}  // namespace kx
