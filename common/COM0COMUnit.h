#pragma once
// Virtual port pairs, made and changed only through the port tool "setupc" in the folder
// COM0COM next to the executable. Pair n has a public side CNCA<n>, which carries the
// pairing's port name and is what user programs open, and a hidden side CNCB<n>, which the
// service opens.
//
// Every operation runs one tool command and reads what it needs from the tool's output; none
// keeps a lock of its own (the tool serialises concurrent runs), so any thread may call them.
// Failures are reported by the results alone: false, -1, an empty text or an empty list.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "EventLogUnit.h"

namespace vx8 {

// The folder that holds the tool; empty: no tool command can be run. Set once before the
// first operation.
extern std::string COM0COMPath;
// Receives the record of every tool run (event type information). Set only by the service
// started with "logcom0com"; set once before the first operation.
extern TLogProcedure COM0COMLogProcedure;
// Becomes true when any tool output contains "Reboot"; never false again.
extern std::atomic<bool> COM0COMRebootRequired;
// How long one tool run may take before it is killed and counts as failed. Set once before
// the first operation.
extern std::chrono::milliseconds COM0COMTimeLimit;

// COM0COMPath with a trailing '/' added when missing, followed by "setupc".
std::string SetupcPath();

// Runs "<SetupcPath> --silent <aCommand>" (the command's words become the tool's arguments,
// no shell) in COM0COMPath and returns true when the tool was started and has ended within
// COM0COMTimeLimit. aOutput receives its output, or nothing on failure.
bool ExecuteSetupc(const std::string& aCommand, std::string& aOutput);

// Creates a pair whose public side is named aPortName; its index, or -1.
int COM0COMInstall(const std::string& aPortName);
// Makes pair aIndex plug-in (public side present only while the hidden side is open) and
// ties the hidden side's ring indicator to the open state of the public side.
bool COM0COMConfigure(int aIndex);
// The public side's port name of pair aIndex as the tool writes it, or an empty text.
std::string COM0COMGetPortName(int aIndex);
// The index of the pair whose public side is named aPortName, letter case ignored, or -1.
int COM0COMFindIndex(const std::string& aPortName);
// Removes pair aIndex.
bool COM0COMRemove(int aIndex);
// The port names in use (the lines of "busynames com*").
std::vector<std::string> COM0COMBusyNames();

// What the operations read from the tool's output (pure; any text is safe to give them).
// The pair index that "install" reports, or -1 (also when the output has "ERROR").
int COM0COMInstalledIndex(std::string_view aOutput);
// From "list": the port name of pair aIndex, or empty; the index of the pair named aPortName
// (letter case ignored, a valid port name), or -1.
std::string COM0COMListedPortName(std::string_view aOutput, int aIndex);
int COM0COMListedIndex(std::string_view aOutput, const std::string& aPortName);
// Whether "remove" succeeded.
bool COM0COMRemoved(std::string_view aOutput);
// The lines of an output (CR LF, CR or LF); a break at the very end starts no further line.
std::vector<std::string> COM0COMOutputLines(std::string_view aOutput);

}  // namespace vx8
