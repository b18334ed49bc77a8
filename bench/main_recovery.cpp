// vx8bench_recovery: how long the bridge takes to recover from faults, over several rounds
// (median and worst of each figure):
//   1. a converter that vanishes (vx8sim killed) and returns a second later while a user
//      echoes through its port: until the status shows the data connection again, until the
//      first byte written after the return comes back, and whether every byte written
//      meanwhile arrives, in order;
//   2. a data connection the converter drops mid-stream: until data flows again, and what was
//      lost in flight;
//   3. a service killed while relaying and started again: until every pairing's port is
//      published, offered, and echoes again;
//   4. a service start with converters that answer UDP unreliably, against reliable ones:
//      until each port is offered.
// One VX8Service at a time, vx8sim and the users' sides of the ports in real processes; the
// mid-stream drop uses the simulator inside this process, because only its library can drop
// the connections on demand. Runs in a network namespace and a VX8_ROOT of its own; needs root.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>

#include "BenchProcess.h"
#include "BenchReport.h"
#include "BenchSandbox.h"
#include "ExchangeFrameUnit.h"
#include "ExchangeUDPUnit.h"
#include "Paths.h"
#include "PortStream.h"
#include "ServiceDriver.h"
#include "Simulator.h"
#include "TCPFace.h"

namespace {

using namespace std::chrono_literals;
using namespace vx8;
using namespace vx8::bench;
using TClock = std::chrono::steady_clock;

struct TOptions {
  int Rounds = 5;
  int Pairings = 16;    // scenarios 3 and 4
  double Rate = 11520;  // bytes per second a user writes: a line at 115200 baud, 8N1
  int AwayMs = 1000;    // how long a killed converter stays away
  int Unreliable = 30;  // percent of UDP requests that go wrong (scenario 4)
  std::vector<int> Scenarios{1, 2, 3, 4};
  std::vector<std::string> Links{"eth", "usb"};  // scenarios 1 and 3
};

constexpr auto kRecoveryLimit = 30s;  // a recovery that takes longer counts as never
constexpr auto kStartLimit = 120s;

void Progress(const std::string& aText) {
  std::cerr << "[recovery] " << aText << std::endl;
}

double Ms(TClock::duration aTime) {
  return std::chrono::duration<double, std::milli>(aTime).count();
}

std::string LinkName(const std::string& aLink) {
  return aLink == "eth" ? "Ethernet" : "USB";
}

// ---- figures -------------------------------------------------------------------------------

// Each figure gathers one sample per round (or per pairing and round); a round in which the
// awaited event never came is counted apart.
class TFigures {
 public:
  void Section(const std::string& aTitle) { FRows.push_back({aTitle, 0, {}, 0, true}); }
  void Add(const std::string& aName, double aValue, int aDigits = 1) {
    Row(aName, aDigits).Samples.push_back(aValue);
  }
  void Miss(const std::string& aName, int aDigits = 1) { ++Row(aName, aDigits).Missed; }
  void Note(const std::string& aText) { FNotes.push_back(aText); }

  [[nodiscard]] std::string Text() const {
    TTable table({"figure", "median", "worst", "samples"});
    for (const auto& row : FRows) {
      if (row.Title) {
        table.Add({row.Name});
        continue;
      }
      const bool any = !row.Samples.empty();
      std::string samples = std::to_string(row.Samples.size());
      if (row.Missed > 0) {
        samples += " (" + std::to_string(row.Missed) + " never)";
      }
      table.Add(
          {"  " + row.Name, any ? Fixed(Median(row.Samples), row.Digits) : "-",
           any ? Fixed(*std::max_element(row.Samples.begin(), row.Samples.end()), row.Digits) : "-",
           samples});
    }
    std::string text = table.Text();
    for (const auto& note : FNotes) {
      text += "\n" + note;
    }
    return text;
  }

 private:
  struct TRow {
    std::string Name;
    int Digits;
    std::vector<double> Samples;
    int Missed;
    bool Title;
  };
  // The row of that name in the current section.
  TRow& Row(const std::string& aName, int aDigits) {
    for (auto row = FRows.rbegin(); row != FRows.rend() && !row->Title; ++row) {
      if (row->Name == aName) {
        return *row;
      }
    }
    FRows.push_back({aName, aDigits, {}, 0, false});
    return FRows.back();
  }
  std::vector<TRow> FRows;
  std::vector<std::string> FNotes;
};

// ---- a user's stream of numbered records ---------------------------------------------------

constexpr std::size_t kRecord = 32;
constexpr std::uint8_t kRecordStart = 0xFF;

std::uint8_t Filler(std::uint32_t aNumber, std::size_t aAt) {
  return static_cast<std::uint8_t>((aNumber * 131U + aAt * 29U) & 0x7FU);
}

// A user's paced stream of numbered records through one port, checked as it comes back. A
// record is 0xFF, its number in four 7-bit groups and bytes that follow from the number (all
// below 0x80): after lost bytes the checker finds the next record start again, and tells
// lost, damaged and out-of-order records apart. A mark splits the records into those written
// before it and after it; the arrival of the first one after it is when data flowed again.
class TRecordStream {
 public:
  TRecordStream(TUserPort& aPort, double aRate)
      : FPort(aPort),
        FInterval(std::chrono::duration_cast<TClock::duration>(
            std::chrono::duration<double>(static_cast<double>(kRecord) / aRate))) {}

