#pragma once
// What the manager's device grid shows for one pairing: two status images and four texts,
// computed from the item and its status copy. Pure functions, safe from any thread.

#include <array>
#include <string>
#include <string_view>

#include "VX8ItemUnit.h"
#include "VX8StatusUnit.h"

namespace vx8 {

// Image indices of the grid's image list that the rows use; an image cell holds the index as
// text, and -1 shows no image.
inline constexpr int NoImageIndex = -1;
inline constexpr int GreenLightImageIndex = 0;    // info contact, the interface is free
inline constexpr int YellowLightImageIndex = 1;   // info contact, the interface is busy
inline constexpr int RedLightImageIndex = 2;      // no info contact (or a negative count)
inline constexpr int ConnectedImageIndex = 4;     // port open in a program, data channel up
inline constexpr int DisconnectedImageIndex = 5;  // port open in a program, no data channel
inline constexpr int PortGreenImageIndex = 6;     // the service holds the port's own side
inline constexpr int PortRedImageIndex = 7;       // it does not

// Headers of the four text columns, in column order (the image columns have none).
inline constexpr std::array<std::string_view, 4> DevicesStringGridHeaders = {
    "Локальное устройство", "ВХ-8", "Связь с ВХ-8", "Интерфейс на ВХ-8"};

struct TDevicesStringGridRow {
  int PingImage = NoImageIndex;       // column 0
  int PortImage = PortRedImageIndex;  // column 1
  std::string VCP;                    // column 2
  std::string TechNumber;             // column 3: empty without info contact
  std::string CommunicationTerminal;  // column 4: "[Ethernet] 192.168.0.10"
  std::string VX8Interface;           // column 5: "RS-485 (115200, E, 1)" or "RS-485"
};

// The row of aItem for the status aStatus.
TDevicesStringGridRow DevicesStringGridRow(const TVX8Item& aItem, const TVX8Status& aStatus);
// The row of aItem for its status copy (as its last UpdateVX8Status left it).
TDevicesStringGridRow DevicesStringGridRow(const TVX8Item& aItem);

}  // namespace vx8
