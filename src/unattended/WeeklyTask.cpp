#include "unattended/WeeklyTask.h"

#include <windows.h>
#include <oleauto.h>
#include <taskschd.h>
#include <sddl.h>

#include <vector>

#include "platform/Handles.h"

#include "unattended/WeeklyTaskDefinition.h"

namespace kx {
namespace {

// A COM interface held once and released with its owner.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** put() {
    if (p_) p_->Release();
    p_ = nullptr;
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : b_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { ::SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

// COM on this thread for the duration of a call; a thread already in another
// apartment keeps it and its own initialisation.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

VARIANT Empty() {
  VARIANT v;
  ::VariantInit(&v);
  return v;
}

bool RootFolder(ComRef<ITaskService>& service, ComRef<ITaskFolder>& folder) {
  if (FAILED(
          ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, service.put_void())))
    return false;
  if (FAILED(service->Connect(Empty(), Empty(), Empty(), Empty()))) return false;
  return SUCCEEDED(service->GetFolder(Bstr(L"\\"), folder.put()));
}

bool Removed(HRESULT hr) { return SUCCEEDED(hr) || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

std::wstring TextOf(BSTR text) {
  std::wstring copy = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
  ::SysFreeString(text);
  return copy;
}

// The account a registered task runs as: its principal's user, as the
// scheduler keeps it (a SID or DOMAIN\user).
std::wstring TaskUser(IRegisteredTask& task) {
  ComRef<ITaskDefinition> definition;
  ComRef<IPrincipal> principal;
  BSTR user = nullptr;
  if (FAILED(task.get_Definition(definition.put())) || FAILED(definition->get_Principal(principal.put())) ||
      FAILED(principal->get_UserId(&user)))
    return {};
  return TextOf(user);
}

// Whether user names the signed-in user, by SID or by account name.
bool IsCurrentUser(const std::wstring& user, const std::wstring& sid) {
  if (user.empty()) return false;
  if (::CompareStringOrdinal(user.c_str(), -1, sid.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  wchar_t name[256] = {}, domain[256] = {};
  DWORD nameLength = 256, domainLength = 256;
  SID_NAME_USE use;
  PSID binary = nullptr;
  if (!::ConvertStringSidToSidW(sid.c_str(), &binary)) return false;
  const bool known = ::LookupAccountSidW(nullptr, binary, name, &nameLength, domain, &domainLength, &use);
  ::LocalFree(binary);
  if (!known) return false;
  const std::wstring qualified = std::wstring(domain) + L"\\" + name;
  return ::CompareStringOrdinal(user.c_str(), -1, qualified.c_str(), -1, TRUE) == CSTR_EQUAL ||
         ::CompareStringOrdinal(user.c_str(), -1, name, -1, TRUE) == CSTR_EQUAL;
}

// A task of the shared name that this user registered (an earlier version
// named every user's task so) goes; another user's stays, as it must.
void RemoveSharedTaskOfThisUser(ITaskFolder& folder, const std::wstring& sid) {
  ComRef<IRegisteredTask> shared;
  if (FAILED(folder.GetTask(Bstr(kSharedWeeklyTaskName), shared.put()))) return;
  if (IsCurrentUser(TaskUser(*shared.get()), sid)) folder.DeleteTask(Bstr(kSharedWeeklyTaskName), 0);
}

}  // namespace

std::wstring CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueKernelHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

bool SetWeeklySpeedUpTask(bool enable, const std::wstring& program, const WeeklyTaskTime& first) {
  // Made first: a path the scheduler cannot take is refused before anything changes.
  const std::wstring definition = enable ? WeeklyTaskDefinition(program, first) : std::wstring();
  const std::wstring sid = CurrentUserSid();
  if (sid.empty()) return false;
  ComScope com;
  ComRef<ITaskService> service;
  ComRef<ITaskFolder> folder;
  if (!RootFolder(service, folder)) return false;
  const Bstr name(WeeklyTaskName(sid));
  if (!enable) {
    const bool removed = Removed(folder->DeleteTask(name, 0));
    RemoveSharedTaskOfThisUser(*folder.get(), sid);
    return removed;
  }
  // The signed-in user's own token: no user name, no password.
  ComRef<IRegisteredTask> registered;
  if (FAILED(folder->RegisterTask(name, Bstr(definition), TASK_CREATE_OR_UPDATE, Empty(), Empty(),
                                  TASK_LOGON_INTERACTIVE_TOKEN, Empty(), registered.put())))
    return false;
  RemoveSharedTaskOfThisUser(*folder.get(), sid);
  return true;
}

std::optional<std::wstring> WeeklySpeedUpTaskXml(const std::wstring& name) {
  const std::wstring taskName = name.empty() ? WeeklyTaskName(CurrentUserSid()) : name;
  ComScope com;
  ComRef<ITaskService> service;
  ComRef<ITaskFolder> folder;
  ComRef<IRegisteredTask> task;
  if (!RootFolder(service, folder) || FAILED(folder->GetTask(Bstr(taskName), task.put()))) return std::nullopt;
  BSTR xml = nullptr;
  if (FAILED(task->get_Xml(&xml)) || !xml) return std::nullopt;
  return TextOf(xml);
}

}  // namespace kx
