// A stand-in for the form-data library: records in the calling process's
// environment that its export was called, and whether the stored form data
// key was already gone at that moment.
#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) void NTAMK() {
  HKEY key = nullptr;
  bool formsGone = ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Internet Explorer\\IntelliForms", 0,
                                   KEY_READ, &key) != ERROR_SUCCESS;
  if (key) ::RegCloseKey(key);
  wchar_t count[16] = L"0";
  ::GetEnvironmentVariableW(L"KX_NTAMK_CALLS", count, 16);
  ::SetEnvironmentVariableW(L"KX_NTAMK_CALLS", std::to_wstring(_wtoi(count) + 1).c_str());
  ::SetEnvironmentVariableW(L"KX_NTAMK_FORMS_GONE", formsGone ? L"1" : L"0");
}
