#pragma once
// The service's endpoints of the local ports, by handle, as the bridge worker uses them:
//
// - com0com mode: "CNCB<n>" opens the hidden side of pair n (the pair must be in the tool's
//   table), which publishes the public side under the pair's port name; the port name itself
//   opens the service's own exclusive hold on the public side of a hidden side this process
//   has open.
// - named-pipe mode: the pipe named by the port name, one client at a time.
//
// A handle is a 32-bit number, InvalidHandle when closed, as the status record publishes it.
// Any thread may call these; one handle is used by one thread at a time (its worker's).
// Nothing here throws: failures are the results (false, nullopt, InvalidHandle).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VX8StatusUnit.h"

namespace vx8 {

using THandle = std::uint32_t;
inline constexpr THandle InvalidHandle = VX8InvalidHandle;

// Opens "CNCB<n>" (letter case ignored) or a public side's port name. Sets aHandle to
// InvalidHandle first; true when the port was opened (aHandle valid). An endpoint that is
// open already (the same hidden side again, a public side that some program has open) fails,
// as an exclusive open of a serial port does.
bool OpenCOMPort(const std::string& aName, THandle& aHandle);
// Creates the pipe named aName (a valid port name). Fails while a pipe of that name exists.
bool CreateVCPPipe(const std::string& aName, THandle& aHandle);
// Closes any endpoint. InvalidHandle gives true and nothing else; an unknown handle gives
// false and keeps its value; otherwise aHandle becomes InvalidHandle.
bool CloseCOMPort(THandle& aHandle);

// The ring indicator of a hidden side: set while some program (the service's own hold
// included) has the public side open, when the pair is configured with ri=ropen. False for
// any other handle.
bool COMPortRingIndicator(THandle aHandle);

enum class TPipePeek { Listening, Connected, Broken, Invalid };
// The pipe's state; takes in a client that has connected.
TPipePeek PeekVCPPipe(THandle aHandle);

// "Has a user program opened the port?" com0com mode: the service does not hold the public
// side itself and the hidden side's ring indicator is set. Named-pipe mode: a client is
// connected to the pipe.
bool VCPOpenedByUser(bool aCOM0COMMode, THandle aCNCHandle, THandle aVCPHandle);

// Reads what has arrived from the user program (0 when nothing is waiting); nullopt when no
// user program is there or the read failed. Never waits.
std::optional<std::size_t> ReadCOMPort(THandle aHandle, std::span<std::uint8_t> aBuffer);
// Writes aData to the user program; waits for room while the user program is slow, but drops
// the rest once no room has appeared for PortWriteStallLimit, as a serial line overruns.
// Returns the bytes written.
std::size_t WriteCOMPort(THandle aHandle, std::span<const std::uint8_t> aData);
inline constexpr int PortWriteStallLimitMs = 1000;

// Writes what the user program can take right now, without waiting; returns how many bytes
// were written (0 when there is no room or no user program).
std::size_t WriteCOMPortNow(THandle aHandle, std::span<const std::uint8_t> aData);
// The descriptor that becomes writable when the user program has room again; -1 when there
// is no user program.
int PortDataDescriptor(THandle aHandle);

// Descriptors that become readable when something happens on the endpoint (a user program
// opens or closes the port, connects, sends bytes). Ask again after each wake-up: the set
// changes with the endpoint's state. Empty for an unknown handle or a broken pipe.
std::vector<int> PortWaitDescriptors(THandle aHandle);

}  // namespace vx8
