#pragma once
// The live state of one pairing as its worker in the service last published it (100 bytes,
// shared between the service and every manager through the status memory).

#include <cstddef>
#include <cstdint>

#include "VX8ConfigUnit.h"

namespace vx8 {

inline constexpr std::uint32_t VX8InvalidHandle = 0xFFFFFFFFU;

struct TVX8Status {
  TVX8Config VX8Config;
  std::uint32_t CNCHandle;  // the service's handle on the hidden side or the pipe
  std::uint32_t VCPHandle;  // the service's own hold on the public side
  TBoolByte InfoConnected;
  TBoolByte DataConnected;
  TBoolByte VCPEditAllowed;
  TBoolByte VX8ConfigAllowed;
  TBoolByte VCPOpenedByUser;
  std::uint8_t Padding[3];
};
using PVX8Status = TVX8Status*;

static_assert(sizeof(TVX8Status) == 100);
static_assert(offsetof(TVX8Status, VX8Config) == 0);
static_assert(offsetof(TVX8Status, CNCHandle) == 84);
static_assert(offsetof(TVX8Status, VCPHandle) == 88);
static_assert(offsetof(TVX8Status, InfoConnected) == 92);
static_assert(offsetof(TVX8Status, DataConnected) == 93);
static_assert(offsetof(TVX8Status, VCPEditAllowed) == 94);
static_assert(offsetof(TVX8Status, VX8ConfigAllowed) == 95);
static_assert(offsetof(TVX8Status, VCPOpenedByUser) == 96);

// All zero except both handles, which hold the invalid value.
TVX8Status ClearedVX8Status();

}  // namespace vx8
