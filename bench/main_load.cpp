// vx8bench_load: one VX8Service with many pairings on many simulated converters (256 on 64 by
// default), over Ethernet and over USB on the simulated HID bus: the time from start until
// every port is published and offered, resident memory, CPU while idle, and CPU while some
// ports relay at once (at a serial line's pace, and flat out). Runs in a network namespace and
// a VX8_ROOT of its own; needs root.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "BenchProcess.h"
#include "BenchReport.h"
#include "BenchSandbox.h"
#include "Paths.h"
#include "PortStream.h"
#include "ServiceDriver.h"

namespace {

using namespace std::chrono_literals;
using namespace vx8;
using namespace vx8::bench;

// Defaults for the options; main bounds each one and requires Relaying to be at most both Pairings
// and Converters.
struct TOptions {
  int IdleSeconds = 60;
  int BusySeconds = 10;
  int Pairings = 256;
  int Converters = 64;
  int Relaying = 16;
  double Rate = 11520;  // bytes per second each way: a line at 115200 baud, 8N1
  int Block = 64;       // bytes per message at that rate
  std::vector<std::string> Links{"eth", "usb"};
};

// Progress goes to stderr and is flushed at once, so stdout carries only the final report.
void Progress(const std::string& aLink, const std::string& aText) {
  std::cerr << "[load " << aLink << "] " << aText << std::endl;
}

std::string Seconds(std::chrono::duration<double> aTime) {
  return Fixed(aTime.count(), 2) + " s";
}

// Turns KiB into MiB with one decimal. For example, 2048 KiB prints "2.0 MiB".
std::string MiB(std::uint64_t aKiB) {
  return Fixed(static_cast<double>(aKiB) / 1024, 1) + " MiB";
}

// One link's whole benchmark. The figures it collects in Rows become one column of the final
// table. Options refers to the caller's options, which must outlive the run.
struct TLoadRun {
  const std::string Link;  // "eth" or "usb"
  const TOptions& Options;
  std::vector<std::string> VCPs;
  std::vector<std::vector<std::string>> Rows;  // figure, value

  void Add(const std::string& aFigure, const std::string& aValue) {
    Rows.push_back({aFigure, aValue});
  }

  // Converter c on Ethernet is 127.0.0.(2+c), so converter 0 is 127.0.0.2. Over USB it is the tech
  // number 31000000+c.
  std::string ConverterAddress(int aConverter) const {
    return Link == "eth" ? "127.0.0." + std::to_string(2 + aConverter)
                         : std::to_string(31000000 + aConverter);
  }

  // Pairing i is on converter i mod N; the first N take RS-232, the next N RS-485, and so on,
  // so the first ones (the relaying ones) are on converters of their own.
  TPairing Pairing(int aIndex) const {
    // The largest index is 999 (--pairings is at most 1000), so "LOAD%03d" always gives three
    // digits and fits the buffer.
    char name[16];
    std::snprintf(name, sizeof name, "LOAD%03d", aIndex);
    // With 64 converters, index 70 is LOAD070 on converter 6, and 70/64 = 1 is odd, so it takes
    // RS-485.
    return {name, Link == "eth" ? "Ethernet" : "USB", ConverterAddress(aIndex % Options.Converters),
            (aIndex / Options.Converters) % 2 == 0 ? "RS-232" : "RS-485"};
  }

  // The service's log is named after the link. Only the USB run is given the simulated HID bus
  // through VX8_HID_SIM.
  std::unique_ptr<TProcess> StartService(const std::filesystem::path& aHidBus) {
    TProcess::TEnvironment environment;
    if (Link == "usb") {
      environment.emplace_back("VX8_HID_SIM", aHidBus.string());
    }
    auto service = std::make_unique<TProcess>(
        paths::ExecutableDir() / "VX8Service", std::vector<std::string>{},
        paths::Root() / ("service-" + Link + ".log"), environment);
    if (!WaitForService(60s)) {
      throw std::runtime_error("VX8Service did not start: " + service->Log());
    }
    return service;
  }

