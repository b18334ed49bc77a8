// The managers' command client and vx8ctl's pairing commands: against a small stand-in of the
// command server on the service's port, and end to end with VX8Service and vx8sim as
// processes in a private root.

#include <gtest/gtest.h>
#include <signal.h>

#include <asio.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "PairingListUnit.h"
#include "Paths.h"
#include "PrivateNetwork.h"
#include "ServiceProcess.h"
#include "TestSupport.h"
#include "VX8ItemUnit.h"
#include "VX8ServiceDaemonClientUnit.h"
#include "VX8ServiceUtilityUnit.h"
#include "platform/ServiceControl.h"

namespace vx8 {
namespace {

using namespace std::chrono_literals;
using TKind = TVX8ServiceDaemonError::TKind;

using test::Eventually;

// Stands in for the command server: takes one request on 127.0.0.1:27492 and answers it with
// the given datagrams (none: it stays silent).
class TResponder {
 public:
  // The socket is bound to the service's port on loopback as the object is built. Because each
  // test runs in its own network namespace, no other process holds that port.
  explicit TResponder(std::vector<std::string> aReplies)
      : FSocket(FContext, {asio::ip::address_v4::loopback(), VX8ServiceDaemonPort}) {
    // Only one receive is ever posted, so only the first request gets the replies and any later
    // request goes unanswered. aReplies is captured by value so the strings outlive the
    // constructor.
    FSocket.async_receive_from(asio::buffer(FBuffer), FSender,
                               [this, aReplies](const asio::error_code& aError, std::size_t aSize) {
                                 // A failed receive sends nothing and records nothing, so
                                 // Request() then waits out its limit and returns empty.
                                 if (aError) {
                                   return;
                                 }
                                 // Each reply goes out as its own datagram, in order, and before
                                 // the request is recorded. An empty string sends an empty
                                 // datagram, which one case puts ahead of the real answer.
                                 for (const auto& reply : aReplies) {
                                   FSocket.send_to(asio::buffer(reply), FSender);
                                 }
                                 // The mutex guards FRequest against Request() on the test thread,
                                 // and the notify wakes a caller already waiting there.
                                 const std::lock_guard lock(FMutex);
                                 FRequest = std::string(FBuffer.data(), aSize);
                                 FReceived.notify_all();
                               });
    // run_for bounds the serving thread to 60 s even if nothing stops it; the destructor's stop
    // ends it sooner.
    FThread = std::thread([this] { FContext.run_for(60s); });
  }
  ~TResponder() {
    // The context is stopped before the join, otherwise the join could wait out the whole 60 s.
    FContext.stop();
    FThread.join();
  }

  // The request, once it has come (empty when none came in time).
  std::string Request() {
    std::unique_lock lock(FMutex);
    // The predicate covers a request that came before the call and spurious wakeups. The wait
    // gives up after 20 s.
    FReceived.wait_for(lock, 20s, [this] { return FRequest.has_value(); });
    return FRequest.value_or("");
  }

