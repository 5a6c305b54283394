#include "unattended/WeeklyTask.h"

#include <windows.h>
#include <oleauto.h>
#include <taskschd.h>

#include <cstdio>
#include <utility>

#include "app/ProductInfo.h"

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

// Once a week from today, on today's weekday at noon local time; one missed
// (the PC off, the user signed out) runs as soon as it can.
bool DescribeTask(ITaskDefinition* task, const std::wstring& program) {
  ComRef<IRegistrationInfo> info;
  if (FAILED(task->get_RegistrationInfo(info.put()))) return false;
  info->put_Author(Bstr(kProductName));
  info->put_Description(Bstr(L"Runs the Kestralix Free speed-up once a week."));

  ComRef<IPrincipal> principal;
  if (FAILED(task->get_Principal(principal.put())) || FAILED(principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN)) ||
      FAILED(principal->put_RunLevel(TASK_RUNLEVEL_LUA)))
    return false;

  ComRef<ITaskSettings> settings;
  if (FAILED(task->get_Settings(settings.put()))) return false;
  settings->put_StartWhenAvailable(VARIANT_TRUE);
  settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW);
  settings->put_ExecutionTimeLimit(Bstr(L"PT4H"));

  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  wchar_t start[32] = {};
  std::swprintf(start, 32, L"%04u-%02u-%02uT12:00:00", now.wYear, now.wMonth, now.wDay);
  ComRef<ITriggerCollection> triggers;
  ComRef<ITrigger> trigger;
  ComRef<IWeeklyTrigger> weekly;
  if (FAILED(task->get_Triggers(triggers.put())) || FAILED(triggers->Create(TASK_TRIGGER_WEEKLY, trigger.put())) ||
      FAILED(trigger->QueryInterface(IID_IWeeklyTrigger, weekly.put_void())) ||
      FAILED(weekly->put_StartBoundary(Bstr(start))) ||
      FAILED(weekly->put_DaysOfWeek(static_cast<short>(1 << now.wDayOfWeek))) || FAILED(weekly->put_WeeksInterval(1)))
    return false;

  const std::wstring folder = program.substr(0, program.find_last_of(L'\\') + 1);
  ComRef<IActionCollection> actions;
  ComRef<IAction> action;
  ComRef<IExecAction> exec;
  return SUCCEEDED(task->get_Actions(actions.put())) && SUCCEEDED(actions->Create(TASK_ACTION_EXEC, action.put())) &&
         SUCCEEDED(action->QueryInterface(IID_IExecAction, exec.put_void())) &&
         SUCCEEDED(exec->put_Path(Bstr(program))) && SUCCEEDED(exec->put_Arguments(Bstr(L"/run"))) &&
         SUCCEEDED(exec->put_WorkingDirectory(Bstr(folder)));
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
  ComRef<ITaskDefinition> task;
  if (FAILED(service->NewTask(0, task.put())) || !DescribeTask(task.get(), program)) return false;
  // The signed-in user's own token: no password is stored, nothing runs
  // while the user is signed out.
  VARIANT noSddl = Empty();
  ComRef<IRegisteredTask> registered;
  return SUCCEEDED(folder->RegisterTaskDefinition(Bstr(kWeeklyTaskName), task.get(), TASK_CREATE_OR_UPDATE, Empty(),
                                                  Empty(), TASK_LOGON_INTERACTIVE_TOKEN, noSddl, registered.put()));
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
