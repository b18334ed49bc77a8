// vx8bench_relay: VX8Service relaying a pty to a converter, side by side with socat relaying a
// pty to TCP (socat PTY,link=...,raw,echo=0 TCP:127.0.0.1:PORT), each against a minimal echo
// server on loopback: round-trip latency, checked throughput, CPU per MiB of the relaying
// process, and the CPU of many idle pairings. Runs in a network namespace and a VX8_ROOT of
// its own; needs root.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "BenchProcess.h"
#include "BenchReport.h"
#include "BenchSandbox.h"
#include "EchoServer.h"
#include "Paths.h"
#include "PortStream.h"
#include "ServiceDriver.h"

namespace {

using namespace std::chrono_literals;
using namespace vx8;
using namespace vx8::bench;

// Defaults for one run; main lets each be overridden on the command line within the ranges it
// checks.
struct TOptions {
  int RoundTrips = 5000;  // per size and relay
  double MiB = 32;        // per throughput run
  int Repeats = 3;        // throughput runs per relay
  int IdleSeconds = 10;
};

// The relay pairing's converter answers UDP on 127.0.0.2 (the simulator) and TCP 1339 there
// (the framed echo server); the idle pairings use 64 more converters from 127.0.0.10 on.
constexpr const char* kRelayConverter = "127.0.0.2";
constexpr std::uint16_t kRS485DataPort = 1339;
constexpr std::uint16_t kPlainEchoPort = 7000;
constexpr int kIdleConverters = 64;

std::string IdleConverter(int aIndex) {
  return "127.0.0." + std::to_string(10 + aIndex);
}

// Tries each PATH folder in order and returns the first one where aName is executable. It falls
// back to /usr/bin:/bin when PATH is unset and throws when nothing matches.
std::filesystem::path FindProgram(const std::string& aName) {
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = std::filesystem::path(folder) / aName;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw std::runtime_error(aName + " is missing (apt-get install -y " + aName + ")");
}

// Goes to stderr so the progress lines stay out of the report, which is written to stdout.
void Progress(const std::string& aText) {
  std::cerr << "[relay] " << aText << std::endl;
}

// One relay under test: its user port and the process that relays.
struct TRelay {
  // Used only in progress lines; the report tells the two relays apart by their position in the
  // vector instead.
  std::string Name;
  std::unique_ptr<TUserPort> Port;
  pid_t Relayer = -1;
  // Index 0 holds the 1-byte samples and index 1 the 64-byte ones, matching the sizes array in
  // MeasureLatency and latencyNames in Run.
  std::vector<double> Latency[2];  // µs, for 1 and 64 bytes
  double LatencyCPU = 0;           // CPU seconds over all round trips
  // Counts only measured round trips, not warm-up ones, so LatencyCPU / RoundTrips is the CPU cost
  // per measured trip.
  int RoundTrips = 0;
  std::vector<double> MiBPerSecond;
  std::vector<double> CPUPerMiB;
};

void MeasureLatency(std::vector<TRelay>& aRelays, const TOptions& aOptions) {
  // Each block runs RoundTrips / kBlocks trips through one relay, then the same through the other,
  // and the pattern repeats kBlocks times per size.
  constexpr int kBlocks = 10;  // the relays take turns, so a disturbance hits both alike
  const std::size_t sizes[2] = {1, 64};
  // Sized for the larger payload; the 1-byte run uses only its first byte.
  std::vector<std::uint8_t> data(64);
  for (int s = 0; s < 2; ++s) {
    Progress("latency, " + std::to_string(sizes[s]) + " bytes, " +
             std::to_string(aOptions.RoundTrips) + " round trips per relay");
    for (int block = 0; block < kBlocks; ++block) {
      for (auto& relay : aRelays) {
        // The relayer's CPU is sampled only around its own block, so the other relay's turns are
        // not charged to it.
        const double cpu = CPUSeconds(relay.Relayer);
        // Integer division drops the remainder, so 5005 round trips gives 500 per block and 5000
        // in all; RoundTrips records the number actually run.
        const int count = aOptions.RoundTrips / kBlocks;
        for (int i = 0; i < count; ++i) {
          for (std::size_t b = 0; b < sizes[s]; ++b) {
            // The payload changes with the trip, byte and block, so a stale echo from an earlier
            // trip would not carry the same bytes.
            data[b] = static_cast<std::uint8_t>(i * 31 + static_cast<int>(b) * 7 + block);
          }
          const auto took = relay.Port->RoundTrip(std::span(data.data(), sizes[s]), 5s);
          relay.Latency[s].push_back(std::chrono::duration<double, std::micro>(took).count());
        }
        relay.LatencyCPU += CPUSeconds(relay.Relayer) - cpu;
        relay.RoundTrips += count;
      }
    }
  }
}

void MeasureThroughput(std::vector<TRelay>& aRelays, const TOptions& aOptions) {
  // 32 MiB gives 33554432 bytes.
  const auto bytes = static_cast<std::uint64_t>(aOptions.MiB * 1024 * 1024);
  for (int repeat = 0; repeat < aOptions.Repeats; ++repeat) {
    for (auto& relay : aRelays) {
      Progress("throughput, " + relay.Name + ", run " + std::to_string(repeat + 1) + " of " +
               std::to_string(aOptions.Repeats));
      // The seed changes with each repeat but is the same for both relays within one repeat, so
      // both carry the same data in a given run.
      TCheckedStream stream(*relay.Port, 0x5EED0000U + static_cast<unsigned>(repeat), 0, bytes);
      TCheckedStream* streams[] = {&stream};
      const double cpu = CPUSeconds(relay.Relayer);
      const auto started = std::chrono::steady_clock::now();
      RunStreams(streams, std::nullopt);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const double used = CPUSeconds(relay.Relayer) - cpu;
      // CPUPerMiB stays in CPU seconds per MiB here; the report multiplies it by 1000 to show
      // milliseconds.
      relay.MiBPerSecond.push_back(aOptions.MiB / seconds);
      relay.CPUPerMiB.push_back(used / aOptions.MiB);
    }
  }
}

// CPU seconds that aPids use together over aSeconds, as a share of one core.
double CoreShare(const std::vector<pid_t>& aPids, int aSeconds) {
  // Sums CPUSeconds over every pid, so several socat processes are charged together as one figure.
  auto total = [&] {
    double sum = 0;
    for (pid_t pid : aPids) {
      sum += CPUSeconds(pid);
    }
    return sum;
  };
  const double before = total();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(aSeconds));
  const double used = total() - before;
  // Divides by the elapsed time actually measured rather than aSeconds, since the sleep can
  // overrun. For example, 0.05 CPU seconds over 10.0 s gives 0.005, which is 0.5% of a core.
  return used / std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The service's idle cost with aCounts pairings (added in turn), as shares of one core.
std::vector<double> MeasureIdleService(TProcess& aService, const std::vector<int>& aCounts,
                                       int aSeconds) {
  std::vector<double> shares;
  // Grows across counts: going from 64 to 256 adds only IDLE064 to IDLE255 and keeps the first 64
  // pairings.
  std::vector<std::string> vcps;
  for (int count : aCounts) {
    Progress("idle, VX8Service with " + std::to_string(count) + " pairings");
    for (int i = static_cast<int>(vcps.size()); i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "IDLE%03d", i);
      vcps.emplace_back(name);
      // Pairing i uses converter i % 64. The line type alternates every 64 pairings: 0–63 are
      // RS-232, 64–127 RS-485, 128–191 RS-232 and 192–255 RS-485. At 256 pairings, each converter
      // therefore has two pairings of each kind.
      AddPairing({name, "Ethernet", IdleConverter(i % kIdleConverters),
                  (i / kIdleConverters) % 2 == 0 ? "RS-232" : "RS-485"});
    }
    // Built over every pairing added so far, so the wait covers both the old pairings and the new
    // ones.
    TStatusBoard board(vcps);
    if (!WaitUntil([&] { return board.Offered() == vcps.size(); }, 120s, 20ms)) {
      throw std::runtime_error("not every idle pairing was offered in time:" + board.NotOffered());
    }
    std::this_thread::sleep_for(2s);  // past the first reads, which all came at once
    shares.push_back(CoreShare({aService.Pid()}, aSeconds));
  }
  return shares;
}