  [[nodiscard]] int Descriptor() const { return FGone.empty() ? FPort.Descriptor() : -1; }
  void StartWriting(TClock::time_point aNow) {
    FWriting = true;
    FNextDue = aNow;
  }
  void StopWriting() { FWriting = false; }
  // Records written from now on are after the mark.
  void Mark() {
    FMark = FNumber;
    FMarkEchoed.reset();
  }
  [[nodiscard]] std::uint32_t Numbered() const { return FNumber; }
  [[nodiscard]] const std::optional<TClock::time_point>& MarkEchoed() const { return FMarkEchoed; }
  [[nodiscard]] short Events() const {
    return static_cast<short>(POLLIN | (FOutStart < FOut.size() ? POLLOUT : 0));
  }
  [[nodiscard]] TClock::time_point NextDue() const {
    return FWriting ? FNextDue : TClock::time_point::max();
  }
  // Every record written has come back or is known lost.
  [[nodiscard]] bool AllBack() const { return FOutStart == FOut.size() && FExpected == FNumber; }
  // Records still out count as lost.
  void GiveUpOnRest() {
    Lose(FNumber);
    FExpected = FNumber;
  }
  [[nodiscard]] std::uint64_t Lost() const { return FLost; }
  struct TGap {
    std::uint32_t First;
    std::uint32_t Count;
    TClock::time_point FirstWrittenAt;
    TClock::time_point LastWrittenAt;
  };
  // The runs of lost records, in order.
  [[nodiscard]] const std::vector<TGap>& Gaps() const { return FGaps; }
  [[nodiscard]] std::uint64_t Damaged() const { return FDamaged; }
  [[nodiscard]] std::uint64_t OutOfOrder() const { return FOutOfOrder; }
  [[nodiscard]] std::uint64_t Moved() const { return FMoved; }
  // Why the port stopped working for the user; empty while it works.
  [[nodiscard]] const std::string& Gone() const { return FGone; }

  void Pump(short aRevents, TClock::time_point aNow) {
    if (!FGone.empty()) {
      return;
    }
    if ((aRevents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      Read(aNow);
    }
    while (FWriting && FNextDue <= aNow) {
      const std::uint32_t number = FNumber++;
      FWrittenAt.push_back(aNow);
      FOut.push_back(kRecordStart);
      for (unsigned group = 0; group < 4; ++group) {
        FOut.push_back(static_cast<std::uint8_t>((number >> (7U * group)) & 0x7FU));
      }
      for (std::size_t at = 5; at < kRecord; ++at) {
        FOut.push_back(Filler(number, at));
      }
      FNextDue += FInterval;
    }
    while (FGone.empty() && FOutStart < FOut.size()) {
      const ssize_t n =
          ::write(FPort.Descriptor(), FOut.data() + FOutStart, FOut.size() - FOutStart);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        break;
      }
      if (n <= 0) {
        FGone = std::string("write: ") + std::strerror(errno);
        break;
      }
      FOutStart += static_cast<std::size_t>(n);
      FMoved += static_cast<std::uint64_t>(n);
    }
    if (FOutStart == FOut.size()) {
      FOut.clear();
      FOutStart = 0;
    }
  }

