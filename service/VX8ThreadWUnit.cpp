#include "VX8ThreadWUnit.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>

#include "COM0COMUnit.h"
#include "ExchangeUDPUnit.h"
#include "ExchangeUSBWindowsUnit.h"
#include "MessageFormatUnit.h"
#include "PortName.h"

namespace vx8 {
namespace {

// Pacing of attempts that failed at once (a refused connect, a name in use, a converter that
// refuses at once), so a worker never spins on them.
constexpr std::chrono::milliseconds kEndpointRetry{100};
constexpr std::chrono::milliseconds kConnectRetry{250};
constexpr std::chrono::milliseconds kUSBMaxBackoff{4};
constexpr int kPortChunksPerCycle = 32;

constexpr std::uint8_t kUSBOpenChannel = 0x7A;
constexpr std::uint8_t kUSBOpen = 1;
constexpr std::uint8_t kUSBClose = 2;

std::chrono::milliseconds Until(std::chrono::steady_clock::time_point aDue) {
  const auto left = aDue - std::chrono::steady_clock::now();
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

std::uint8_t USBSendCommand(TVX8Interface aInterface) {
  return aInterface == TVX8Interface::RS232 ? 0x03 : 0x04;
}

std::uint8_t USBFetchCommand(TVX8Interface aInterface) {
  return aInterface == TVX8Interface::RS232 ? 0x83 : 0x84;
}

std::vector<std::uint8_t> ChannelSwitch(TVX8Interface aInterface, std::uint8_t aAction) {
  return {aInterface == TVX8Interface::RS232 ? aAction : std::uint8_t{0},
          aInterface == TVX8Interface::RS485 ? aAction : std::uint8_t{0}};
}

}  // namespace

TVX8Thread::TVX8Thread(const TGUID& aGUID, std::string aVCP,
                       TVX8Communication aVX8CommunicationType,
                       std::string aVX8CommunicationAddress, TVX8Interface aVX8Interface,
                       TLogProcedure aLogProcedure, TOnTerminate aOnTerminate)
    : FGUID(aGUID),
      FVCP(std::move(aVCP)),
      FLogProcedure(std::move(aLogProcedure)),
      FOnTerminate(std::move(aOnTerminate)),
      FVX8CommunicationType(aVX8CommunicationType),
      FVX8CommunicationAddress(std::move(aVX8CommunicationAddress)),
      FVX8Interface(aVX8Interface),
      FStatusWriter(aGUID, FVCP, FLogProcedure) {
  FThread = std::thread([this] { Execute(); });
}

TVX8Thread::~TVX8Thread() {
  Terminate();
  if (FThread.joinable()) {
    FThread.join();
  }
  CloseCOMPort(FCNCHandle);
  CloseCOMPort(FVCPHandle);
}

std::pair<TVX8Communication, std::string> TVX8Thread::VX8CommunicationPair() const {
  std::lock_guard lock(FSettings);
  return {FVX8CommunicationType, FVX8CommunicationAddress};
}

TVX8Interface TVX8Thread::VX8Interface() const {
  std::lock_guard lock(FSettings);
  return FVX8Interface;
}

void TVX8Thread::Edit(TVX8Communication aVX8CommunicationType,
                      const std::string& aVX8CommunicationAddress, TVX8Interface aVX8Interface) {
  {
    std::lock_guard lock(FSettings);
    CloseDataChannel();  // with the old link
    FVX8CommunicationType = aVX8CommunicationType;
    FVX8CommunicationAddress = aVX8CommunicationAddress;
    FVX8Interface = aVX8Interface;
    FNextKeepAlive = {};
    FNextInfoRead = {};
    FNextConnectTry = {};
  }
  FWakeupEvent.Set();
}

void TVX8Thread::Terminate() {
  FTerminated = true;
  FWakeupEvent.Set();
}

void TVX8Thread::ClearStatus() {
  FStatusWriter.ClearStatus();
}

void TVX8Thread::Execute() {
  try {
    FCOM0COMMode = std::filesystem::is_regular_file(SetupcPath());
    if (FCOM0COMMode) {
      SetUpPair();
    }
    FInfoConnected = true;
    while (!FTerminated) {
      FVCPOpenedByUser = VCPOpenedByUser(FCOM0COMMode, FCNCHandle, FVCPHandle);
      if (FVCPOpenedByUser) {
        RelayCycle();
      } else {
        IdleCycle();
      }
    }
    // A converter must not keep a data channel open for a pairing that is gone.
    std::lock_guard lock(FSettings);
    if (FDataConnected) {
      CloseDataChannel();
    }
  } catch (...) {
    FFatalException = std::current_exception();
  }
  FFinished = true;
  if (FOnTerminate) {
    FOnTerminate(*this);
  }
}

void TVX8Thread::SetUpPair() {
  // One set-up at a time in the service: each runs the port tool, and hundreds of tool runs at
  // once (all workers start together) would only queue on the tool's table lock.
  static std::mutex setUpMutex;
  std::lock_guard setUp(setUpMutex);
  // One listing serves both the search and the name check of a pair that exists already.
  std::string listing;
  int index = IsValidPortName(FVCP) && ExecuteSetupc("list", listing)
                  ? COM0COMListedIndex(listing, FVCP)
                  : -1;
  if (index == -1) {
    index = COM0COMInstall(FVCP);
    if (index == -1) {
      throw std::runtime_error(
          FormatMessage("Не удалось создать виртуальный com-порт %s!", {FVCP}));
    }
    FCNCIndex = index;
    if (!COM0COMConfigure(index)) {
      throw std::runtime_error(
          FormatMessage("Не удалось изменить конфигурацию виртуального com-порта %s!", {FVCP}));
    }
    if (!ExecuteSetupc("list", listing)) {
      listing.clear();
    }
  }
  FCNCIndex = index;
  if (COM0COMListedPortName(listing, index) != FVCP) {
    throw std::runtime_error(
        FormatMessage("Не удалось присвоить виртуальному com-порту имя %s!", {FVCP}));
  }
  if (!OpenCOMPort("CNCB" + std::to_string(index), FCNCHandle)) {
    throw std::runtime_error(
        FormatMessage("Не удалось открыть служебный com-порт публичного com-порта %s!", {FVCP}));
  }
}

void TVX8Thread::IdleCycle() {
  {
    std::lock_guard lock(FSettings);
    if (FDataConnected) {
      CloseDataChannel();
    }
    if (TClock::now() > FNextInfoRead) {
      FInfoConnected = ReadInfo();
    }
  }
  FToPort.Clear();       // nobody is there to take them
  FToConverter.Clear();  // nor to wait for them
  const int useCount = InterfaceUseCount();
  KeepEndpointInStep(useCount);
  FVCPEditAllowed = true;
  FVX8ConfigAllowed = FInfoConnected && useCount == 0;
  UpdateStatus();
  WaitIdle();
}

void TVX8Thread::RelayCycle() {
  {
    std::lock_guard lock(FSettings);
    if (!FDataConnected && TClock::now() >= FNextConnectTry) {
      FDataConnected = OpenDataChannel();
      if (!FDataConnected) {
        FNextConnectTry = TClock::now() + kConnectRetry;
      }
    }
    if (FDataConnected) {
      if (FVX8CommunicationType == TVX8Communication::Ethernet) {
        FDataConnected = SendKeepAlive() && RelayEthernet();
      } else {
        FDataConnected = RelayUSB();
      }
    }
  }
  FVCPEditAllowed = false;
  FVX8ConfigAllowed = FDataConnected;
  UpdateStatus();
  WaitRelaying();
}

void TVX8Thread::KeepEndpointInStep(int aUseCount) {
  const bool busy = aUseCount != 0;
  const bool mayTry = TClock::now() >= FNextEndpointTry;
  if (FCOM0COMMode) {
    if (!busy) {
      CloseCOMPort(FVCPHandle);
    } else if (FVCPHandle == InvalidHandle && mayTry && !OpenCOMPort(FVCP, FVCPHandle)) {
      FNextEndpointTry = TClock::now() + kEndpointRetry;
    }
    return;
  }
  if (busy) {
    CloseCOMPort(FCNCHandle);  // the name goes away: nobody can connect
    return;
  }
  if (FCNCHandle != InvalidHandle && PeekVCPPipe(FCNCHandle) == TPipePeek::Broken) {
    CloseCOMPort(FCNCHandle);  // the client has left: a fresh pipe for the next one
  }
  if (FCNCHandle == InvalidHandle && mayTry && !CreateVCPPipe(FVCP, FCNCHandle)) {
    FNextEndpointTry = TClock::now() + kEndpointRetry;
  }
}

void TVX8Thread::UpdateStatus() {
  TVX8Status status = ClearedVX8Status();
  status.VX8Config = FVX8Config;
  status.CNCHandle = FCNCHandle;
  status.VCPHandle = FVCPHandle;
  status.InfoConnected = FInfoConnected;
  status.DataConnected = FDataConnected;
  status.VCPEditAllowed = FVCPEditAllowed;
  status.VX8ConfigAllowed = FVX8ConfigAllowed;
  status.VCPOpenedByUser = FVCPOpenedByUser;
  FStatusWriter.UpdateStatus(status);
}

void TVX8Thread::WaitIdle() {
  if (FCOM0COMMode && FVCPHandle != InvalidHandle) {
    // While the service holds the public side, nobody asks for the ring indicator, which is
    // what takes in the notices of opens and closes (the hold's own open among them); taken
    // in here, they no longer wake the wait below at once, cycle after cycle.
    COMPortRingIndicator(FCNCHandle);
  }
  std::vector<platform::TPollItem> items{
      {.Descriptor = FWakeupEvent.Descriptor(), .WantRead = true}};
  for (int descriptor : PortWaitDescriptors(FCNCHandle)) {
    items.push_back({.Descriptor = descriptor, .WantRead = true});
  }
  std::chrono::milliseconds timeout;
  {
    std::lock_guard lock(FSettings);
    timeout = Until(FNextInfoRead);
  }
  const bool retryPending =
      (FCOM0COMMode ? FVCPHandle : FCNCHandle) == InvalidHandle && FNextEndpointTry > TClock::now();
  if (retryPending) {
    timeout = std::min(timeout, Until(FNextEndpointTry));
  }
  // A read that is due "now" is due once the period has run out (the count must be greater).
  platform::Poll(items, std::max(timeout, std::chrono::milliseconds(1)));
  if (items[0].Readable) {
    FWakeupEvent.Clear();
  }
}

void TVX8Thread::WaitRelaying() {
  std::chrono::milliseconds timeout{-1};
  bool ethernet = false;
  bool connected = false;
  std::size_t toConverter = 0;
  int channel = -1;
  {
    std::lock_guard lock(FSettings);
    ethernet = FVX8CommunicationType == TVX8Communication::Ethernet;
    connected = FDataConnected;
    if (!connected) {
      timeout = Until(FNextConnectTry);
    } else if (ethernet) {
      timeout = Until(FNextKeepAlive);
      toConverter = FTCPClient.PendingOutput();
      channel = FTCPClient.Descriptor();
    } else {
      timeout = FUSBFlowing ? std::chrono::milliseconds(0) : FUSBBackoff;
      toConverter = FToConverter.Size();
    }
  }
  if (timeout.count() == 0) {
    return;  // the next cycle follows at once
  }
  const std::size_t toPort = FToPort.Size();
  const int data = PortDataDescriptor(FCNCHandle);
  std::vector<platform::TPollItem> items{
      {.Descriptor = FWakeupEvent.Descriptor(), .WantRead = true}};
  for (int descriptor : PortWaitDescriptors(FCNCHandle)) {
    // Bytes from the user are taken only while the converter is connected and keeps up: while
    // it is away they wait in the port, and waiting for them would not wait at all.
    const bool mayTake = descriptor != data || (connected && toConverter < RelayBacklogLimit);
    items.push_back({.Descriptor = descriptor, .WantRead = mayTake});
  }
  if (toPort > 0) {
    items.push_back({.Descriptor = data, .WantWrite = true});
  }
  if (connected && ethernet) {
    items.push_back(
        {.Descriptor = channel, .WantRead = toPort<RelayBacklogLimit, .WantWrite = toConverter> 0});
  }
  platform::Poll(items, timeout);
  if (items[0].Readable) {
    FWakeupEvent.Clear();
  }
}

bool TVX8Thread::ReadInfo() {
  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  const auto started = TClock::now();
  const bool done =
      FVX8CommunicationType == TVX8Communication::Ethernet
          ? UDPReadData(FVX8CommunicationAddress, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize)
          : USBReadData(FVX8CommunicationAddress, 'I', 0, block, VX8InfoBlockSize);
  if (done) {
    FVX8Config.Parse(block);
    FNextInfoRead = TClock::now() + InfoReadPeriod;
  } else {
    // Tried again in the next cycle, but not more than once a period when the converter
    // fails at once (a refusal, an unknown host).
    FNextInfoRead = started + InfoReadPeriod;
  }
  return done;
}

int TVX8Thread::InterfaceUseCount() const {
  if (!FInfoConnected) {
    return -1;
  }
  const std::uint32_t count =
      VX8Interface() == TVX8Interface::RS232 ? FVX8Config.RS232Count : FVX8Config.RS485Count;
  return static_cast<int>(std::min<std::uint32_t>(count, 0x7FFFFFFF));
}

bool TVX8Thread::OpenDataChannel() {
  if (FVX8CommunicationType == TVX8Communication::Ethernet) {
    if (FTCPClient.Connected()) {
      return true;
    }
    const std::uint16_t port =
        FVX8Interface == TVX8Interface::RS232 ? RS232DataPort : RS485DataPort;
    return FTCPClient.Connect(FVX8CommunicationAddress, port, TCPConnectTimeout);
  }
  auto command = ChannelSwitch(FVX8Interface, kUSBOpen);
  if (!USBCommand(FVX8CommunicationAddress, kUSBOpenChannel, command)) {
    return false;
  }
  // A converter whose reports are short takes smaller pieces than 128 bytes.
  const std::size_t capacity = USBCommandCapacity(FVX8CommunicationAddress);
  FUSBPiece = capacity > 0 ? std::min(USBDataPiece, capacity) : USBDataPiece;
  FUSBFlowing = true;
  FUSBBackoff = std::chrono::milliseconds(0);
  return true;
}

void TVX8Thread::CloseDataChannel() {
  if (FVX8CommunicationType == TVX8Communication::Ethernet) {
    FTCPClient.Disconnect();
  } else {
    auto command = ChannelSwitch(FVX8Interface, kUSBClose);
    USBCommand(FVX8CommunicationAddress, kUSBOpenChannel, command);
  }
  FDataConnected = false;
}

bool TVX8Thread::SendKeepAlive() {
  if (TClock::now() <= FNextKeepAlive) {
    return true;
  }
  FTCPClient.QueueFrame({});
  FNextKeepAlive = TClock::now() + KeepAlivePeriod;
  return FTCPClient.Flush();
}

bool TVX8Thread::TakeFromPort(const std::function<void(std::span<const std::uint8_t>)>& aSink) {
  std::array<std::uint8_t, PortReadChunk> buffer{};
  bool took = false;
  for (int chunk = 0; chunk < kPortChunksPerCycle; ++chunk) {
    const auto count = ReadCOMPort(FCNCHandle, buffer);
    if (!count || *count == 0) {
      break;
    }
    aSink(std::span(buffer.data(), *count));
    took = true;
    if (*count < buffer.size()) {
      break;
    }
  }
  return took;
}

void TVX8Thread::FlushToPort() {
  if (!FToPort.Empty()) {
    FToPort.Consume(WriteCOMPortNow(FCNCHandle, FToPort.Waiting()));
  }
}

bool TVX8Thread::RelayEthernet() {
  if (!FTCPClient.Connected()) {
    return false;
  }
  // What the converter sent is taken in first: a connection it has closed is then seen before
  // more of the user's bytes go into it, to be lost with it; they wait in the port instead.
  bool connected = true;
  const std::size_t waiting = FToPort.Size();
  if (waiting < RelayBacklogLimit) {
    connected = FTCPClient.Receive(
        [this](std::span<const std::uint8_t> aPayload) { FToPort.Append(aPayload); },
        RelayBacklogLimit - waiting);
  }
  if (connected) {
    if (FTCPClient.PendingOutput() < RelayBacklogLimit) {
      TakeFromPort([this](std::span<const std::uint8_t> aBytes) { FTCPClient.QueueFrame(aBytes); });
    }
    connected = FTCPClient.Flush();
  }
  FlushToPort();
  return connected;
}

bool TVX8Thread::RelayUSB() {
  const std::string& tech = FVX8CommunicationAddress;
  if (FToConverter.Size() < RelayBacklogLimit) {
    TakeFromPort([this](std::span<const std::uint8_t> aBytes) { FToConverter.Append(aBytes); });
  }
  bool sent = false;
  while (!FToConverter.Empty()) {
    const auto waiting = FToConverter.Waiting();
    const std::size_t size = std::min(waiting.size(), FUSBPiece);
    std::vector<std::uint8_t> piece(waiting.begin(),
                                    waiting.begin() + static_cast<std::ptrdiff_t>(size));
    bool sentOut = false;
    const bool taken = USBCommand(tech, USBSendCommand(FVX8Interface), piece, sentOut);
    // A piece that went out but whose answer did not come may have arrived all the same:
    // sent again it could arrive twice, so it goes. One that never went out waits, with
    // those after it, for the converter's return.
    if (taken || sentOut) {
      FToConverter.Consume(size);
    }
    if (!taken) {
      return false;
    }
    sent = true;
  }
  FlushToPort();
  bool received = false;
  if (FToPort.Size() < RelayBacklogLimit) {
    std::vector<std::uint8_t> answer;
    if (!USBCommand(tech, USBFetchCommand(FVX8Interface), answer)) {
      return false;
    }
    received = !answer.empty();
    FToPort.Append(answer);
    FlushToPort();
  }
  FUSBFlowing = sent || received;
  FUSBBackoff = FUSBFlowing ? std::chrono::milliseconds(0)
                            : std::min(kUSBMaxBackoff,
                                       std::max(std::chrono::milliseconds(1), FUSBBackoff * 2));
  return true;
}

}  // namespace vx8