 private:
  asio::io_context FContext;
  asio::ip::udp::socket FSocket;
  // The receive fills this with the client's address, and the replies are sent back to it.
  asio::ip::udp::endpoint FSender;
  std::array<char, 9000> FBuffer{};
  std::mutex FMutex;
  std::condition_variable FReceived;
  std::optional<std::string> FRequest;
  std::thread FThread;
};

// ordered_json keeps insertion order, so "command" precedes "guid" on the wire.
const nlohmann::ordered_json kDelete = {{"command", "delete"},
                                        {"guid", "{11111111-2222-3333-4444-555555555555}"}};

// No cancel callback, only a time limit, 20 s unless given.
TVX8ServiceDaemonWait Limited(std::chrono::milliseconds aLimit = 20s) {
  return {.Cancelled = {}, .TimeLimit = aLimit};
}

// Each case gets a fresh responder, because one answers only a single request; leaving the loop
// body destroys it and frees the port for the next case. A Notes of nullopt means the call must
// throw a Failed error whose text is Message. The cases show that "result" must be exactly
// "success", that "message" is optional, that an empty datagram is skipped, and that a non-object,
// or a missing or non-string field, gives BadAnswerMessage.
TEST(ServiceDaemonClient, AnswersBecomeNotesOrMessages) {
  VX8_REQUIRE_PRIVATE_NETWORK();
  const std::string failed = "В процессе выполнения запроса произошла ошибка: ";
  struct TCase {
    std::vector<std::string> Replies;
    std::optional<std::string> Notes;  // nothing: the request fails with Message
    std::string Message;
  };
  const TCase cases[] = {
      {{R"({"result":"success"})"}, "", ""},
      {{R"({"result":"success","message":""})"}, "", ""},
      {{R"({"result":"success","message":"\r\n\u041d\u0435"})"}, "\r\nНе", ""},
      {{"", R"({"result":"success","message":"after an empty datagram"})"},
       "after an empty datagram",
       ""},
      {{R"({"result":"error","message":"Value 'vcp' not found"})"},
       std::nullopt,
       failed + "Value 'vcp' not found"},
      {{R"({"result":"Success"})"}, std::nullopt, failed},
      {{"{\"result\":\"error\",\"message\":\"\xD0\x9E\"}"}, std::nullopt, failed + "??"},
      {{"no JSON"}, std::nullopt, BadAnswerMessage},
      {{"[1]"}, std::nullopt, BadAnswerMessage},
      {{R"({"message":"no result"})"}, std::nullopt, BadAnswerMessage},
      {{R"({"result":1})"}, std::nullopt, BadAnswerMessage},
      {{R"({"result":"success","message":5})"}, std::nullopt, BadAnswerMessage},
  };
  for (const auto& c : cases) {
    TResponder responder(c.Replies);
    // The last reply names the failing case in the output.
    SCOPED_TRACE(c.Replies.back());
    try {
      const auto notes = SendJSONToVX8ServiceDaemon(kDelete, Limited());
      // Wrapping the notes lets them compare directly with Notes.
      EXPECT_EQ(std::optional(notes), c.Notes);
    } catch (const TVX8ServiceDaemonError& error) {
      EXPECT_FALSE(c.Notes.has_value()) << error.what();
      EXPECT_EQ(error.Kind(), TKind::Failed);
      EXPECT_EQ(error.what(), c.Message);
    }
  }
}

TEST(ServiceDaemonClient, SendsPlainAsciiWithTheKeysInOrder) {
  VX8_REQUIRE_PRIVATE_NETWORK();
  TResponder responder({R"({"result":"success"})"});
  const nlohmann::ordered_json command = {{"command", "add"},
                                          {"vcp", "ПОРТ1"},
                                          {"vx8communicationtype", "USB"},
                                          {"vx8communicationaddress", "12345678"},
                                          {"vx8interface", "RS-485"}};
  EXPECT_EQ(SendJSONToVX8ServiceDaemon(command, Limited()), "");
  const std::string request = responder.Request();
  // rfind from position 0 only matches at the start, so this is a prefix check.
  EXPECT_EQ(request.rfind(R"({"command":"add","vcp":"\u041f)", 0), 0U) << request;
  for (const char c : request) {
    EXPECT_TRUE(c >= 32 && c < 127) << request;
  }
  EXPECT_EQ(nlohmann::ordered_json::parse(request), command);
}

TEST(ServiceDaemonClient, CancelAndTimeLimitEndTheWait) {
  VX8_REQUIRE_PRIVATE_NETWORK();
  {
    // Cancelled wins over an answer that came in the same step.
    TResponder responder({R"({"result":"success"})"});
    try {
      // This cancel callback answers true at its first check while a reply is already waiting. The
      // expected Cancelled kind shows that cancelling takes precedence over the answer.
      SendJSONToVX8ServiceDaemon(kDelete, {.Cancelled = [] { return true; }, .TimeLimit = {}});
      ADD_FAILURE() << "not cancelled";
    } catch (const TVX8ServiceDaemonError& error) {
      EXPECT_EQ(error.Kind(), TKind::Cancelled);
      EXPECT_STREQ(error.what(), "Запрос был прерван пользователем!");
    }
  }
  {
    // Without an answer and without a limit, the wait ends when it is cancelled.
    TResponder silent({});
    int asked = 0;
    try {
      SendJSONToVX8ServiceDaemon(kDelete,
                                 {.Cancelled = [&asked] { return ++asked == 3; }, .TimeLimit = {}});
      ADD_FAILURE() << "an answer out of nowhere";
    } catch (const TVX8ServiceDaemonError& error) {
      EXPECT_EQ(error.Kind(), TKind::Cancelled);
    }
    EXPECT_EQ(asked, 3);
    // The request was still sent even though the wait was cancelled.
    EXPECT_FALSE(silent.Request().empty());
  }
  // With a silent listener, and with nobody bound to the port, a 300 ms limit must end in NoAnswer
  // alike. The optional lets the responder exist only in the first round.
  for (const bool listening : {true, false}) {
    // Silence, and nobody on the port at all, end the same way.
    std::optional<TResponder> silent;
    if (listening) {
      silent.emplace(std::vector<std::string>{});
    }
    try {
      SendJSONToVX8ServiceDaemon(kDelete, Limited(300ms));
      ADD_FAILURE() << "an answer out of nowhere";
    } catch (const TVX8ServiceDaemonError& error) {
      EXPECT_EQ(error.Kind(), TKind::NoAnswer) << listening;
      EXPECT_STREQ(error.what(), NoAnswerMessage);
    }
  }
}

// Runs vx8ctl with stdout and stderr captured separately, so a test can check which stream each
// message went to.
test::TSplitRunResult Vx8ctl(const std::vector<std::string>& aArgs) {
  return test::RunSplit(test::BinDir() / "vx8ctl", aArgs);
}

// The exit codes checked here are 0 for success with the notes on stdout and 1 for an error answer
// on stderr. No answer and an interrupt give 3, and misuse gives 2.
TEST(VX8CtlCommands, AnswersGoToTheirStreamsWithTheirExitCodes) {
  VX8_REQUIRE_PRIVATE_NETWORK();
  test::TScratchRoot root;
  const std::string guid = "{11111111-2222-3333-4444-555555555555}";
  {
    TResponder responder({R"({"result":"success","message":"\r\nnote 1\r\nnote 2"})"});
    const auto result = Vx8ctl({"delete", guid});
    EXPECT_EQ(result.ExitCode, 0);
    // The note "\r\nnote 1\r\nnote 2" prints as "note 1\nnote 2\n": the leading line break is
    // dropped and CRLF becomes LF.
    EXPECT_EQ(result.Output, "note 1\nnote 2\n");
    EXPECT_EQ(result.ErrorOutput, "");
    EXPECT_EQ(nlohmann::json::parse(responder.Request()),
              nlohmann::json({{"command", "delete"}, {"guid", guid}}));
  }
  {
    TResponder responder({R"({"result":"error","message":"Value 'guid' not found"})"});
    const auto result = Vx8ctl({"delete", guid});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.ErrorOutput,
              "В процессе выполнения запроса произошла ошибка: Value 'guid' not found\n");
  }
  {
    TResponder silent({});
    // The timeout is in seconds, so 0.3 makes the silent case end quickly with code 3.
    const auto result = Vx8ctl({"delete", guid, "--timeout", "0.3"});
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_EQ(result.ErrorOutput, std::string(NoAnswerMessage) + "\n");
  }
  {
    // Ctrl-C while the request waits: the catcher is in place once the request has gone out.
    TResponder silent({});
    // The third argument keeps stderr separate. The 600 s timeout leaves the signal as the only
    // thing that can end the wait.
    test::TChildProcess child(test::BinDir() / "vx8ctl", {"delete", guid, "--timeout", "600"},
                              true);
    // Waiting until the request arrives means the SIGINT reaches vx8ctl while it waits.
    ASSERT_FALSE(silent.Request().empty());
    child.Kill(SIGINT);
    // An interrupt caught by vx8ctl exits with 3 and the cancel message, not with the 130 that
    // Wait reports for death by SIGINT.
    EXPECT_EQ(child.Wait(), 3);
    EXPECT_EQ(child.ErrorOutput(), "Запрос был прерван пользователем!\n");
  }
  // Each of these must be refused as misuse: lowercase "usb", a missing interface, a space in the
  // port name, a seven-digit address, an empty Ethernet address, a malformed GUID, and a zero
  // timeout. No responder is running, so a request that did get sent would end with 3 instead of
  // 2.
  for (const std::vector<std::string>& misuse :
       {std::vector<std::string>{"add", "COM5", "usb", "12345678", "RS-485"},
        {"add", "COM5", "USB", "12345678"},
        {"add", "COM 5", "USB", "12345678", "RS-485"},
        {"add", "COM5", "USB", "1234567", "RS-485"},
        {"add", "COM5", "Ethernet", "", "RS-485"},
        {"edit", "{1111}", "COM5", "USB", "12345678", "RS-485"},
        {"delete", guid, "--timeout", "0"}}) {
    EXPECT_EQ(Vx8ctl(misuse).ExitCode, 2) << misuse[1] << " " << misuse[2];
  }
}

// FRoot is declared first, so it sets VX8_ROOT before SetUp starts the children. Members are
// destroyed in reverse order, so the root is removed only after both child processes are gone.
class VX8CtlWithService : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping inside SetUp also skips the test body.
    VX8_REQUIRE_PRIVATE_NETWORK();
    FSimulator = std::make_unique<test::TChildProcess>(
        test::BinDir() / "vx8sim", std::vector<std::string>{"--eth", "127.0.0.2=87654321"});
    ASSERT_TRUE(FSimulator->WaitForOutput("ready")) << FSimulator->Output();
    FService = std::make_unique<test::TChildProcess>(test::BinDir() / "VX8Service",
                                                     std::vector<std::string>{});
    // Ready once it answers: a delete of a pairing nobody has is a harmless success.
    ASSERT_TRUE(Eventually([] {
      return Vx8ctl({"delete", "{00000000-0000-0000-0000-000000000000}", "--timeout", "0.2"})
                 .ExitCode == 0;
    })) << FService->Output();
  }
  // SIGTERM lets the service shut down on its own terms. The simulator is left to its
  // TChildProcess destructor, which kills it.
  void TearDown() override {
    if (FService) {
      FService->Kill(SIGTERM);
      FService->Wait();
    }
  }

