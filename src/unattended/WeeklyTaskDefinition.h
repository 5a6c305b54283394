// The weekly task's definition in the task scheduler's own XML form. Made
// here, platform-neutral, so its every part is tested on every build; the
// scheduler takes it as it is (WeeklyTask.h).
#pragma once

#include <string>
#include <string_view>

namespace kx {

struct WeeklyTaskTime {
  int year = 2026, month = 1, day = 1;
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

// Once a week from `first`, on its weekday at noon local time; one missed (the
// PC off, the user signed out) runs as soon as it can, never two at once.
// The user's own token, least privilege: nothing runs while the user is
// signed out, no password is stored, no administrator's rights are asked for.
// program: the full path of Kestralix.exe, started with "/run" in its folder.
std::wstring WeeklyTaskDefinition(std::wstring_view program, const WeeklyTaskTime& first);

// Text for XML element content: & < > " ' as entities.
std::wstring XmlEscape(std::wstring_view text);

}  // namespace kx
