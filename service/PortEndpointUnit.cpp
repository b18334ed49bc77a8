/*
 * Keeps every open endpoint in one process-wide table from handle to one of three kinds: a hidden
 * side of a virtual pair, the service's hold on a public side, or a named-pipe server. The open
 * functions add an entry and return its handle. The other functions look the handle up, pick the
 * kind with get_if and forward to the platform object, returning a neutral result when the kind
 * does not fit. Entries are shared pointers, so a lookup keeps its object alive outside the
 * table's lock.
 */
#include "PortEndpointUnit.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "PairTableUnit.h"
#include "Paths.h"
#include "PortName.h"
#include "Regex.h"
#include "platform/NamedPipe.h"
#include "platform/VirtualPort.h"

namespace vx8 {
namespace {

// A hidden side remembers its public name, so that the service's hold can find it.
struct THiddenSide {
  // FindPublicName matches this name with letter case ignored.
  std::string PublicName;
  std::unique_ptr<platform::TVirtualPort> Port;
};
using TEndpoint =
    std::variant<std::shared_ptr<THiddenSide>, std::shared_ptr<platform::TVirtualPortHold>,
                 std::shared_ptr<platform::TNamedPipeServer>>;

class TEndpoints {
 public:
  THandle Add(TEndpoint aEndpoint) {
    std::lock_guard lock(FMutex);
    // Skips InvalidHandle, 0 and handles still in the table, so a number used again after
    // wrap-around never clashes with a live endpoint. From FLast = 0 the first handle is 1.
    do {
      ++FLast;
    } while (FLast == InvalidHandle || FLast == 0 || FEndpoints.count(FLast) != 0);
    FEndpoints.emplace(FLast, std::move(aEndpoint));
    return FLast;
  }

  std::optional<TEndpoint> Find(THandle aHandle) {
    std::lock_guard lock(FMutex);
    auto it = FEndpoints.find(aHandle);
    if (it == FEndpoints.end()) {
      return std::nullopt;
    }
    // Returns a copy of the shared pointer, so the endpoint lives on until the caller drops it,
    // even when another thread takes it out.
    return it->second;
  }

  std::optional<TEndpoint> Take(THandle aHandle) {
    std::lock_guard lock(FMutex);
    auto it = FEndpoints.find(aHandle);
    if (it == FEndpoints.end()) {
      return std::nullopt;
    }
    auto endpoint = std::move(it->second);
    FEndpoints.erase(it);
    return endpoint;
  }

  std::shared_ptr<THiddenSide> FindPublicName(const std::string& aName) {
    std::lock_guard lock(FMutex);
    // A linear scan that returns the first hidden side whose public name matches.
    for (auto& [handle, endpoint] : FEndpoints) {
      if (auto* side = std::get_if<std::shared_ptr<THiddenSide>>(&endpoint)) {
        if (EqualsIgnoringCase((*side)->PublicName, aName)) {
          return *side;
        }
      }
    }
    return nullptr;
  }

