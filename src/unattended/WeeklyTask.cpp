#include "unattended/WeeklyTask.h"

#include <windows.h>
#include <oleauto.h>
#include <taskschd.h>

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

}  // namespace

bool SetWeeklySpeedUpTask(bool enable, const std::wstring& program) {
  ComScope com;
  ComRef<ITaskService> service;
  ComRef<ITaskFolder> folder;
  if (!RootFolder(service, folder)) return false;
  if (!enable) {
    const HRESULT hr = folder->DeleteTask(Bstr(kWeeklyTaskName), 0);
    return SUCCEEDED(hr) || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  const std::wstring definition = WeeklyTaskDefinition(program, {now.wYear, now.wMonth, now.wDay, now.wDayOfWeek});
  // The signed-in user's own token: no user name, no password.
  ComRef<IRegisteredTask> registered;
  return SUCCEEDED(folder->RegisterTask(Bstr(kWeeklyTaskName), Bstr(definition), TASK_CREATE_OR_UPDATE, Empty(),
                                        Empty(), TASK_LOGON_INTERACTIVE_TOKEN, Empty(), registered.put()));
}

std::optional<std::wstring> WeeklySpeedUpTaskXml() {
  ComScope com;
  ComRef<ITaskService> service;
  ComRef<ITaskFolder> folder;
  ComRef<IRegisteredTask> task;
  if (!RootFolder(service, folder) || FAILED(folder->GetTask(Bstr(kWeeklyTaskName), task.put()))) return std::nullopt;
  BSTR xml = nullptr;
  if (FAILED(task->get_Xml(&xml)) || !xml) return std::nullopt;
  std::wstring text(xml, ::SysStringLen(xml));
  ::SysFreeString(xml);
  return text;
}

}  // namespace kx
