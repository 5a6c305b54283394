// The weekly task's definition against the task scheduler's published schema,
// with xmllint (libxml2-utils): Windows refuses a definition that does not
// validate, Wine's scheduler does not check. Native builds only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "unattended/WeeklyTaskDefinition.h"

namespace kx {
namespace {

// UTF-16LE with a byte-order mark: the encoding the definition declares and
// the scheduler takes it in.
void WriteUtf16(const std::filesystem::path& file, const std::wstring& text) {
  std::ofstream out(file, std::ios::binary);
  auto unit = [&out](unsigned u) {
    out.put(static_cast<char>(u & 0xFF));
    out.put(static_cast<char>(u >> 8));
  };
  unit(0xFEFF);
  for (wchar_t c : text) {
    const auto code = static_cast<unsigned>(c);
    if (code > 0xFFFF) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
}

// xmllint's verdict and its messages.
int Validate(const std::wstring& definition, std::string& messages) {
  const auto folder = std::filesystem::temp_directory_path();
  const auto name = "kx-weekly-task-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const auto xml = folder / (name + ".xml"), log = folder / (name + ".log");
  WriteUtf16(xml, definition);
  const std::string command = "xmllint --noout --schema '" KX_SOURCE_DIR
                              "/tests/unattended/data/TaskSchedulerSchema.xsd' '" +
                              xml.string() + "' >'" + log.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  messages.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(xml);
  std::filesystem::remove(log);
  return status;
}

TEST(WeeklyTaskSchema, DefinitionValidates) {
  const wchar_t* programs[] = {L"C:\\Program Files\\Kestralix Free\\Kestralix.exe",
                               L"C:\\Tom & Jerry's <tools>\\Kestralix.exe", L"D:\\\u00C9t\u00E9\\Kestralix.exe"};
  for (const wchar_t* program : programs) {
    std::string messages;
    EXPECT_EQ(Validate(WeeklyTaskDefinition(program, {2026, 12, 13, 0}), messages), 0) << messages;
    EXPECT_NE(messages.find("validates"), std::string::npos) << messages;
  }
}

// The check itself: a trigger with its elements out of order, a path over
// the schema's limit and a setting of the wrong type are refused.
TEST(WeeklyTaskSchema, SchemaRefusesWhatWindowsRefuses) {
  const std::wstring good = WeeklyTaskDefinition(L"C:\\K\\Kestralix.exe", {2026, 12, 13, 0});
  auto replaced = [&good](const std::wstring& from, const std::wstring& to) {
    std::wstring text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::wstring::npos);
    return at == std::wstring::npos ? text : text.replace(at, from.size(), to);
  };
  const std::wstring bad[] = {
      replaced(L"<Enabled>true</Enabled>\r\n      <StartBoundary>2026-12-13T12:00:00</StartBoundary>",
               L"<StartBoundary>2026-12-13T12:00:00</StartBoundary>\r\n      <Enabled>true</Enabled>"),
      replaced(L"C:\\K\\Kestralix.exe", L"C:\\" + std::wstring(kMaxTaskPath, L'k') + L"\\Kestralix.exe"),
      replaced(L"<DisallowStartIfOnBatteries>false", L"<DisallowStartIfOnBatteries>no"),
  };
  for (const std::wstring& definition : bad) {
    std::string messages;
    EXPECT_NE(Validate(definition, messages), 0) << messages;
  }
}

}  // namespace
}  // namespace kx
