/*
 * Records each event in up to three places: the system log, standard error while it is open, and
 * the event log file when paths names one. A mutex keeps reports from several threads from
 * interleaving their lines. The file is opened anew for every event, so one that was removed in
 * the meantime is created again.
 */
#include "platform/EventLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <mutex>

#include "Paths.h"

namespace vx8::platform {
namespace {

// Type 1 maps to error, 2 to warning, and any other value to information.
int Priority(std::uint32_t aType) {
  switch (aType) {
    case 1:
      return LOG_ERR;
    case 2:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

// Escapes CR and LF so that each event takes exactly one line in standard error and in the file.
std::string OneLine(const std::string& aText) {
  std::string line;
  for (char c : aText) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

void Append(int aDescriptor, const std::string& aText) {
  std::size_t done = 0;
  while (done < aText.size()) {
    const ssize_t written = ::write(aDescriptor, aText.data() + done, aText.size() - done);
    if (written <= 0) {
      return;
    }
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

void ReportEvent(const std::string& aMessage, std::uint32_t aType) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("VX8", LOG_PID, LOG_DAEMON); });
  static std::mutex mutex;
  std::lock_guard lock(mutex);

  ::syslog(Priority(aType), "%s", aMessage.c_str());
  const std::string line = OneLine(aMessage);
  if (::fcntl(STDERR_FILENO, F_GETFD) != -1) {
    Append(STDERR_FILENO, "<" + std::to_string(Priority(aType)) + ">" + line + "\n");
  }
  if (const auto file = paths::EventLogFile()) {
    const int fd =
        ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      Append(fd, std::to_string(aType) + " " + line + "\n");
      ::close(fd);
    }
  }
}

}  // namespace vx8::platform
