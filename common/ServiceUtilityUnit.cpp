/*
 * Forwards existence and state queries straight to platform service control. SendServiceControl
 * first requires administrator rights, then a service that is neither unknown nor stopped, and
 * accepts only Stop and Interrogate. Exceptions from stopping become false.
 */
#include "ServiceUtilityUnit.h"

#include <exception>

namespace vx8 {

bool ServiceExists(const std::string& ServiceName) {
  return platform::ServiceInstalled(ServiceName);
}

std::uint32_t GetServiceState(const std::string& ServiceName) {
  return platform::ServiceState(ServiceName);
}

bool SendServiceControl(const std::string& ServiceName, std::uint32_t Control) {
  if (!platform::HasAdministratorRights()) {
    return false;
  }
  const auto state = platform::ServiceState(ServiceName);
  // This state check comes before the switch, so Interrogate also reports false for a stopped
  // service.
  if (state == ServiceStateUnknown || state == ServiceStateStopped) {
    return false;
  }
  switch (Control) {
    case ServiceControlStop:
      try {
        platform::StopServiceNow(ServiceName);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    case ServiceControlInterrogate:
      return true;
    default:
      return false;
  }
}

}  // namespace vx8
