/*
 * Value-initialises every member, the padding arrays included, then marks both handles invalid.
 */
#include "VX8StatusUnit.h"

namespace vx8 {

TVX8Status ClearedVX8Status() {
  TVX8Status status{};
  status.CNCHandle = VX8InvalidHandle;
  status.VCPHandle = VX8InvalidHandle;
  return status;
}

}  // namespace vx8