  void WaitOffered(TStatusBoard& aBoard) {
    // Polls the board every 5 ms for up to 300 s. The count in the error comes from a new read
    // taken when the wait gives up.
    if (!WaitUntil([&] { return aBoard.Offered() == VCPs.size(); }, 300s, 5ms)) {
      throw std::runtime_error("only " + std::to_string(aBoard.Offered()) + " of " +
                               std::to_string(VCPs.size()) +
                               " pairings were offered in time:" + aBoard.NotOffered());
    }
  }

  double CoreShare(pid_t aPid, std::chrono::duration<double> aTime, double aCPUBefore) {
    // CPU seconds used since aCPUBefore over wall seconds. For example, 0.3 s over 60 s is 0.005,
    // printed by the caller as 0.500 %.
    return (CPUSeconds(aPid) - aCPUBefore) / aTime.count();
  }

  // Streams through the relaying ports for the busy time; the service's share of a core and
  // the bytes checked.
  void Relay(TProcess& aService, std::vector<std::unique_ptr<TUserPort>>& aPorts, double aRate,
             const std::string& aWhat) {
    // The streams are owned here, and RunStreams gets plain pointers to them. Each stream's second
    // argument is the same base plus its port index, so no two ports get the same value.
    std::vector<std::unique_ptr<TCheckedStream>> streams;
    std::vector<TCheckedStream*> pointers;
    for (std::size_t i = 0; i < aPorts.size(); ++i) {
      streams.push_back(std::make_unique<TCheckedStream>(*aPorts[i], 0xB0550000U + i, aRate, 0,
                                                         static_cast<std::size_t>(Options.Block)));
      pointers.push_back(streams.back().get());
    }
    Progress(Link, aWhat + " for " + std::to_string(Options.BusySeconds) + " s");
    // CPU time and wall time are both taken around RunStreams only, so setting up the streams is
    // not counted.
    const double cpu = CPUSeconds(aService.Pid());
    const auto started = std::chrono::steady_clock::now();
    RunStreams(pointers, std::chrono::seconds(Options.BusySeconds), 60s);
    const auto took = std::chrono::steady_clock::now() - started;
    const double used = CPUSeconds(aService.Pid()) - cpu;
    std::uint64_t bytes = 0;
    for (auto* stream : pointers) {
      bytes += stream->Checked();
    }
    const double mib = static_cast<double>(bytes) / (1024 * 1024);
    const double seconds = std::chrono::duration<double>(took).count();
    // For example, 0.5 s of CPU over 10 s gives 5.00 %, and 20 MiB checked in that time gives 2.00
    // MiB/s and 25.00 ms per MiB.
    Add(aWhat + ": CPU (% of a core)", Fixed(used / seconds * 100, 2));
    Add(aWhat + ": checked back (MiB/s, all ports)", Fixed(mib / seconds, 2));
    Add(aWhat + ": CPU per MiB (ms)", Fixed(used / mib * 1000, 2));
  }