// socat's idle cost with aCounts relays (started in turn), each with its pty and its TCP
// connection open, as shares of one core.
std::vector<double> MeasureIdleSocat(const std::filesystem::path& aSocat, TEchoServer& aEcho,
                                     const std::vector<int>& aCounts, int aSeconds) {
  // Each socat gets its own pty link, socat-idleN, under the sandbox root, while all of them share
  // one log file.
  const auto root = paths::Root();
  std::vector<double> shares;
  std::vector<std::unique_ptr<TProcess>> relays;
  // The plain echo server already accepted the benchmark socat's connection, so new connections
  // are counted from this baseline.
  const unsigned acceptedBefore = aEcho.Accepted();
  for (int count : aCounts) {
    Progress("idle, " + std::to_string(count) + " socat relays");
    while (static_cast<int>(relays.size()) < count) {
      const auto index = std::to_string(relays.size());
      relays.push_back(std::make_unique<TProcess>(
          aSocat,
          std::vector<std::string>{
              "PTY,link=" + (root / ("socat-idle" + index)).string() + ",raw,echo=0",
              "TCP:127.0.0.1:" + std::to_string(kPlainEchoPort)},
          root / "socat-idle.log"));
    }
    // The wait ends only once every socat started so far has an accepted TCP connection, so the
    // idle measurement never includes a relay that is still connecting.
    if (!WaitUntil([&] { return aEcho.Accepted() - acceptedBefore == relays.size(); }, 60s)) {
      throw std::runtime_error("not every socat relay connected in time");
    }
    std::this_thread::sleep_for(2s);
    std::vector<pid_t> pids;
    for (auto& relay : relays) {
      pids.push_back(relay->Pid());
    }
    shares.push_back(CoreShare(pids, aSeconds));
  }
  return shares;
}

