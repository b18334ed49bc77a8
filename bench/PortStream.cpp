/*
 * Drives the user side of local ports. RoundTrip times one echo; TCheckedStream sends a seeded
 * pseudo-random byte stream, optionally paced in blocks, and checks each returned byte against a
 * second generator with the same seed. RunStreams polls all streams together: it asks each for its
 * poll events and next due write, and calls Pump with what poll reports. It stops writing after
 * aWriteFor and returns once every stream has had all written bytes back. FWritten and FChecked
 * drive pacing, completion and stall detection.
 */
#include "PortStream.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vx8::bench {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 65536;

[[noreturn]] void Fail(const std::string& aWhat) {
  throw std::runtime_error(aWhat + ": " + std::strerror(errno));
}

int Wait(int aDescriptor, short aEvents, TClock::time_point aDeadline) {
  for (;;) {
    // The remaining time is rounded up so poll never wakes before the deadline, and clamped at 0
    // so a passed deadline polls without blocking; a timeout or error returns 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - TClock::now());
    pollfd wait{aDescriptor, aEvents, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return 0;
    }
    return wait.revents;
  }
}

}  // namespace

TUserPort::TUserPort(const std::filesystem::path& aPath)
    : FDescriptor(::open(aPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  if (FDescriptor < 0) {
    Fail("open(" + aPath.string() + ")");
  }
  termios settings{};
  // Raw mode is set only when tcgetattr succeeds; other files are used unchanged.
  if (::tcgetattr(FDescriptor, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(FDescriptor, TCSANOW, &settings);
  }
}

TUserPort::~TUserPort() {
  ::close(FDescriptor);
}

std::chrono::nanoseconds TUserPort::RoundTrip(std::span<const std::uint8_t> aData,
                                              std::chrono::milliseconds aLimit) {
  std::array<std::uint8_t, 4096> back{};
  if (aData.size() > back.size()) {
    throw std::runtime_error("a round trip takes at most 4096 bytes");
  }
  const auto started = TClock::now();
  const auto deadline = started + aLimit;
  std::size_t written = 0;
  std::size_t got = 0;
  // Writes and reads alternate in one loop, so a port whose buffer fills before the echo begins
  // does not deadlock; a read that gives bytes loops again at once without waiting.
  while (got < aData.size()) {
    if (written < aData.size()) {
      const ssize_t n = ::write(FDescriptor, aData.data() + written, aData.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        Fail("write");
      }
    }
    const ssize_t n = ::read(FDescriptor, back.data() + got, back.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      Fail("read");
    }
    // POLLOUT is asked for only while bytes remain unwritten; the deadline runs from the start,
    // not from each wait.
    const short events = static_cast<short>(POLLIN | (written < aData.size() ? POLLOUT : 0));
    if (Wait(FDescriptor, events, deadline) == 0) {
      throw std::runtime_error("no echo within " + std::to_string(aLimit.count()) + " ms (" +
                               std::to_string(got) + " of " + std::to_string(aData.size()) +
                               " bytes back)");
    }
  }
  const auto took = TClock::now() - started;
  if (got != aData.size() || !std::equal(aData.begin(), aData.end(), back.begin())) {
    throw std::runtime_error("the echo differs from what was sent");
  }
  return took;
}

void TByteSequence::Fill(std::span<std::uint8_t> aBytes) {
  for (auto& byte : aBytes) {
    if (FLeft == 0) {
      // xorshift64*
      FState ^= FState >> 12U;
      FState ^= FState << 25U;
      FState ^= FState >> 27U;
      FWord = FState * 0x2545F4914F6CDD1DULL;
      FLeft = 8;
    }
    byte = static_cast<std::uint8_t>(FWord);
    FWord >>= 8U;
    --FLeft;
  }
}

// FBlock is at least 1 because Allowed divides by it; writer and checker start from the same seed,
// so their sequences match byte for byte.
TCheckedStream::TCheckedStream(TUserPort& aPort, std::uint64_t aSeed, double aRate,
                               std::uint64_t aLimit, std::size_t aBlock)
    : FPort(aPort),
      FRate(aRate),
      FLimit(aLimit),
      FBlock(std::max<std::size_t>(aBlock, 1)),
      FStart(TClock::now()),
      FOutSequence(aSeed),
      FCheckSequence(aSeed),
      FIn(kChunk) {}

// The most bytes the stream may have written by aNow. With a rate, block k+1 is allowed once k
// blocks' time has passed: at 1000 B/s in blocks of 100, 0.25 s gives floor(2.5) = 2 and 300
// bytes. The result never drops below FWritten, so allowed - FWritten in Pump cannot wrap.
std::uint64_t TCheckedStream::Allowed(TClock::time_point aNow) const {
  if (FStopped) {
    return FWritten;
  }
  std::uint64_t allowed = FLimit == 0 ? UINT64_MAX : FLimit;
  if (FRate > 0) {
    const double seconds = std::chrono::duration<double>(aNow - FStart).count();
    const auto blocks = static_cast<std::uint64_t>(FRate * seconds / static_cast<double>(FBlock));
    allowed = std::min(allowed, (blocks + 1) * FBlock);
  }
  return std::max(allowed, FWritten);
}

short TCheckedStream::Events(TClock::time_point aNow) const {
  const bool mayWrite = FOutStart < FOut.size() || Allowed(aNow) > FWritten;
  return static_cast<short>(POLLIN | (mayWrite ? POLLOUT : 0));
}

TCheckedStream::TClock::time_point TCheckedStream::NextWrite(TClock::time_point aNow) const {
  if (FStopped || FRate <= 0 || (FLimit != 0 && FWritten >= FLimit)) {
    return TClock::time_point::max();
  }
  if (Allowed(aNow) > FWritten) {
    return aNow;
  }
  // With the allowance used up, FWritten has reached (blocks + 1) * FBlock, so the next block is
  // due at FWritten / FRate: 300 bytes at 1000 B/s is 0.3 s.
  const auto at = std::chrono::duration<double>(static_cast<double>(FWritten) / FRate);
  return FStart + std::chrono::duration_cast<TClock::duration>(at);
}

void TCheckedStream::Pump(short aRevents, TClock::time_point aNow) {
  if ((aRevents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    // Reads until the port would block or returns less than a full buffer, comparing each chunk
    // with the checker sequence as it arrives; end of file or an error throws.
    for (;;) {
      const ssize_t n = ::read(FPort.Descriptor(), FIn.data(), FIn.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        break;
      }
      if (n <= 0) {
        Fail("the port went away (read)");
      }
      const auto count = static_cast<std::size_t>(n);
      if (FChecked + count > FWritten) {
        throw std::runtime_error("more bytes came back than went out");
      }
      FExpected.resize(count);
      FCheckSequence.Fill(FExpected);
      if (std::memcmp(FExpected.data(), FIn.data(), count) != 0) {
        // std::mismatch finds the first differing byte only to name it in the message.
        const auto at = std::mismatch(FExpected.begin(), FExpected.end(), FIn.begin()).first -
                        FExpected.begin();
        throw std::runtime_error("byte " +
                                 std::to_string(FChecked + static_cast<std::uint64_t>(at)) +
                                 " came back wrong");
      }
      FChecked += count;
      if (count < FIn.size()) {
        break;
      }
    }
  }
  if ((aRevents & POLLOUT) != 0) {
    const std::uint64_t allowed = Allowed(aNow);
    // A new chunk is generated only once the previous one is fully written, sized to the lesser of
    // kChunk and the room left. A partial write keeps the rest for the next call, and FWritten
    // counts only bytes the port accepted.
    for (;;) {
      if (FOutStart == FOut.size()) {
        const std::uint64_t room = allowed - FWritten;
        if (room == 0) {
          break;
        }
        FOut.resize(static_cast<std::size_t>(std::min<std::uint64_t>(room, kChunk)));
        FOutSequence.Fill(FOut);
        FOutStart = 0;
      }
      const ssize_t n =
          ::write(FPort.Descriptor(), FOut.data() + FOutStart, FOut.size() - FOutStart);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        break;
      }
      if (n <= 0) {
        Fail("the port went away (write)");
      }
      FOutStart += static_cast<std::size_t>(n);
      FWritten += static_cast<std::uint64_t>(n);
    }
  }
}

void TCheckedStream::StopWriting() {
  // What has been generated but not written yet is dropped: the checker never expects it.
  FStopped = true;
  // FOutStart then equals FOut.size(), as Done requires.
  FOut.resize(FOutStart);
}

bool TCheckedStream::Done() const {
  const bool writingOver = FStopped || (FLimit != 0 && FWritten >= FLimit);
  return writingOver && FOutStart == FOut.size() && FChecked == FWritten;
}

void RunStreams(std::span<TCheckedStream* const> aStreams,
                std::optional<std::chrono::milliseconds> aWriteFor,
                std::chrono::milliseconds aStallLimit) {
  const auto started = TClock::now();
  bool stopped = false;
  auto lastProgress = started;
  std::uint64_t moved = 0;
  std::vector<pollfd> waits(aStreams.size());
  for (;;) {
    auto now = TClock::now();
    if (aWriteFor && !stopped && now - started >= *aWriteFor) {
      for (auto* stream : aStreams) {
        stream->StopWriting();
      }
      stopped = true;
    }
    bool allDone = true;
    auto wake = TClock::time_point::max();
    for (std::size_t i = 0; i < aStreams.size(); ++i) {
      const bool done = aStreams[i]->Done();
      allDone = allDone && done;
      // A done stream gets fd -1, which poll skips and reports no events for.
      waits[i] = {done ? -1 : aStreams[i]->Descriptor(), aStreams[i]->Events(now), 0};
      wake = std::min(wake, aStreams[i]->NextWrite(now));
    }
    if (allDone) {
      return;
    }
    if (aWriteFor && !stopped) {
      wake = std::min(wake, started + *aWriteFor);
    }
    // The wait is capped at 100 ms so the stall check and the aWriteFor deadline still run when no
    // stream is due, and rounded up so wakes are never early.
    auto timeout = std::chrono::milliseconds(100);
    if (wake != TClock::time_point::max()) {
      timeout =
          std::min(timeout, std::max(std::chrono::milliseconds(0),
                                     std::chrono::ceil<std::chrono::milliseconds>(wake - now)));
    }
    if (::poll(waits.data(), waits.size(), static_cast<int>(timeout.count())) < 0 &&
        errno != EINTR) {
      Fail("poll");
    }
    now = TClock::now();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < aStreams.size(); ++i) {
      if (waits[i].fd >= 0 && waits[i].revents != 0) {
        aStreams[i]->Pump(waits[i].revents, now);
      }
      // Progress is the sum of bytes written and checked over all streams; any change resets the
      // clock, and no change for longer than aStallLimit throws.
      total += aStreams[i]->Written() + aStreams[i]->Checked();
    }
    if (total != moved) {
      moved = total;
      lastProgress = now;
    } else if (now - lastProgress > aStallLimit) {
      throw std::runtime_error("the streams stalled for " + std::to_string(aStallLimit.count()) +
                               " ms");
    }
  }
}

}  // namespace vx8::bench