 private:
  void Read(TClock::time_point aNow) {
    std::array<std::uint8_t, 16384> buffer{};
    for (;;) {
      const ssize_t n = ::read(FPort.Descriptor(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        break;
      }
      if (n <= 0) {
        FGone = n == 0 ? std::string("read: end of file")
                       : "read: " + std::string(std::strerror(errno));
        break;
      }
      FIn.insert(FIn.end(), buffer.begin(), buffer.begin() + n);
      FMoved += static_cast<std::uint64_t>(n);
    }
    Check(aNow);
  }

  void Check(TClock::time_point aNow) {
    std::size_t at = 0;
    while (at < FIn.size()) {
      if (FIn[at] != kRecordStart) {
        ++FDamaged;
        ++at;
        continue;
      }
      const std::size_t left = FIn.size() - at;
      const auto begin = FIn.begin() + static_cast<std::ptrdiff_t>(at);
      const auto end = begin + static_cast<std::ptrdiff_t>(std::min(left, kRecord));
      const auto next = std::find(begin + 1, end, kRecordStart);
      if (next != end) {  // a record cut short by lost bytes
        FDamaged += static_cast<std::uint64_t>(next - begin);
        at = static_cast<std::size_t>(next - FIn.begin());
        continue;
      }
      if (left < kRecord) {
        break;  // the rest is on its way
      }
      std::uint32_t number = 0;
      for (std::size_t group = 0; group < 4; ++group) {
        number |= static_cast<std::uint32_t>(FIn[at + 1 + group]) << (7U * group);
      }
      bool whole = true;
      for (std::size_t i = 5; i < kRecord && whole; ++i) {
        whole = FIn[at + i] == Filler(number, i);
      }
      if (!whole || number >= FNumber) {
        ++FDamaged;
        ++at;
        continue;
      }
      Accept(number, aNow);
      at += kRecord;
    }
    FIn.erase(FIn.begin(), FIn.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // The records from the one awaited up to aNext (not included) are lost.
  void Lose(std::uint32_t aNext) {
    if (aNext > FExpected) {
      FGaps.push_back({FExpected, aNext - FExpected, FWrittenAt[FExpected], FWrittenAt[aNext - 1]});
      FLost += aNext - FExpected;
    }
  }

  void Accept(std::uint32_t aNumber, TClock::time_point aNow) {
    if (aNumber < FExpected) {
      ++FOutOfOrder;  // a duplicate, or one that overtook it
      return;
    }
    Lose(aNumber);
    FExpected = aNumber + 1;
    if (FMark && aNumber >= *FMark && !FMarkEchoed) {
      FMarkEchoed = aNow;
    }
  }

  TUserPort& FPort;
  const TClock::duration FInterval;
  bool FWriting = false;
  TClock::time_point FNextDue;
  std::uint32_t FNumber = 0;    // the next record's number
  std::uint32_t FExpected = 0;  // the next number the checker waits for
  std::vector<std::uint8_t> FOut;
  std::size_t FOutStart = 0;
  std::vector<std::uint8_t> FIn;
  std::optional<std::uint32_t> FMark;
  std::optional<TClock::time_point> FMarkEchoed;
  std::uint64_t FLost = 0;
  std::vector<TGap> FGaps;
  std::vector<TClock::time_point> FWrittenAt;  // by record number
  std::uint64_t FDamaged = 0;
  std::uint64_t FOutOfOrder = 0;
  std::uint64_t FMoved = 0;
  std::string FGone;
};

// Pumps the streams (reading, writing what is due) until aDone() holds; false after aLimit.
// aDone is asked at least every millisecond, and at aWakeBy itself.
template <typename TDone>
bool PumpUntil(const std::vector<TRecordStream*>& aStreams, TDone aDone,
               std::chrono::milliseconds aLimit,
               TClock::time_point aWakeBy = TClock::time_point::max()) {
  const auto deadline = TClock::now() + aLimit;
  std::vector<pollfd> waits(aStreams.size());
  for (;;) {
    auto now = TClock::now();
    if (aDone(now)) {
      return true;
    }
    if (now > deadline) {
      return false;
    }
    auto wake = now + 1ms;
    if (aWakeBy > now) {
      wake = std::min(wake, aWakeBy);
    }
    for (std::size_t i = 0; i < aStreams.size(); ++i) {
      waits[i] = {aStreams[i]->Descriptor(), aStreams[i]->Events(), 0};
      wake = std::min(wake, aStreams[i]->NextDue());
    }
    const auto left = std::max(TClock::duration::zero(), wake - now);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{seconds.count(), (left - seconds).count()};
    if (::ppoll(waits.data(), waits.size(), &timeout, nullptr) < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("ppoll: ") + std::strerror(errno));
    }
    now = TClock::now();
    if (aWakeBy <= now && aDone(now)) {
      return true;  // the moment asked for, before anything else is written
    }
    for (std::size_t i = 0; i < aStreams.size(); ++i) {
      aStreams[i]->Pump(waits[i].revents, now);
    }
  }
}

void PumpFor(const std::vector<TRecordStream*>& aStreams, std::chrono::microseconds aTime) {
  const auto until = TClock::now() + aTime;
  PumpUntil(
      aStreams, [&](TClock::time_point aNow) { return aNow >= until; },
      std::chrono::ceil<std::chrono::milliseconds>(aTime) + 1s, until);
}

// Stops writing and waits until everything written has come back; what has not come back
// after aQuiet without any byte moving counts as lost.
void Drain(const std::vector<TRecordStream*>& aStreams, std::chrono::milliseconds aQuiet) {
  for (auto* stream : aStreams) {
    stream->StopWriting();
  }
  std::uint64_t moved = 0;
  auto lastMove = TClock::now();
  PumpUntil(
      aStreams,
      [&](TClock::time_point aNow) {
        std::uint64_t total = 0;
        bool allBack = true;
        for (auto* stream : aStreams) {
          total += stream->Moved();
          allBack = allBack && (stream->AllBack() || !stream->Gone().empty());
        }
        if (total != moved) {
          moved = total;
          lastMove = aNow;
        }
        return allBack || aNow - lastMove > aQuiet;
      },
      kStartLimit);
  for (auto* stream : aStreams) {
    stream->GiveUpOnRest();
  }
}

// Writes aProbe and reads until it has come back; the bytes that came before it (left on the
// line from before) are counted. nullopt when it does not come back within aLimit.
std::optional<std::size_t> EchoPast(TUserPort& aPort, std::span<const std::uint8_t> aProbe,
                                    std::chrono::milliseconds aLimit) {
  const auto deadline = TClock::now() + aLimit;
  std::size_t written = 0;
  std::vector<std::uint8_t> got;
  std::array<std::uint8_t, 4096> buffer{};
  while (TClock::now() < deadline) {
    if (written < aProbe.size()) {
      const ssize_t n =
          ::write(aPort.Descriptor(), aProbe.data() + written, aProbe.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      }
    }
    const ssize_t n = ::read(aPort.Descriptor(), buffer.data(), buffer.size());
    if (n > 0) {
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
      if (got.size() >= aProbe.size() &&
          std::equal(aProbe.begin(), aProbe.end(),
                     got.end() - static_cast<std::ptrdiff_t>(aProbe.size()))) {
        return got.size() - aProbe.size();
      }
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return std::nullopt;  // the port has gone
    }
    pollfd wait{aPort.Descriptor(),
                static_cast<short>(POLLIN | (written < aProbe.size() ? POLLOUT : 0)), 0};
    ::poll(&wait, 1, 5);
  }
  return std::nullopt;
}

// ---- published ports -----------------------------------------------------------------------

// Which link a port name has now: a link replaced by a new one has another identity.
struct TLinkIdentity {
  ino_t Inode = 0;
  std::int64_t Changed = 0;  // ns
  bool operator==(const TLinkIdentity&) const = default;
};

std::optional<TLinkIdentity> LinkIdentity(const std::string& aVCP) {
  struct stat info {};
  if (::lstat((paths::PortDir() / aVCP).c_str(), &info) != 0) {
    return std::nullopt;
  }
  return TLinkIdentity{info.st_ino, info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
}

// A port published by the service now running: its link is not the one from before (a killed
// service leaves its links behind) and leads to a device. Its status, read after this, is the
// new worker's: a worker clears it before it publishes the port.
bool FreshlyPublished(const std::string& aVCP, const std::optional<TLinkIdentity>& aBefore) {
  const auto now = LinkIdentity(aVCP);
  std::error_code error;
  return now && now != aBefore && std::filesystem::exists(paths::PortDir() / aVCP, error);
}

std::map<std::string, std::optional<TLinkIdentity>> LinkIdentities(
    const std::vector<std::string>& aVCPs) {
  std::map<std::string, std::optional<TLinkIdentity>> identities;
  for (const auto& vcp : aVCPs) {
    identities[vcp] = LinkIdentity(vcp);
  }
  return identities;
}

void WaitAllOffered(TStatusBoard& aBoard, std::size_t aCount) {
  if (!WaitUntil([&] { return aBoard.Offered() == aCount; }, kStartLimit, 5ms)) {
    throw std::runtime_error("not every pairing was offered in time:" + aBoard.NotOffered());
  }
}

bool DataConnected(TStatusBoard& aBoard, const std::string& aVCP) {
  const auto statuses = aBoard.Read();
  const auto it = statuses.find(aVCP);
  return it != statuses.end() && it->second.DataConnected != 0;
}

TProcess::TEnvironment HidEnvironment(const std::filesystem::path& aBus) {
  return {{"VX8_HID_SIM", aBus.string()}};
}

// Notes the records lost since gap aFrom: how many, and when the first of each run was
// written, against the fault at aFaultAt.
void NoteGaps(TFigures& aFigures, const std::string& aWhere, const TRecordStream& aStream,
              std::size_t aFrom, TClock::time_point aFaultAt, const std::string& aFault) {
  for (std::size_t gap = aFrom; gap < aStream.Gaps().size(); ++gap) {
    const auto& lost = aStream.Gaps()[gap];
    const auto at = [&](TClock::time_point aWritten) {
      const double ms = Ms(aWritten - aFaultAt);
      return Fixed(std::abs(ms), 1) + " ms " + (ms < 0 ? "before " : "after ") + aFault;
    };
    aFigures.Note(aWhere + ": " + std::to_string(lost.Count) + " record(s) lost, written " +
                  at(lost.FirstWrittenAt) +
                  (lost.Count > 1 ? " to " + at(lost.LastWrittenAt) : std::string()));
  }
}

// ---- 1. the converter vanishes and returns -------------------------------------------------

void ConverterVanishes(const TOptions& aOptions, const std::string& aLink, TFigures& aFigures) {
  const auto root = paths::Root();
  const bool usb = aLink == "usb";
  const auto hidBus = root / "hid-vanish.sock";
  const std::vector<std::string> simulatorArgs =
      usb ? std::vector<std::string>{"--usb", "31000001", "--hid-bus", hidBus.string()}
          : std::vector<std::string>{"--eth", "127.0.0.2=30000002"};
  const std::string vcp = usb ? "VANISHU" : "VANISHE";
  const std::string section = "1. converter killed, back after " + std::to_string(aOptions.AwayMs) +
                              " ms (" + LinkName(aLink) + ", user writing " +
                              Fixed(aOptions.Rate, 0) + " B/s)";
  Progress(section);
  aFigures.Section(section);

  auto simulator = StartSimulator(simulatorArgs, root / ("vx8sim-vanish-" + aLink + ".log"));
  auto service = StartService(root / ("service-vanish-" + aLink + ".log"), HidEnvironment(hidBus));
  AddPairing({vcp, usb ? "USB" : "Ethernet", usb ? "31000001" : "127.0.0.2", "RS-485"});
  TStatusBoard board({vcp});
  WaitAllOffered(board, 1);
  TUserPort port(paths::PortDir() / vcp);
  const std::uint8_t probe[] = {0x5A};
  port.RoundTrip(probe, kRecoveryLimit);  // the data channel is up
  TRecordStream stream(port, aOptions.Rate);
  const std::vector<TRecordStream*> streams{&stream};

  for (int round = 0; round < aOptions.Rounds; ++round) {
    stream.StartWriting(TClock::now());
    PumpFor(streams, 300ms);
    // The kill comes while nothing is on its way: what gets lost is then the bridge's.
    stream.StopWriting();
    if (!PumpUntil(
            streams, [&](TClock::time_point) { return stream.AllBack(); }, 10s)) {
      throw std::runtime_error("the echo stalled before the converter was killed");
    }
    const std::uint64_t lostBefore = stream.Lost() * kRecord + stream.Damaged();
    const std::size_t gapsBefore = stream.Gaps().size();
    const double cpuBefore = CPUSeconds(service->Pid());
    const auto killedAt = TClock::now();
    simulator->Kill();
    stream.StartWriting(TClock::now());  // the user goes on writing
    const std::uint32_t firstAway = stream.Numbered();
    bool lossShown = false;
    PumpUntil(
        streams,
        [&](TClock::time_point aNow) {
          lossShown = lossShown || !DataConnected(board, vcp);
          return aNow - killedAt >= std::chrono::milliseconds(aOptions.AwayMs);
        },
        std::chrono::milliseconds(aOptions.AwayMs) + 1s);
    const double cpuAway =
        (CPUSeconds(service->Pid()) - cpuBefore) / (Ms(TClock::now() - killedAt) / 1000);

    const auto restartedAt = TClock::now();
    stream.Mark();
    const std::uint32_t writtenAway = stream.Numbered() - firstAway;
    simulator = std::make_unique<TProcess>(
        paths::ExecutableDir() / "vx8sim", simulatorArgs,
        root / ("vx8sim-vanish-" + aLink + "-" + std::to_string(round) + ".log"));
    std::optional<TClock::time_point> readyAt;
    std::optional<TClock::time_point> connectedAt;
    int step = 0;
    PumpUntil(
        streams,
        [&](TClock::time_point aNow) {
          if (!readyAt && ++step % 5 == 0 && simulator->Log().find("ready") != std::string::npos) {
            readyAt = aNow;
          }
          if (!connectedAt && DataConnected(board, vcp)) {
            connectedAt = aNow;
          }
          return readyAt && connectedAt && stream.MarkEchoed();
        },
        kRecoveryLimit);
    PumpFor(streams, 200ms);
    Drain(streams, 3s);

    if (readyAt) {
      aFigures.Add("vx8sim restart → its \"ready\" (ms)", Ms(*readyAt - restartedAt));
    }
    const std::string toConnected = "restart → status DataConnected again (ms)";
    const std::string toEcho = "restart → first byte written after it echoed (ms)";
    connectedAt ? aFigures.Add(toConnected, Ms(*connectedAt - restartedAt))
                : aFigures.Miss(toConnected);
    stream.MarkEchoed() ? aFigures.Add(toEcho, Ms(*stream.MarkEchoed() - restartedAt))
                        : aFigures.Miss(toEcho);
    aFigures.Add("bytes written while the converter was away",
                 writtenAway * static_cast<double>(kRecord), 0);
    aFigures.Add("bytes lost (must be 0)",
                 static_cast<double>(stream.Lost() * kRecord + stream.Damaged() - lostBefore), 0);
    aFigures.Add("service CPU while the converter was away (% of a core)", cpuAway * 100, 1);
    if (!lossShown) {
      aFigures.Note(section + ", round " + std::to_string(round + 1) +
                    ": the status never showed the data connection lost");
    }
    NoteGaps(aFigures, "Scenario 1 (" + aLink + "), round " + std::to_string(round + 1), stream,
             gapsBefore, killedAt, "the kill");
    if (!stream.Gone().empty()) {
      throw std::runtime_error("the port stopped working for the user: " + stream.Gone());
    }
  }
  aFigures.Add("records out of order, all rounds (must be 0)",
               static_cast<double>(stream.OutOfOrder()), 0);
  DeletePairing(vcp);
}

// ---- 2. the converter drops the data connection mid-stream ---------------------------------

void ResetMidStream(const TOptions& aOptions, TFigures& aFigures) {
  const std::string section =
      "2. converter drops the data connection mid-stream (Ethernet, user "
      "writing " +
      Fixed(aOptions.Rate, 0) + " B/s)";
  Progress(section);
  aFigures.Section(section);
  const auto root = paths::Root();
  sim::TSimulator simulator;
  simulator.AddConverter({.Address = "127.0.0.3", .TechNumber = "30000003"});
  simulator.Start();
  auto* face = simulator.TCPFaces().at(0);
  auto service = StartService(root / "service-reset.log");
  const std::string vcp = "RESET";
  AddPairing({vcp, "Ethernet", "127.0.0.3", "RS-485"});
  TStatusBoard board({vcp});
  WaitAllOffered(board, 1);
  TUserPort port(paths::PortDir() / vcp);
  const std::uint8_t probe[] = {0x5A};
  port.RoundTrip(probe, kRecoveryLimit);
  TRecordStream stream(port, aOptions.Rate);
  const std::vector<TRecordStream*> streams{&stream};
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> phase(0, static_cast<int>(1e6 * kRecord / aOptions.Rate));

  for (int round = 0; round < aOptions.Rounds; ++round) {
    const std::uint64_t lostBefore = stream.Lost() * kRecord + stream.Damaged();
    stream.StartWriting(TClock::now());
    // The drop falls anywhere between two records (300 ms is a whole number of them).
    PumpFor(streams, 300ms + std::chrono::microseconds(phase(random)));
    const std::size_t gapsBefore = stream.Gaps().size();
    const auto accepted = face->Accepted(TVX8Interface::RS485);
    const auto resetAt = TClock::now();
    stream.Mark();
    face->DropConnections();
    std::optional<TClock::time_point> acceptedAt;
    bool lossShown = false;
    PumpUntil(
        streams,
        [&](TClock::time_point aNow) {
          lossShown = lossShown || !DataConnected(board, vcp);
          if (!acceptedAt && face->Accepted(TVX8Interface::RS485) > accepted) {
            acceptedAt = aNow;
          }
          return acceptedAt && stream.MarkEchoed();
        },
        kRecoveryLimit);
    PumpFor(streams, 200ms);
    Drain(streams, 1s);
    const std::string toAccepted = "drop → converter accepts the new connection (ms)";
    const std::string toEcho = "drop → first byte written after it echoed (ms)";
    acceptedAt ? aFigures.Add(toAccepted, Ms(*acceptedAt - resetAt)) : aFigures.Miss(toAccepted);
    stream.MarkEchoed() ? aFigures.Add(toEcho, Ms(*stream.MarkEchoed() - resetAt))
                        : aFigures.Miss(toEcho);
    aFigures.Add("bytes lost in flight per drop",
                 static_cast<double>(stream.Lost() * kRecord + stream.Damaged() - lostBefore), 0);
    aFigures.Add("status showed the loss (1) or not (0), 1 ms polling", lossShown ? 1 : 0, 0);
    NoteGaps(aFigures,
             "Scenario 2, round " + std::to_string(round + 1) + " (converter accepted again " +
                 (acceptedAt ? Fixed(Ms(*acceptedAt - resetAt), 1) + " ms" : "never") +
                 " after the drop)",
             stream, gapsBefore, resetAt, "the drop");
    if (!stream.Gone().empty()) {
      throw std::runtime_error("the port stopped working for the user: " + stream.Gone());
    }
  }
  aFigures.Add("records out of order, all rounds (must be 0)",
               static_cast<double>(stream.OutOfOrder()), 0);
  DeletePairing(vcp);
}

// ---- 3. the service killed while relaying --------------------------------------------------

void ServiceKilled(const TOptions& aOptions, const std::string& aLink, TFigures& aFigures) {
  const auto root = paths::Root();
  const bool usb = aLink == "usb";
  const auto hidBus = root / "hid-killed.sock";
  const std::string section = "3. service killed while " + std::to_string(aOptions.Pairings) +
                              " ports relay, started again (" + LinkName(aLink) + ")";
  Progress(section);
  aFigures.Section(section);
  std::vector<std::string> simulatorArgs;
  std::vector<TPairing> pairings;
  std::vector<std::string> vcps;
  for (int i = 0; i < aOptions.Pairings; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "KILL%c%02d", usb ? 'U' : 'E', i);
    const std::string tech = std::to_string(usb ? 32000000 + i : 33000000 + i);
    const std::string address = "127.0.1." + std::to_string(10 + i);
    simulatorArgs.push_back(usb ? "--usb" : "--eth");
    simulatorArgs.push_back(usb ? tech : address + "=" + tech);
    pairings.push_back({name, usb ? "USB" : "Ethernet", usb ? tech : address, "RS-485"});
    vcps.emplace_back(name);
  }
  if (usb) {
    simulatorArgs.insert(simulatorArgs.end(), {"--hid-bus", hidBus.string()});
  }
  auto simulator = StartSimulator(simulatorArgs, root / ("vx8sim-killed-" + aLink + ".log"));
  auto service = StartService(root / ("service-killed-" + aLink + ".log"), HidEnvironment(hidBus));
  for (const auto& pairing : pairings) {
    AddPairing(pairing);
  }
  TStatusBoard board(vcps);
  WaitAllOffered(board, vcps.size());

  std::size_t stale = 0;
  for (int round = 0; round < aOptions.Rounds; ++round) {
    {
      std::vector<std::unique_ptr<TUserPort>> ports;
      std::vector<std::unique_ptr<TRecordStream>> owned;
      std::vector<TRecordStream*> streams;
      for (const auto& vcp : vcps) {
        ports.push_back(std::make_unique<TUserPort>(paths::PortDir() / vcp));
        const std::uint8_t probe[] = {0xF0, 0xF1};
        if (!EchoPast(*ports.back(), probe, kRecoveryLimit)) {
          throw std::runtime_error("no echo through " + vcp + " before the kill");
        }
        owned.push_back(std::make_unique<TRecordStream>(*ports.back(), aOptions.Rate));
        streams.push_back(owned.back().get());
        streams.back()->StartWriting(TClock::now());
      }
      PumpFor(streams, 500ms);
      service->Kill();
    }  // the users close their ports, which have gone with the service
    const auto before = LinkIdentities(vcps);

    const auto startedAt = TClock::now();
    service = std::make_unique<TProcess>(
        paths::ExecutableDir() / "VX8Service", std::vector<std::string>{},
        root / ("service-killed-" + aLink + ".log"), HidEnvironment(hidBus));
    std::optional<TClock::time_point> publishedAt;
    std::optional<TClock::time_point> offeredAt;
    WaitUntil(
        [&] {
          const auto now = TClock::now();
          if (!publishedAt) {
            if (std::all_of(vcps.begin(), vcps.end(), [&](const auto& aVCP) {
                  return FreshlyPublished(aVCP, before.at(aVCP));
                })) {
              publishedAt = now;
            }
            return false;
          }
          if (board.Offered() == vcps.size()) {
            offeredAt = now;
          }
          return offeredAt.has_value();
        },
        kStartLimit, 1ms);
    std::optional<TClock::time_point> echoedAt;
    if (offeredAt) {
      bool all = true;
      for (const auto& vcp : vcps) {
        TUserPort port(paths::PortDir() / vcp);
        const std::uint8_t probe[] = {0xF2, 0xF3, 0xF4};
        const auto leftOver = EchoPast(port, probe, kRecoveryLimit);
        all = all && leftOver.has_value();
        stale += leftOver.value_or(0);
      }
      if (all) {
        echoedAt = TClock::now();
      }
    }
    const std::string toPublished = "start → every port published (ms)";
    const std::string toOffered = "start → every port offered (ms)";
    const std::string toEcho = "start → every port reopened and echoing (ms)";
    publishedAt ? aFigures.Add(toPublished, Ms(*publishedAt - startedAt))
                : aFigures.Miss(toPublished);
    offeredAt ? aFigures.Add(toOffered, Ms(*offeredAt - startedAt)) : aFigures.Miss(toOffered);
    echoedAt ? aFigures.Add(toEcho, Ms(*echoedAt - startedAt)) : aFigures.Miss(toEcho);
    if (!offeredAt) {
      throw std::runtime_error("after the restart, not every port was offered:" +
                               board.NotOffered());
    }
    if (!WaitForService(kRecoveryLimit)) {
      throw std::runtime_error("the restarted service does not answer commands");
    }
  }
  aFigures.Add("bytes from before the kill echoed to the new users (all rounds)",
               static_cast<double>(stale), 0);
  for (const auto& vcp : vcps) {
    DeletePairing(vcp);
  }
}

// ---- 4. unreliable UDP at the start --------------------------------------------------------

// The simulated converters all draw from the same fixed sequence which requests go wrong, so
// converters started together fail together. Before each start every converter gets a random
// number of information reads (answers ignored), which puts each at another place in the
// sequence: the pairings' starts are then independent samples.
void Desynchronise(const std::vector<std::string>& aAddresses, std::mt19937& aRandom) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  const auto request = BuildUDPReadRequest(0, VX8InfoBlockSize, *UDPModeNumber('I'));
  std::uniform_int_distribution<int> count(0, 199);
  for (const auto& address : aAddresses) {
    sockaddr_in converter{};
    converter.sin_family = AF_INET;
    converter.sin_port = htons(VX8UDPPort);
    ::inet_pton(AF_INET, address.c_str(), &converter.sin_addr);
    for (int i = count(aRandom); i > 0; --i) {
      ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&converter),
               sizeof converter);
    }
  }
  ::close(fd);
}

