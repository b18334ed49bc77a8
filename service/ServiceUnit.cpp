/*
 * Runs the service host: Run starts it, serves the main-thread queue until RequestStop, and then
 * stops it. The start loads one worker for each pairing name in the pairing list and opens the
 * command server. The server's listener hands each datagram to the main thread through Invoke and
 * waits for the reply. Commands add, edit and delete pairings by writing the pairing list and then
 * creating, changing or freeing workers. Each worker carries a numeric id, so the end notice it
 * posts to the main thread finds it only while it still exists.
 */
#include "ServiceUnit.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "COM0COMUnit.h"
#include "CommandProtocolUnit.h"
#include "MessageFormatUnit.h"
#include "PairingListUnit.h"
#include "Paths.h"
#include "PortName.h"
#include "VX8ClassesUnit.h"
#include "platform/EventLog.h"
#include "platform/PeerCredentials.h"

namespace vx8 {
namespace {

// The link of a pairing from its texts; the port name must follow the port-name rule (it
// becomes a path and a tool argument).
TPairingLink CheckedLink(const TPairingValues& aValues) {
  // The port name is checked before any link is built, so a bad name fails with the rule message
  // followed by the name.
  if (!IsValidPortName(aValues.VCP)) {
    throw std::runtime_error(std::string(PortNameRuleMessage) + ": " + aValues.VCP);
  }
  return PairingLink(aValues);
}

}  // namespace

TVX8::TVX8(TServiceOptions aOptions) : FOptions(aOptions) {}

TVX8::~TVX8() {
  // The command server goes first, so no command can reach a worker list that is being torn down;
  // after a normal Run, ServiceStop has already emptied both.
  FUDPServer.reset();
  StopVX8Threads();
}

void TVX8::Run(const std::function<void()>& aOnReady) {
  // If the start throws, aOnReady never runs and the exception leaves Run.
  ServiceStart();
  if (aOnReady) {
    aOnReady();
  }
  // Serves posted and invoked tasks until RequestStop calls Quit.
  FMainThread.Run();
  ServiceStop();
}

void TVX8::RequestStop() {
  FMainThread.Quit();
}

void TVX8::ServiceStart() {
  FVX8Threads.clear();
  if (FOptions.LogCOM0COM) {
    COM0COMLogProcedure = [this](const std::string& aMessage, std::uint32_t aType) {
      VX8ThreadLog(aMessage, aType);
    };
  }
  const auto folder = paths::ExecutableDir();
  std::error_code ignored;
  // The working directory becomes the executable's folder; a failure here is ignored rather than
  // failing the start.
  std::filesystem::current_path(folder, ignored);
  COM0COMPath = paths::COM0COMDir().string();
  FCOM0COMMode = std::filesystem::is_regular_file(SetupcPath());
  // Without the tool's interpreter the service still starts, with only a warning; FCOM0COMMode
  // then makes FreeWorker skip removing port pairs.
  if (!FCOM0COMMode) {
    VX8ThreadLog(
        "Командный интерпретатор утилиты com0com не обнаружен в папке COM0COM в папке с "
        "программой!",
        EventTypeWarning);
  }
  FUDPServer = std::make_unique<TCommandServer>(
      FOptions.CommandPort,
      [this](std::span<const std::uint8_t> aDatagram, std::optional<std::uint32_t> aSender) {
        std::optional<std::string> reply;
        // The bytes are copied into a vector that stays alive until Invoke returns; because the
        // listener waits on Invoke, reply and datagram can be captured by reference.
        std::vector<std::uint8_t> datagram(aDatagram.begin(), aDatagram.end());
        FMainThread.Invoke([&] { reply = UDPServerUDPRead(datagram, aSender); });
        return reply;
      });
  StartVX8Threads();
}

void TVX8::ServiceStop() {
  FUDPServer.reset();  // no command can come in while the workers go
  StopVX8Threads();
}

void TVX8::StartVX8Threads() {
  // A failure to open the pairing list propagates and fails the whole start, whereas one bad
  // pairing below is only logged and skipped.
  const auto names = PairingNames();  // raises "Не удалось открыть системный реестр!"
  for (const auto& name : names) {
    try {
      const auto guid = TGUID::FromText(name);
      if (!guid) {
        throw std::runtime_error("'" + name + "' is not a valid GUID value");
      }
      CreateWorker(*guid, ReadPairing(name));
    } catch (const std::exception& error) {
      VX8ThreadLog(FormatMessage("Не удалось загрузить устройство: %s!", {error.what()}),
                   EventTypeError);
    }
  }
}

void TVX8::StopVX8Threads() {
  for (auto& worker : FVX8Threads) {
    // Every worker is told to stop first, so they all wind down at the same time instead of one
    // after another during destruction.
    worker.Thread->Terminate();
  }
  // One common wait for all of them, bounded; each destruction below still waits for its own.
  const auto deadline = std::chrono::steady_clock::now() + VX8StopWaitLimit;
  // Checks every 5 ms until all workers report Finished or VX8StopWaitLimit (60 s) passes; for
  // example, three workers that finish within 2 s end the wait after about 2 s.
  while (std::chrono::steady_clock::now() < deadline &&
         !std::all_of(FVX8Threads.begin(), FVX8Threads.end(),
                      [](const TWorker& aWorker) { return aWorker.Thread->Finished(); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (!FVX8Threads.empty()) {
    try {
      // An exception from one destruction is logged and the entry is still popped, so the loop
      // always ends with the list empty.
      FVX8Threads.back().Thread.reset();
    } catch (const std::exception& error) {
      VX8ThreadLog(FormatMessage("Не удалось выгрузить устройство: %s!", {error.what()}),
                   EventTypeError);
    }
    FVX8Threads.pop_back();
  }
  // The end notices the workers posted run now, and each finds no matching id.
  FMainThread.RunPending();  // end handlers of the workers just freed find nothing to do
}

void TVX8::VX8ThreadLog(const std::string& aMessage, std::uint32_t aType) {
  platform::ReportEvent(aMessage, aType);
}

void TVX8::VX8ThreadTerminate(std::uint64_t aId) {
  const auto it = std::find_if(FVX8Threads.begin(), FVX8Threads.end(),
                               [&](const TWorker& aWorker) { return aWorker.Id == aId; });
  // The lookup is by id, never by pointer, so a notice from a worker that was already freed
  // touches nothing.
  if (it == FVX8Threads.end() || !it->Thread->FatalException()) {
    return;  // freed meanwhile, or ended normally
  }
  // The status memory is cleared before the error is logged, so readers stop seeing the last live
  // state of a worker that died.
  it->Thread->ClearStatus();
  try {
    std::rethrow_exception(it->Thread->FatalException());
  } catch (const std::exception& error) {
    VX8ThreadLog(error.what(), EventTypeError);
  } catch (...) {
    VX8ThreadLog("Неизвестная ошибка", EventTypeError);
  }
}

TVX8Thread* TVX8::FindVX8ThreadByGUID(const TGUID& aGUID) {
  for (auto& worker : FVX8Threads) {
    if (worker.Thread->GUID() == aGUID) {
      return worker.Thread.get();
    }
  }
  return nullptr;
}

void TVX8::CreateWorker(const TGUID& aGUID, const TPairingValues& aValues) {
  const TPairingLink link = CheckedLink(aValues);
  // Ids only grow, so a late end notice cannot match a newer worker that has the same GUID.
  const std::uint64_t id = FNextWorkerId++;
  FVX8Threads.push_back({id, std::make_unique<TVX8Thread>(
                                 aGUID, aValues.VCP, link.VX8CommunicationType,
                                 aValues.VX8CommunicationAddress, link.VX8Interface,
                                 [this](const std::string& aMessage, std::uint32_t aType) {
                                   VX8ThreadLog(aMessage, aType);
                                 },
                                 [this, id](TVX8Thread&) {
                                   // The worker's thread only posts; VX8ThreadTerminate runs later
                                   // on the main thread, and the worker does not wait for it.
                                   FMainThread.Post([this, id] { VX8ThreadTerminate(id); });
                                 })});
}

bool TVX8::FreeWorker(const TGUID& aGUID) {
  const auto it = std::find_if(FVX8Threads.begin(), FVX8Threads.end(), [&](const TWorker& aWorker) {
    return aWorker.Thread->GUID() == aGUID;
  });
  if (it == FVX8Threads.end()) {
    // A GUID with no worker counts as success.
    return true;
  }
  // The pair index is read before the erase destroys the worker; a negative index means that no
  // pair was set up.
  const int index = it->Thread->CNCIndex();
  FVX8Threads.erase(it);  // its thread ends and its handles close
  if (FCOM0COMMode && index >= 0) {
    return COM0COMRemove(index);
  }
  return true;
}

std::optional<std::string> TVX8::UDPServerUDPRead(std::span<const std::uint8_t> aDatagram,
                                                  std::optional<std::uint32_t> aSender) {
  const auto request = ParseCommandDatagram(aDatagram);
  if (!request) {
    // A datagram that does not parse gets no reply at all.
    return std::nullopt;
  }
  try {
    // A sender with unknown credentials is refused the same way as one without rights.
    if (!aSender || !platform::MayChangePairings(*aSender)) {
      return SendErrorReply(
          "Недостаточно прав для изменения списка устройств: команды принимаются только от "
          "root и членов группы " +
          std::string(platform::PairingAdministratorsGroup));
    }
    const auto& command = (*request)["command"];
    // A command that is not a string is dumped as JSON text; for example, a command of 5 is
    // reported as unknown command 5.
    const std::string name = command.is_string() ? command.get<std::string>() : command.dump();
    if (name == "add") {
      return Add(*request);
    }
    if (name == "edit") {
      return Edit(*request);
    }
    if (name == "delete") {
      return Delete(*request);
    }
    return SendErrorReply(FormatMessage("Неизвестная команда: %s!", {name}));
  } catch (const std::exception& error) {
    // Any exception from a handler, such as a failed port-name check, becomes a logged error
    // reply.
    return SendErrorReply(error.what());
  }
}

std::string TVX8::Add(const nlohmann::json& aRequest) {
  const TGUID guid = TGUID::NewGUID();
  const auto values = CommandValues(aRequest);
  // The check runs before WritePairing, so a bad port name leaves the pairing list untouched.
  CheckedLink(values);  // nothing is written for a pairing that could not work
  WritePairing(guid, values);
  CreateWorker(guid, values);
  return SuccessReply(WithRebootNote({}));
}

std::string TVX8::Edit(const nlohmann::json& aRequest) {
  const TGUID guid = CommandGUID(aRequest);
  const auto values = CommandValues(aRequest);
  const TPairingLink link = CheckedLink(values);
  WritePairing(guid, values);
  std::string notes;
  // Only the pairing's own worker changes in place, and only while it bears that port name.
  if (auto* worker = FindVX8ThreadByGUID(guid); worker != nullptr && worker->VCP() == values.VCP) {
    // Same port name: only the link changes, and the port pair and its handles stay.
    worker->Edit(link.VX8CommunicationType, values.VX8CommunicationAddress, link.VX8Interface);
    return SuccessReply(notes);
  }
  // Otherwise the old worker and its pair are freed, and a new worker is created under the same
  // GUID.
  if (!FreeWorker(guid)) {
    AppendNote(notes, PairRemoveFailedNote);
  }
  CreateWorker(guid, values);
  return SuccessReply(WithRebootNote(notes));
}

std::string TVX8::Delete(const nlohmann::json& aRequest) {
  const TGUID guid = CommandGUID(aRequest);
  DeletePairing(guid);
  std::string notes;
  // This is taken before FreeWorker erases the worker.
  const bool existed = FindVX8ThreadByGUID(guid) != nullptr;
  if (!FreeWorker(guid)) {
    AppendNote(notes, PairRemoveFailedNote);
  }
  // Status memory is removed even when no worker existed.
  TVX8StatusWriter::RemoveSharedMemory(guid);
  if (existed) {
    notes = WithRebootNote(notes);
  }
  return SuccessReply(notes);
}

std::string TVX8::WithRebootNote(std::string aNotes) const {
  // The note is added only while COM0COMRebootRequired is set.
  if (COM0COMRebootRequired) {
    AppendNote(aNotes, RebootNote);
  }
  return aNotes;
}

std::string TVX8::SendErrorReply(const std::string& aText) {
  // Every error reply is also written to the event log.
  VX8ThreadLog(aText, EventTypeError);
  return ErrorReply(aText);
}

}  // namespace vx8
