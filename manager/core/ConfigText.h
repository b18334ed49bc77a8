#pragma once
// A converter's configuration as readable lines, one setting per line ("Name: value").

#include <string>

#include "VX8ConfigUnit.h"

namespace vx8 {

std::string ConfigText(const TVX8Config& aConfig);

}  // namespace vx8