  void Run() {
    const auto root = paths::Root();
    const auto hidBus = root / ("hid-" + Link + ".sock");
    std::vector<std::string> simulatorArgs;
    for (int c = 0; c < Options.Converters; ++c) {
      simulatorArgs.push_back(Link == "eth" ? "--eth" : "--usb");
      simulatorArgs.push_back(Link == "eth"
                                  ? ConverterAddress(c) + "=" + std::to_string(30000000 + c)
                                  : ConverterAddress(c));
    }
    if (Link == "usb") {
      simulatorArgs.push_back("--hid-bus");
      simulatorArgs.push_back(hidBus.string());
    }
    TProcess simulator(paths::ExecutableDir() / "vx8sim", simulatorArgs,
                       root / ("vx8sim-" + Link + ".log"));
    if (!simulator.WaitForLog("ready", 30s)) {
      throw std::runtime_error("vx8sim did not start: " + simulator.Log());
    }
    // The port names are known before the first start, so both boards can list every pairing.
    for (int i = 0; i < Options.Pairings; ++i) {
      VCPs.push_back(Pairing(i).VCP);
    }

    // First start: every pairing added by command, each making its port pair.
    auto service = StartService(hidBus);
    Progress(Link, "adding " + std::to_string(Options.Pairings) + " pairings");
    // The clock runs from before the first add, so the figure covers every add command and the
    // wait for all offers.
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < Options.Pairings; ++i) {
      AddPairing(Pairing(i));
    }
    {
      // The board is scoped, so the status memories it opened are released before the service is
      // stopped.
      TStatusBoard board(VCPs);
      WaitOffered(board);
    }
    Add("add by command until all offered", Seconds(std::chrono::steady_clock::now() - started));
    Add("stop of the service", Seconds(service->Stop(120s)));

    // The start that counts: the pairings are configured, their pairs exist.
    Progress(Link, "restarting with " + std::to_string(Options.Pairings) + " pairings");
    // The clock starts before the service process is created, so both figures include process
    // start and the wait for its first command reply.
    started = std::chrono::steady_clock::now();
    service = StartService(hidBus);
    TStatusBoard board(VCPs);
    // Checked every 1 ms, using only the links in the port folder.
    if (!WaitUntil([&] { return PublishedPorts(VCPs) == VCPs.size(); }, 300s, 1ms)) {
      throw std::runtime_error("not every port was published in time");
    }
    Add("start until every port is published", Seconds(std::chrono::steady_clock::now() - started));
    WaitOffered(board);
    Add("start until every port is offered", Seconds(std::chrono::steady_clock::now() - started));
    // Memory, threads and descriptors are read 3 s after every port is offered.
    std::this_thread::sleep_for(3s);
    auto memory = Memory(service->Pid());
    Add("resident memory idle (VmRSS)", MiB(memory.RSSKiB));
    Add("threads / descriptors",
        std::to_string(memory.Threads) + " / " + std::to_string(memory.Descriptors));

    Progress(Link, "idle for " + std::to_string(Options.IdleSeconds) + " s");
    // Idle share: service CPU time over wall time for the idle sleep.
    const double idleCPU = CPUSeconds(service->Pid());
    started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(Options.IdleSeconds));
    Add("idle CPU (% of a core)",
        Fixed(CoreShare(service->Pid(), std::chrono::steady_clock::now() - started, idleCPU) * 100,
              3));

    Progress(Link, "opening " + std::to_string(Options.Relaying) + " ports");
    std::vector<std::unique_ptr<TUserPort>> ports;
    // Indexing VCPs is in range because main has checked Relaying against Pairings. The relaying
    // ports are the first ones, which are on converters of their own.
    for (int i = 0; i < Options.Relaying; ++i) {
      ports.push_back(
          std::make_unique<TUserPort>(paths::PortDir() / VCPs[static_cast<std::size_t>(i)]));
    }
    const std::uint8_t probe[] = {0xA5};
    for (auto& port : ports) {
      port->RoundTrip(probe, 30s);  // waits for the data channel
    }
    Relay(*service, ports, Options.Rate,
          std::to_string(Options.Relaying) + " ports at " + Fixed(Options.Rate, 0) + " B/s in " +
              std::to_string(Options.Block) + "-byte messages");
    // The second phase passes a rate of 0, which this run reports as flat out.
    Relay(*service, ports, 0, std::to_string(Options.Relaying) + " ports flat out");
    memory = Memory(service->Pid());
    Add("resident memory after relaying (VmRSS / VmHWM)",
        MiB(memory.RSSKiB) + " / " + MiB(memory.HWMKiB));
    // Closes every user side of the ports before the pairings are deleted.
    ports.clear();

