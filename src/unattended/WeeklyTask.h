// The weekly speed-up: a task of the current user in the system's task
// scheduler that starts "Kestralix.exe /run" once a week, with the user's own
// rights, only while the user is signed in. No administrator rights needed.
#pragma once

#include <optional>
#include <string>

#include "unattended/WeeklyTaskDefinition.h"

namespace kx {

// The name every user's task had before each user got one of their own.
inline constexpr wchar_t kSharedWeeklyTaskName[] = L"Kestralix Free";
// The Options page's box and its value in the settings key.
inline constexpr wchar_t kWeeklyBoxCaption[] = L"Run the speed-up once a week";
inline constexpr wchar_t kWeeklySettingName[] = L"WeeklySpeedUp";

// The signed-in user's SID as text; empty when the token cannot be read.
std::wstring CurrentUserSid();

// Registers the current user's task for program from `first` (replacing one
// there already), or removes it. True when the scheduler now holds what was
// asked for; a task that is not there counts as removed. A registration also
// removes this user's task of the shared name, should there be one.
// A program path the scheduler cannot take throws TaskPathTooLong.
bool SetWeeklySpeedUpTask(bool enable, const std::wstring& program, const WeeklyTaskTime& first = {});

// The current user's task's definition as the scheduler stores it (its XML);
// nothing when no such task is registered or the scheduler cannot be reached.
// name: another task of the root folder instead (the shared name).
std::optional<std::wstring> WeeklySpeedUpTaskXml(const std::wstring& name = {});

}  // namespace kx