  test::TScratchRoot FRoot;
  std::unique_ptr<test::TChildProcess> FSimulator;
  std::unique_ptr<test::TChildProcess> FService;
};

TEST_F(VX8CtlWithService, AddListEditDelete) {
  // A successful add prints the new pairing's GUID, and that GUID is also the name of the single
  // stored pairing.
  auto result = Vx8ctl({"add", "COM5", "Ethernet", "127.0.0.2", "RS-485"});
  ASSERT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_EQ(result.ErrorOutput, "");
  const auto names = PairingNames();
  ASSERT_EQ(names.size(), 1U);
  const std::string guid = names[0];
  EXPECT_EQ(result.Output, guid + "\n");  // the new pairing's GUID
  // The port device appears only once the service acts on the new pairing, so its existence is
  // polled.
  ASSERT_TRUE(Eventually([] { return std::filesystem::exists(paths::PortDir() / "COM5"); }));

  // What the manager's dialog refuses is never sent.
  result = Vx8ctl({"add", "COM6", "Ethernet", "127.0.0.2", "RS-485"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.ErrorOutput,
            "ВХ-8 с такими параметрами связи и используемым интерфейсом уже существует!\n");
  result = Vx8ctl({"add", "COM5", "Ethernet", "127.0.0.2", "RS-232"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.ErrorOutput, "Локальное устройство COM5 уже занято; свободное имя: COM1\n");
  EXPECT_EQ(PairingNames().size(), 1U);

  // The list shows what the worker publishes.
  TVX8Item item(*TGUID::FromText(guid), "COM5", TVX8Communication::Ethernet, "127.0.0.2",
                TVX8Interface::RS485);
  // This polls until the worker reports an info connection to the simulator, so the decoded
  // configuration compared below is filled in.
  ASSERT_TRUE(Eventually([&item] {
    item.UpdateVX8Status();
    return item.PVX8Status().InfoConnected != 0;
  }));
  result = Vx8ctl({"list", "--json"});
  ASSERT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  item.UpdateVX8Status();
  const TVX8Status& status = item.PVX8Status();
  const auto list = nlohmann::json::parse(result.Output);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0]["guid"], guid);
  EXPECT_EQ(list[0]["vcp"], "COM5");
  EXPECT_EQ(list[0]["vx8communicationtype"], "Ethernet");
  EXPECT_EQ(list[0]["vx8communicationaddress"], "127.0.0.2");
  EXPECT_EQ(list[0]["vx8interface"], "RS-485");
  const auto& published = list[0]["status"];
  // The published status holds 38 fields; only some are checked against the status read directly.
  EXPECT_EQ(published.size(), 38U);
  EXPECT_EQ(published["FSerialNumber"], "87654321");
  EXPECT_EQ(published["IP"], status.VX8Config.IP);
  EXPECT_EQ(published["RS485Speed"], status.VX8Config.RS485Speed);
  EXPECT_EQ(published["RS485Parity"], status.VX8Config.RS485Parity);
  EXPECT_EQ(published["RS485Count"], status.VX8Config.RS485Count);
  EXPECT_EQ(published["RS232Speed"], status.VX8Config.RS232Speed);
  EXPECT_EQ(published["CNCHandle"], status.CNCHandle);
  EXPECT_EQ(published["VCPHandle"], status.VCPHandle);
  EXPECT_EQ(published["InfoConnected"], status.InfoConnected != 0);
  EXPECT_EQ(published["DataConnected"], status.DataConnected != 0);
  EXPECT_EQ(published["VCPEditAllowed"], status.VCPEditAllowed != 0);
  EXPECT_EQ(published["VX8ConfigAllowed"], status.VX8ConfigAllowed != 0);
  EXPECT_EQ(published["VCPOpenedByUser"], status.VCPOpenedByUser != 0);

  result = Vx8ctl({"list"});
  ASSERT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  // The plain list shows the RS-485 line description built from the decoded configuration.
  const std::string description = status.VX8Config.RS485Description();
  for (const std::string& text :
       std::vector<std::string>{"Локальное устройство", "есть", "свободен", "COM5", "87654321",
                                "[Ethernet] 127.0.0.2", "RS-485 (" + description + ")", guid}) {
    EXPECT_NE(result.Output.find(text), std::string::npos) << text << "\n" << result.Output;
  }

  // Edit to a new port name; then delete by that name.
  result = Vx8ctl({"edit", guid, "COM7", "Ethernet", "127.0.0.2", "RS-232"});
  ASSERT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  const auto values = ReadPairing(guid);
  EXPECT_EQ(values.VCP, "COM7");
  EXPECT_EQ(values.VX8Interface, "RS-232");
  EXPECT_TRUE(Eventually([] {
    return std::filesystem::exists(paths::PortDir() / "COM7") &&
           !std::filesystem::exists(paths::PortDir() / "COM5");
  }));
  // After the rename the old name no longer matches any pairing, so delete by name fails with 1.
  result = Vx8ctl({"delete", "COM5"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.ErrorOutput, "Устройство COM5 не найдено!\n");
  result = Vx8ctl({"delete", "COM7"});
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_TRUE(PairingNames().empty());
  EXPECT_TRUE(Eventually([] { return !std::filesystem::exists(paths::PortDir() / "COM7"); }));
  // With no pairings left, the plain list prints only the empty-list line.
  EXPECT_EQ(Vx8ctl({"list"}).Output, "Список устройств пуст\n");
}

// The service actions on the pidfile supervisor (a private root: systemd is not asked).
class VX8CtlService : public testing::Test {
 protected:
  // A service still running after a failed step is killed, so it cannot outlive the test.
  void TearDown() override {
    if (const auto pid = platform::ServiceProcessId(VX8ServiceName)) {
      ::kill(*pid, SIGKILL);
    }
  }
  test::TScratchRoot FRoot;
};

// The status line is expected to move through not installed, stopped, running, stopped, running
// and not installed.
TEST_F(VX8CtlService, InstallStartStopUninstall) {
  VX8_REQUIRE_PRIVATE_NETWORK();
  const auto status = [] { return Vx8ctl({"service", "status"}).Output; };
  EXPECT_EQ(status(), "Служба ВХ-8 не установлена!\n");
  for (const auto& [action, state] :
       std::vector<std::pair<std::string, std::string>>{{"install", "остановлена!"},
                                                        {"start", "работает"},
                                                        {"stop", "остановлена!"},
                                                        {"start", "работает"},
                                                        {"uninstall", "не установлена!"}}) {
    const auto result = Vx8ctl({"service", action});
    EXPECT_EQ(result.ExitCode, 0) << action << ": " << result.ErrorOutput;
    EXPECT_EQ(status(), "Служба ВХ-8 " + state + "\n") << action;
    // The add runs only at the first start, because afterwards a pairing exists. It uses USB, so
    // no simulator is needed.
    if (action == "start" && state == "работает" && PairingNames().empty()) {
      // The started service takes commands.
      const auto add = Vx8ctl({"add", "COM5", "USB", "12345678", "RS-232"});
      EXPECT_EQ(add.ExitCode, 0) << add.ErrorOutput;
      EXPECT_EQ(PairingNames().size(), 1U);
    }
  }
  // After uninstall no process is registered under the service's name.
  EXPECT_FALSE(platform::ServiceProcessId(VX8ServiceName).has_value());  // uninstall stopped it
}

}  // namespace
}  // namespace vx8