void UnreliableStart(const TOptions& aOptions, TFigures& aFigures) {
  const auto root = paths::Root();
  const std::string section = "4. service start, " + std::to_string(aOptions.Pairings) +
                              " pairings on reliable and " + std::to_string(aOptions.Pairings) +
                              " on unreliable converters (--unreliable " +
                              std::to_string(aOptions.Unreliable) + ", Ethernet)";
  Progress(section);
  aFigures.Section(section);
  std::vector<std::string> reliableArgs;
  std::vector<std::string> unreliableArgs{"--unreliable", std::to_string(aOptions.Unreliable)};
  std::vector<std::string> vcps;
  std::map<std::string, bool> unreliable;
  std::vector<std::string> unreliableAddresses;
  std::vector<TPairing> pairings;
  for (int i = 0; i < 2 * aOptions.Pairings; ++i) {
    const bool bad = i >= aOptions.Pairings;
    const int index = bad ? i - aOptions.Pairings : i;
    char name[16];
    std::snprintf(name, sizeof name, "UDP%c%02d", bad ? 'U' : 'R', index);
    const std::string address =
        "127.0." + std::string(bad ? "3." : "2.") + std::to_string(10 + index);
    auto& args = bad ? unreliableArgs : reliableArgs;
    args.push_back("--eth");
    args.push_back(address + "=" + std::to_string(34000000 + i));
    pairings.push_back({name, "Ethernet", address, "RS-485"});
    vcps.emplace_back(name);
    unreliable[name] = bad;
    if (bad) {
      unreliableAddresses.push_back(address);
    }
  }
  std::mt19937 random(std::random_device{}());
  auto reliableSimulator = StartSimulator(reliableArgs, root / "vx8sim-reliable.log");
  auto unreliableSimulator = StartSimulator(unreliableArgs, root / "vx8sim-unreliable.log");
  auto service = StartService(root / "service-udp.log");
  for (const auto& pairing : pairings) {
    AddPairing(pairing);
  }
  TStatusBoard board(vcps);
  WaitAllOffered(board, vcps.size());

  for (int round = 0; round < aOptions.Rounds; ++round) {
    service->Stop(120s);
    Desynchronise(unreliableAddresses, random);
    std::this_thread::sleep_for(100ms);  // taken in before the start
    const auto before = LinkIdentities(vcps);
    const auto startedAt = TClock::now();
    service = std::make_unique<TProcess>(paths::ExecutableDir() / "VX8Service",
                                         std::vector<std::string>{}, root / "service-udp.log");
    std::map<std::string, TClock::time_point> offeredAt;
    std::map<std::string, bool> published;
    WaitUntil(
        [&] {
          const auto now = TClock::now();
          for (const auto& vcp : vcps) {
            published[vcp] = published[vcp] || FreshlyPublished(vcp, before.at(vcp));
          }
          for (const auto& vcp : board.OfferedVCPs()) {
            if (published[vcp] && offeredAt.count(vcp) == 0) {
              offeredAt[vcp] = now;
            }
          }
          return offeredAt.size() == vcps.size();
        },
        kStartLimit, 1ms);
    std::map<bool, TClock::time_point> allAt;
    for (const auto& vcp : vcps) {
      const bool bad = unreliable[vcp];
      const std::string name = std::string(bad ? "unreliable" : "reliable") +
                               ": start → the pairing's port offered, each pairing (ms)";
      const auto it = offeredAt.find(vcp);
      if (it == offeredAt.end()) {
        aFigures.Miss(name);
        continue;
      }
      aFigures.Add(name, Ms(it->second - startedAt));
      auto& last = allAt.try_emplace(bad, it->second).first->second;
      last = std::max(last, it->second);
    }
    for (const bool bad : {false, true}) {
      const std::string name =
          std::string(bad ? "unreliable" : "reliable") + ": start → all its pairings offered (ms)";
      const bool all = std::all_of(vcps.begin(), vcps.end(), [&](const auto& aVCP) {
        return unreliable[aVCP] != bad || offeredAt.count(aVCP) != 0;
      });
      all ? aFigures.Add(name, Ms(allAt[bad] - startedAt)) : aFigures.Miss(name);
    }
  }
  if (!WaitForService(kRecoveryLimit)) {
    throw std::runtime_error("the service does not answer commands");
  }
  for (const auto& vcp : vcps) {
    DeletePairing(vcp);
  }
}

