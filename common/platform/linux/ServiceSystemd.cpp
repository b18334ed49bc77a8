// The systemd backend of the service facility: its manager on the system bus.

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/linux/ServiceBackends.h"
#include "platform/linux/SystemdUnit.h"

namespace vx8::platform::detail {
namespace {

// These are the bus name, object path and interface of the systemd manager, used by every manager
// call in this file.
constexpr const char* Systemd = "org.freedesktop.systemd1";
constexpr const char* ManagerPath = "/org/freedesktop/systemd1";
constexpr const char* ManagerInterface = "org.freedesktop.systemd1.Manager";

// This owns a bus error: the destructor frees the name and message the library filled in, and
// copying is deleted so they are freed exactly once.
struct TBusError {
  sd_bus_error Value{};
  TBusError() = default;
  ~TBusError() { sd_bus_error_free(&Value); }
  TBusError(const TBusError&) = delete;
  TBusError& operator=(const TBusError&) = delete;
};

// This holds one reference to a reply and drops it on destruction; sd_bus_message_unref accepts
// nullptr, so an unused holder does no harm.
struct TBusMessage {
  sd_bus_message* Value = nullptr;
  TBusMessage() = default;
  ~TBusMessage() { sd_bus_message_unref(Value); }
  TBusMessage(const TBusMessage&) = delete;
  TBusMessage& operator=(const TBusMessage&) = delete;
};

// The error number of a bus error. The library knows the bus's own error names; the
// manager's are mapped here as systemctl reads them.
int ErrorNumber(int aResult, const sd_bus_error& aError) {
  // Without a bus error the failure was local, and aResult is the library's negative errno, so
  // -ETIMEDOUT gives ETIMEDOUT.
  if (!sd_bus_error_is_set(&aError)) {
    return -aResult;
  }
  if (sd_bus_error_has_name(&aError, "org.freedesktop.systemd1.NoSuchUnit") != 0) {
    return ENOENT;
  }
  if (sd_bus_error_has_name(&aError, "org.freedesktop.systemd1.UnitMasked") != 0) {
    return ERFKILL;
  }
  // Other error names go through the library's own mapping, and when that yields 0 the call's
  // result is used instead.
  const int code = sd_bus_error_get_errno(&aError);
  return code != 0 ? code : -aResult;
}

[[noreturn]] void Fail(int aResult, const TBusError& aError, const std::string& aWhat) {
  const int code = ErrorNumber(aResult, aError.Value);
  std::string what = aWhat;
  // The server's message is appended when present, so the exception text reads like "StartUnit: "
  // followed by that message.
  if (aError.Value.message != nullptr) {
    what += ": ";
    what += aError.Value.message;
  }
  throw std::system_error(code, std::generic_category(), what);
}

// One connection to the system bus per call: the facility keeps no state between calls.
class TSystemBus {
 public:
  // Each instance opens its own connection, and a failure throws with the negated result as errno,
  // which the query functions catch like any other error.
  TSystemBus() {
    const int rc = sd_bus_open_system(&FBus);
    if (rc < 0) {
      throw std::system_error(-rc, std::generic_category(), "sd_bus_open_system");
    }
  }
  // Queued outgoing messages are flushed before the connection is closed and released.
  ~TSystemBus() { sd_bus_flush_close_unref(FBus); }
  TSystemBus(const TSystemBus&) = delete;
  TSystemBus& operator=(const TSystemBus&) = delete;

  // A method of the manager; its reply.
  template <typename... TArgs>
  void CallManager(TBusMessage& aReply, const char* aMethod, const char* aSignature,
                   TArgs... aArgs) {
    TBusError error;
    // The arguments go straight into the variadic library call, so their types must match
    // aSignature exactly: for "asbb" that is a count, then each string, then an int for each
    // boolean.
    const int rc = sd_bus_call_method(FBus, Systemd, ManagerPath, ManagerInterface, aMethod,
                                      &error.Value, &aReply.Value, aSignature, aArgs...);
    if (rc < 0) {
      Fail(rc, error, aMethod);
    }
  }

  // The object path of a unit, loading it when systemd has not yet.
  std::string UnitPath(const std::string& aUnit) {
    TBusMessage reply;
    const auto name = aUnit + ".service";
    CallManager(reply, "LoadUnit", "s", name.c_str());
    const char* path = nullptr;
    // path points into the reply's memory, so it is copied into the returned string while the
    // reply is still alive.
    const int rc = sd_bus_message_read(reply.Value, "o", &path);
    if (rc < 0) {
      throw std::system_error(-rc, std::generic_category(), "LoadUnit reply");
    }
    return path;
  }

