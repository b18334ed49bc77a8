#pragma once
// The system's event log, where the service reports its messages (source "VX8"; types 1 error,
// 2 warning, 4 information).
//
// Linux: syslog(3) with ident "VX8", facility daemon, priorities err/warning/info; when the
// process runs in the foreground (standard error is open) also standard error with the
// journald prefixes <3>, <4>, <6>. With VX8_EVENT_LOG set, every event is also appended to that
// file as one line "<type> <text>", line breaks in the text written as \r and \n (tests read
// it). Safe from any thread.

#include <cstdint>
#include <string>

namespace vx8::platform {

void ReportEvent(const std::string& aMessage, std::uint32_t aType);

}  // namespace vx8::platform