int Run(const TOptions& aOptions) {
  TSandbox sandbox;  // first: no thread may run yet
  ::signal(SIGPIPE, SIG_IGN);
  StopChildrenOnSignals();
  const std::string loadBefore = LoadAverage();
  TFigures figures;
  bool failed = false;
  const auto attempt = [&](const std::string& aWhat, const std::function<void()>& aScenario) {
    try {
      aScenario();
    } catch (const std::exception& error) {
      failed = true;
      figures.Note("Scenario " + aWhat + " stopped: " + error.what());
      Progress("scenario " + aWhat + " stopped: " + error.what());
    }
  };
  const auto wanted = [&](int aScenario) {
    return std::find(aOptions.Scenarios.begin(), aOptions.Scenarios.end(), aScenario) !=
           aOptions.Scenarios.end();
  };
  for (const auto& link : aOptions.Links) {
    if (wanted(1)) {
      attempt("1 (" + link + ")", [&] { ConverterVanishes(aOptions, link, figures); });
    }
  }
  if (wanted(2)) {
    attempt("2", [&] { ResetMidStream(aOptions, figures); });
  }
  for (const auto& link : aOptions.Links) {
    if (wanted(3)) {
      attempt("3 (" + link + ")", [&] { ServiceKilled(aOptions, link, figures); });
    }
  }
  if (wanted(4)) {
    attempt("4", [&] { UnreliableStart(aOptions, figures); });
  }
  std::cout << "\nRecovery benchmark: " << aOptions.Rounds << " rounds per scenario; "
            << MachineConditions(loadBefore)
            << ".\nTimes from the moment of the fault or restart, as this process saw "
               "it (the status polled every 1 ms). A user's stream: numbered 32-byte records, "
               "every one checked on its way back.\n\n"
            << figures.Text() << '\n';
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Recovery benchmark: how long VX8Service takes to recover from faults (needs root)"};
  TOptions options;
  app.add_option("--rounds", options.Rounds, "Rounds per scenario")->check(CLI::Range(1, 1000));
  app.add_option("--pairings", options.Pairings,
                 "Pairings of the killed service (3), and of each kind of converter (4)")
      ->check(CLI::Range(1, 200));
  app.add_option("--rate", options.Rate, "Bytes per second a user writes (1, 2, 3)")
      ->check(CLI::Range(320.0, 1e7));
  app.add_option("--away-ms", options.AwayMs, "How long a killed converter stays away (1)")
      ->check(CLI::Range(0, 60000));
  app.add_option("--unreliable", options.Unreliable,
                 "Percent of UDP requests that go wrong on the unreliable converters (4)")
      ->check(CLI::Range(0, 100));
  app.add_option("--scenarios", options.Scenarios, "Scenarios to run: 1 2 3 4")
      ->check(CLI::Range(1, 4));
  app.add_option("--links", options.Links, "Link types for scenarios 1 and 3: eth, usb")
      ->check(CLI::IsMember({"eth", "usb"}));
  CLI11_PARSE(app, argc, argv);
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::cerr << "vx8bench_recovery: " << error.what() << '\n';
    return 1;
  }
}