  std::string StringProperty(const std::string& aPath, const char* aInterface, const char* aName) {
    TBusError error;
    char* value = nullptr;
    const int rc = sd_bus_get_property_string(FBus, Systemd, aPath.c_str(), aInterface, aName,
                                              &error.Value, &value);
    if (rc < 0) {
      Fail(rc, error, aName);
    }
    // The library allocates the string with malloc; owner frees it only after the return value has
    // copied it.
    const std::unique_ptr<char, decltype(&std::free)> owner(value, &std::free);
    return value;
  }

  std::uint32_t UnsignedProperty(const std::string& aPath, const char* aInterface,
                                 const char* aName) {
    TBusError error;
    std::uint32_t value = 0;
    const int rc = sd_bus_get_property_trivial(FBus, Systemd, aPath.c_str(), aInterface, aName,
                                               &error.Value, 'u', &value);
    if (rc < 0) {
      Fail(rc, error, aName);
    }
    return value;
  }

 private:
  sd_bus* FBus = nullptr;
};

constexpr const char* UnitInterface = "org.freedesktop.systemd1.Unit";

}  // namespace

bool SystemdInstalled(const std::string& aUnit) {
  try {
    TSystemBus bus;
    // Any failure, including a bus that cannot be opened, reads as not installed; a unit without a
    // file reads as not installed through its LoadState of "not-found".
    return bus.StringProperty(bus.UnitPath(aUnit), UnitInterface, "LoadState") != "not-found";
  } catch (const std::exception&) {
    return false;
  }
}

std::uint32_t SystemdState(const std::string& aUnit) {
  try {
    TSystemBus bus;
    const auto path = bus.UnitPath(aUnit);
    // Both properties are read over one connection, and SystemdServiceState maps the pair to the
    // facility's state codes.
    return SystemdServiceState(bus.StringProperty(path, UnitInterface, "LoadState"),
                               bus.StringProperty(path, UnitInterface, "ActiveState"));
  } catch (const std::exception&) {
    return ServiceStateUnknown;
  }
}

std::optional<int> SystemdMainPid(const std::string& aUnit) {
  try {
    TSystemBus bus;
    const auto pid =
        bus.UnsignedProperty(bus.UnitPath(aUnit), "org.freedesktop.systemd1.Service", "MainPID");
    // A MainPID of 0 means the service has no main process, and that is reported as no pid.
    if (pid != 0) {
      return static_cast<int>(pid);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void SystemdReload() {
  TSystemBus bus;
  TBusMessage reply;
  bus.CallManager(reply, "Reload", "");
}

void SystemdAfterInstall(const std::string& aUnit) {
  const auto name = aUnit + ".service";
  TSystemBus bus;
  {
    TBusMessage reply;
    // This reload makes the manager read the newly written file before it is enabled, and the
    // final reload picks up the links that enabling created.
    bus.CallManager(reply, "Reload", "");
  }
  {
    TBusMessage reply;  // files, runtime, force
    // The arguments are one file, runtime false so the links persist across reboots, and force
    // false so conflicting links that already exist are kept.
    bus.CallManager(reply, "EnableUnitFiles", "asbb", 1, name.c_str(), 0, 0);
  }
  TBusMessage reply;
  bus.CallManager(reply, "Reload", "");
}

void SystemdBeforeRemove(const std::string& aUnit) {
  const auto name = aUnit + ".service";
  TSystemBus bus;
  TBusMessage reply;  // files, runtime
  // The arguments are one file, with runtime false so the persistent links are the ones removed.
  bus.CallManager(reply, "DisableUnitFiles", "asb", 1, name.c_str(), 0);
}

void SystemdStart(const std::string& aUnit) {
  const auto name = aUnit + ".service";
  TSystemBus bus;
  TBusMessage reply;
  // In "replace" mode this job may replace a conflicting queued one. The call returns once the job
  // is queued, not once the service runs.
  bus.CallManager(reply, "StartUnit", "ss", name.c_str(), "replace");
}

void SystemdStop(const std::string& aUnit) {
  const auto name = aUnit + ".service";
  TSystemBus bus;
  TBusMessage reply;
  // The stop is queued the same way; waiting for the process to end is left to the manager.
  bus.CallManager(reply, "StopUnit", "ss", name.c_str(), "replace");
}

bool SystemdNotify(const char* aState) {
  // sd_notify returns 0 when NOTIFY_SOCKET is unset, so only a positive result means the state was
  // sent. The 0 argument keeps the variable in the environment for ReportServiceStopped.
  return sd_notify(0, aState) > 0;
}

}  // namespace vx8::platform::detail