    // Leave nothing behind for the next link: every pairing deleted by command.
    Progress(Link, "deleting the pairings");
    started = std::chrono::steady_clock::now();
    // Each delete goes through DeletePairing, which reads the pairing list again for every port
    // name.
    for (const auto& vcp : VCPs) {
      DeletePairing(vcp);
    }
    Add("delete by command", Seconds(std::chrono::steady_clock::now() - started));
    // The time of this stop is not recorded.
    service->Stop(120s);
  }
};

int Run(const TOptions& aOptions) {
  TSandbox sandbox;  // first: no thread may run yet
  ::signal(SIGPIPE, SIG_IGN);
  StopChildrenOnSignals();
  // The load average is taken before any link runs and is reported with the machine conditions.
  const std::string loadBefore = LoadAverage();
  std::vector<std::unique_ptr<TLoadRun>> runs;
  for (const auto& link : aOptions.Links) {
    // Links run one after the other. An exception from one stops the whole benchmark without a
    // table.
    runs.push_back(std::make_unique<TLoadRun>(TLoadRun{link, aOptions, {}, {}}));
    runs.back()->Run();
  }
  std::vector<std::string> header{"figure"};
  for (const auto& run : runs) {
    header.push_back(run->Link == "eth" ? "Ethernet" : "USB");
  }
  TTable table(header);
  // Row names come from the first run. The table relies on every run adding the same figures in
  // the same order, which holds because Run adds its rows in a fixed sequence.
  for (std::size_t row = 0; row < runs.front()->Rows.size(); ++row) {
    std::vector<std::string> cells{runs.front()->Rows[row][0]};
    for (const auto& run : runs) {
      cells.push_back(run->Rows[row][1]);
    }
    table.Add(cells);
  }
  std::cout << "\nLoad benchmark: one VX8Service, " << aOptions.Pairings << " pairings on "
            << aOptions.Converters << " simulated converters, " << aOptions.Relaying
            << " relaying; idle " << aOptions.IdleSeconds << " s, relaying " << aOptions.BusySeconds
            << " s per phase; " << MachineConditions(loadBefore)
            << ".\nCPU: the service process's user+system time. Relaying: every port "
               "streams both ways, every byte checked.\n\n"
            << table.Text();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Load benchmark: one VX8Service with many pairings (needs root)"};
  TOptions options;
  app.add_option("--idle-seconds", options.IdleSeconds, "Length of the idle measurement")
      ->check(CLI::Range(1, 3600));
  app.add_option("--busy-seconds", options.BusySeconds, "Length of each relaying phase")
      ->check(CLI::Range(1, 3600));
  app.add_option("--pairings", options.Pairings, "Pairings in all")->check(CLI::Range(1, 1000));
  app.add_option("--converters", options.Converters, "Simulated converters")
      ->check(CLI::Range(1, 200));
  app.add_option("--relaying", options.Relaying, "Ports that relay at once")
      ->check(CLI::Range(1, 200));
  app.add_option("--rate", options.Rate, "Bytes per second each relaying port sends")
      ->check(CLI::Range(1.0, 1e9));
  app.add_option("--block", options.Block, "Bytes per message at that rate")
      ->check(CLI::Range(1, 4096));
  app.add_option("--links", options.Links, "Link types to measure: eth, usb")
      ->check(CLI::IsMember({"eth", "usb"}));
  CLI11_PARSE(app, argc, argv);
  // Rejected up front: the relaying ports are the first pairings, and each must be on a converter
  // of its own. The process exits with status 2.
  if (options.Relaying > std::min(options.Pairings, options.Converters)) {
    std::cerr << "vx8bench_load: --relaying may not exceed --pairings or --converters\n";
    return 2;
  }
  // Any exception in the run prints its message and makes the exit status 1.
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::cerr << "vx8bench_load: " << error.what() << '\n';
    return 1;
  }
}