 private:
  std::mutex FMutex;
  THandle FLast = 0;
  std::map<THandle, TEndpoint> FEndpoints;
};

TEndpoints& Endpoints() {
  static TEndpoints endpoints;
  return endpoints;
}

template <typename T>
std::shared_ptr<T> FindAs(THandle aHandle) {
  auto endpoint = Endpoints().Find(aHandle);
  if (!endpoint) {
    return nullptr;
  }
  // The wrong kind gives nullptr, just as an unknown handle does.
  auto* found = std::get_if<std::shared_ptr<T>>(&*endpoint);
  return found != nullptr ? *found : nullptr;
}

std::optional<int> HiddenSideIndex(const std::string& aName) {
  // The index has one to six digits, so stoi never goes past 999999. Case is ignored, so "cncb3"
  // gives 3.
  static const TRegex hidden("^CNCB(?<index>[0-9]{1,6})$", TRegex::IgnoreCase);
  const auto match = hidden.Find(aName);
  if (!match) {
    return std::nullopt;
  }
  return std::stoi(std::string(*match->Group("index")));
}

std::shared_ptr<THiddenSide> OpenHiddenSide(int aIndex) {
  std::string publicName;
  bool ringFollowsOpen = false;
  {
    // The table copy lives only in this block, which ends before the port is opened.
    auto table = TPairTable::Read();
    const auto* pair = table.Find(aIndex);
    if (pair == nullptr) {
      return nullptr;  // no such device
    }
    publicName = PublicPortName(*pair);
    const auto ri = PairParameter(pair->B, "ri");
    // Only the B side's "ri" parameter counts. A missing parameter or any value other than "ropen"
    // (case ignored) gives false.
    ringFollowsOpen = ri && EqualsIgnoringCase(*ri, "ropen");
  }
  if (!IsValidPortName(publicName)) {
    return nullptr;  // a hand-edited table: the name must not reach the file system
  }
  auto side = std::make_shared<THiddenSide>();
  side->PublicName = publicName;
  // Exceptions thrown here reach the catch in OpenCOMPort.
  side->Port = platform::TVirtualPort::Open(PairLockPath(aIndex), paths::PortDir() / publicName,
                                            ringFollowsOpen);
  return side;
}

}  // namespace

bool OpenCOMPort(const std::string& aName, THandle& aHandle) {
  aHandle = InvalidHandle;
  try {
    // A name shaped like CNCB<n> never falls through to the public-name path, even when pair n is
    // not in the table.
    if (const auto index = HiddenSideIndex(aName)) {
      auto side = OpenHiddenSide(*index);
      if (!side) {
        return false;
      }
      aHandle = Endpoints().Add(std::move(side));
      return true;
    }
    if (!IsValidPortName(aName)) {
      return false;
    }
    // Only the public side of a hidden side that this process opened can be held.
    auto side = Endpoints().FindPublicName(aName);
    if (!side) {
      return false;
    }
    // The hold gets its own handle; the hidden side keeps its own entry and handle.
    aHandle = Endpoints().Add(std::shared_ptr<platform::TVirtualPortHold>(side->Port->Hold()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CreateVCPPipe(const std::string& aName, THandle& aHandle) {
  aHandle = InvalidHandle;
  if (!IsValidPortName(aName)) {
    return false;
  }
  try {
    // aHandle changes only when Create returned without throwing.
    aHandle = Endpoints().Add(
        std::shared_ptr<platform::TNamedPipeServer>(platform::TNamedPipeServer::Create(aName)));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CloseCOMPort(THandle& aHandle) {
  if (aHandle == InvalidHandle) {
    return true;
  }
  auto endpoint = Endpoints().Take(aHandle);
  if (!endpoint) {
    return false;
  }
  endpoint.reset();  // closed here, outside the table's lock
  aHandle = InvalidHandle;
  return true;
}

bool COMPortRingIndicator(THandle aHandle) {
  auto side = FindAs<THiddenSide>(aHandle);
  // An unknown handle or an endpoint of another kind gives false.
  return side && side->Port->RingIndicator();
}

TPipePeek PeekVCPPipe(THandle aHandle) {
  auto pipe = FindAs<platform::TNamedPipeServer>(aHandle);
  if (!pipe) {
    return TPipePeek::Invalid;
  }
  switch (pipe->Peek()) {
    case platform::TNamedPipeServer::TState::Listening:
      return TPipePeek::Listening;
    case platform::TNamedPipeServer::TState::Connected:
      return TPipePeek::Connected;
    case platform::TNamedPipeServer::TState::Broken:
      // Broken leaves the switch and reaches the Broken return below, and so does any value
      // outside the enum.
      break;
  }
  return TPipePeek::Broken;
}

bool VCPOpenedByUser(bool aCOM0COMMode, THandle aCNCHandle, THandle aVCPHandle) {
  if (aCOM0COMMode) {
    // The service's own hold also sets the ring indicator, so the indicator counts as a user only
    // while the hold handle is InvalidHandle.
    return aVCPHandle == InvalidHandle && COMPortRingIndicator(aCNCHandle);
  }
  // In named-pipe mode the pipe is the endpoint passed as aCNCHandle.
  return aCNCHandle != InvalidHandle && PeekVCPPipe(aCNCHandle) == TPipePeek::Connected;
}

std::optional<std::size_t> ReadCOMPort(THandle aHandle, std::span<std::uint8_t> aBuffer) {
  // The hidden side is tried first, then the pipe; a hold handle gives nullopt.
  if (auto side = FindAs<THiddenSide>(aHandle)) {
    return side->Port->Read(aBuffer);
  }
  if (auto pipe = FindAs<platform::TNamedPipeServer>(aHandle)) {
    return pipe->Read(aBuffer);
  }
  return std::nullopt;
}

std::size_t WriteCOMPort(THandle aHandle, std::span<const std::uint8_t> aData) {
  // The stall limit is 1000 ms.
  const std::chrono::milliseconds stall(PortWriteStallLimitMs);
  if (auto side = FindAs<THiddenSide>(aHandle)) {
    return side->Port->Write(aData, stall);
  }
  if (auto pipe = FindAs<platform::TNamedPipeServer>(aHandle)) {
    return pipe->Write(aData, stall);
  }
  // An unknown handle or a hold handle gives 0.
  return 0;
}

std::size_t WriteCOMPortNow(THandle aHandle, std::span<const std::uint8_t> aData) {
  if (auto side = FindAs<THiddenSide>(aHandle)) {
    // A stall of zero means only what fits now is written.
    return side->Port->Write(aData, std::chrono::milliseconds(0));
  }
  if (auto pipe = FindAs<platform::TNamedPipeServer>(aHandle)) {
    return pipe->Write(aData, std::chrono::milliseconds(0));
  }
  return 0;
}

int PortDataDescriptor(THandle aHandle) {
  if (auto side = FindAs<THiddenSide>(aHandle)) {
    return side->Port->DataDescriptor();
  }
  if (auto pipe = FindAs<platform::TNamedPipeServer>(aHandle)) {
    return pipe->DataDescriptor();
  }
  return -1;
}

std::vector<int> PortWaitDescriptors(THandle aHandle) {
  if (auto side = FindAs<THiddenSide>(aHandle)) {
    return side->Port->WaitDescriptors();
  }
  if (auto pipe = FindAs<platform::TNamedPipeServer>(aHandle)) {
    return pipe->WaitDescriptors();
  }
  return {};
}

}  // namespace vx8
