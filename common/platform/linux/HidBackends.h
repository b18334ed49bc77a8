#pragma once
// The two backends of the HID facility (platform/Hid.h); Hid.cpp chooses between them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Hid.h"

namespace vx8::platform::detail {

std::vector<THidDeviceInfo> HidRawEnumerate();
std::unique_ptr<THidDevice> HidRawOpen(const std::string& aPath);

std::vector<THidDeviceInfo> HidSimEnumerate(const std::filesystem::path& aSocket);
std::unique_ptr<THidDevice> HidSimOpen(const std::filesystem::path& aSocket,
                                       const std::string& aPath);

}  // namespace vx8::platform::detail