int Run(const TOptions& aOptions) {
  // TSandbox is created before anything else; its own comment requires that no thread runs yet.
  TSandbox sandbox;  // first: no thread may run yet
  ::signal(SIGPIPE, SIG_IGN);
  StopChildrenOnSignals();
  const auto bin = paths::ExecutableDir();
  const auto socat = FindProgram("socat");
  const auto& root = sandbox.Root();
  const std::string loadBefore = LoadAverage();

  std::vector<std::string> simulatorArgs{"--udp-only", "--eth",
                                         std::string(kRelayConverter) + "=20000002"};
  for (int i = 0; i < kIdleConverters; ++i) {
    simulatorArgs.push_back("--eth");
    // For i = 0 this appends "20001000", and for i = 63 it appends "20001063".
    simulatorArgs.push_back(IdleConverter(i) + "=2000" + std::to_string(1000 + i));
  }
  // The simulator must report "ready" before the echo servers and the service start.
  TProcess simulator(bin / "vx8sim", simulatorArgs, root / "vx8sim.log");
  if (!simulator.WaitForLog("ready", 20s)) {
    throw std::runtime_error("vx8sim did not start: " + simulator.Log());
  }
  // The framed echo server listens on the relay converter's address and TCP data port, so the
  // BENCH pairing's data reaches it.
  TEchoServer framedEcho(kRelayConverter, kRS485DataPort, TEchoServer::TKind::Framed);
  TEchoServer plainEcho("127.0.0.1", kPlainEchoPort, TEchoServer::TKind::Plain);

  TProcess service(bin / "VX8Service", {}, root / "service.log");
  if (!WaitForService(30s)) {
    throw std::runtime_error("VX8Service did not start: " + service.Log());
  }
  AddPairing({"BENCH", "Ethernet", kRelayConverter, "RS-485"});
  TStatusBoard board({"BENCH"});
  // The benchmark only waits for the pairing to be offered; the data channel is awaited later, by
  // the first probe.
  if (!WaitUntil([&] { return board.Offered() == 1; }, 30s)) {
    throw std::runtime_error("the pairing was not offered in time");
  }
  const auto socatLink = root / "socat-BENCH";
  auto socatRelay = std::make_unique<TProcess>(
      socat,
      std::vector<std::string>{"PTY,link=" + socatLink.string() + ",raw,echo=0",
                               "TCP:127.0.0.1:" + std::to_string(kPlainEchoPort)},
      root / "socat.log");
  // Both conditions are needed: the link must exist before it can be opened, and exactly one
  // connection shows that socat has reached the echo server.
  if (!WaitUntil([&] { return std::filesystem::exists(socatLink) && plainEcho.Accepted() == 1; },
                 20s)) {
    throw std::runtime_error("socat did not start: " + socatRelay->Log());
  }

  // Index 0 is always VX8Service and index 1 socat, so every ratio in the report is ours / theirs.
  std::vector<TRelay> relays(2);
  relays[0].Name = "VX8Service";
  relays[0].Port = std::make_unique<TUserPort>(paths::PortDir() / "BENCH");
  relays[0].Relayer = service.Pid();
  relays[1].Name = "socat";
  relays[1].Port = std::make_unique<TUserPort>(socatLink);
  relays[1].Relayer = socatRelay->Pid();
  Progress("warming up");
  const std::uint8_t probe[] = {0x55};
  // Gets a longer timeout than the warm-up round trips below.
  relays[0].Port->RoundTrip(probe, 10s);  // waits for the data channel
  // 200 untimed round trips per relay, so the first measured samples are not slowed by warm-up.
  for (auto& relay : relays) {
    for (int i = 0; i < 200; ++i) {
      relay.Port->RoundTrip(probe, 5s);
    }
  }

  MeasureLatency(relays, aOptions);
  MeasureThroughput(relays, aOptions);

  // The user ports are closed and the benchmark socat is stopped before the idle runs, so the idle
  // figures do not include their CPU.
  for (auto& relay : relays) {
    relay.Port.reset();
  }
  socatRelay.reset();
  // Removing BENCH leaves only IDLE pairings in the service during its idle measurement.
  DeletePairing("BENCH");
  const std::vector<int> idleCounts{64, 256};
  const auto ourIdle = MeasureIdleService(service, idleCounts, aOptions.IdleSeconds);
  const auto socatIdle = MeasureIdleSocat(socat, plainEcho, idleCounts, aOptions.IdleSeconds);

  TTable table({"figure", "VX8Service", "socat", "ratio", "aim"});
  const char* latencyNames[2] = {"1 byte", "64 bytes"};
  for (int s = 0; s < 2; ++s) {
    const double ours50 = Percentile(relays[0].Latency[s], 50);
    const double theirs50 = Percentile(relays[1].Latency[s], 50);
    const double ours99 = Percentile(relays[0].Latency[s], 99);
    const double theirs99 = Percentile(relays[1].Latency[s], 99);
    table.Add({std::string("round trip ") + latencyNames[s] + ", p50 (µs)", Fixed(ours50, 1),
               Fixed(theirs50, 1), Ratio(ours50, theirs50), "<= 1.00"});
    table.Add({std::string("round trip ") + latencyNames[s] + ", p99 (µs)", Fixed(ours99, 1),
               Fixed(theirs99, 1), Ratio(ours99, theirs99), "<= 1.20"});
  }
  // The CPU seconds spent over all round trips are converted to microseconds per round trip. For
  // example, 0.5 s over 10000 trips gives 50 µs.
  const double oursRT = relays[0].LatencyCPU / relays[0].RoundTrips * 1e6;
  const double theirsRT = relays[1].LatencyCPU / relays[1].RoundTrips * 1e6;
  table.Add({"CPU per round trip (µs)", Fixed(oursRT, 1), Fixed(theirsRT, 1),
             Ratio(oursRT, theirsRT), ""});
  const double oursMiB = Median(relays[0].MiBPerSecond);
  const double theirsMiB = Median(relays[1].MiBPerSecond);
  table.Add({"throughput, checked (MiB/s)", Fixed(oursMiB, 1), Fixed(theirsMiB, 1),
             Ratio(oursMiB, theirsMiB), ">= 1.00"});
  const double oursCPU = Median(relays[0].CPUPerMiB);
  const double theirsCPU = Median(relays[1].CPUPerMiB);
  table.Add({"CPU per MiB (ms)", Fixed(oursCPU * 1000, 2), Fixed(theirsCPU * 1000, 2),
             Ratio(oursCPU, theirsCPU), "<= 1.00"});
  for (std::size_t i = 0; i < idleCounts.size(); ++i) {
    // The idle core shares are multiplied by 100 to give a percentage. Only the 256-pairing row
    // carries an aim.
    table.Add({std::to_string(idleCounts[i]) + " idle pairings, CPU (% of a core)",
               Fixed(ourIdle[i] * 100, 3), Fixed(socatIdle[i] * 100, 3),
               Ratio(ourIdle[i], socatIdle[i]), idleCounts[i] == 256 ? "ours < 1%" : ""});
  }

  std::cout << "\nRelay benchmark: " << aOptions.RoundTrips << " round trips per size, "
            << Fixed(aOptions.MiB, 0) << " MiB per throughput run (median of " << aOptions.Repeats
            << "), idle over " << aOptions.IdleSeconds << " s; " << MachineConditions(loadBefore)
            << ".\n"
            << "Ratio = VX8Service / socat. Throughput: MiB sent and checked back per second;"
               " CPU per MiB: the relaying process's user+system time per MiB sent (each MiB\n"
               "crosses the relay both ways). Idle: VX8Service with that many pairings on "
            << kIdleConverters << " simulated converters; socat: that many socat processes.\n\n"
            << table.Text();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Relay benchmark: VX8Service against socat (needs root)"};
  TOptions options;
  app.add_option("--round-trips", options.RoundTrips, "Round trips per size and relay")
      ->check(CLI::Range(10, 10000000));
  app.add_option("--mib", options.MiB, "MiB per throughput run")->check(CLI::Range(1.0, 4096.0));
  app.add_option("--repeats", options.Repeats, "Throughput runs per relay")
      ->check(CLI::Range(1, 100));
  app.add_option("--idle-seconds", options.IdleSeconds, "Length of each idle measurement")
      ->check(CLI::Range(1, 3600));
  // On a parse error or --help, CLI11_PARSE returns from main itself, so Run never starts.
  CLI11_PARSE(app, argc, argv);
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::cerr << "vx8bench_relay: " << error.what() << '\n';
    return 1;
  }
}
