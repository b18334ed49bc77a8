/*
 * Keeps the plugged-in slots in a vector sorted by Number under one mutex. Public members take the
 * lock, and Insert relies on its caller already holding it. Insert picks either the first free
 * number or one above all numbers given so far, and gives every plug-in a new PlugID. Two counters
 * record opens and reports sent to foreign devices.
 */
#include "HidBus.h"

#include <algorithm>

#include "ExchangeUSBWindowsUnit.h"

namespace vx8::sim {

std::string THidBusSlot::Path() const {
  return "sim:/hidraw" + std::to_string(Number);
}

std::string TSimHidBus::Insert(THidBusSlot aSlot, bool aFresh) {
  // The caller holds FMutex.
  if (aFresh) {
    aSlot.Number = FNextFresh;
  } else {
    aSlot.Number = 0;
    // Walking the sorted slots from 0, the first slot whose number differs from the running count
    // marks the gap. Numbers 0, 1, 3 give 2; an empty bus gives 0.
    for (const auto& slot : FSlots) {  // sorted: the first gap
      if (slot.Number != aSlot.Number) {
        break;
      }
      ++aSlot.Number;
    }
  }
  // With 0, 1, 2 given, FNextFresh becomes 3, so a Replug then gets 3 and the next fresh number is
  // 4.
  FNextFresh = std::max(FNextFresh, aSlot.Number + 1);
  aSlot.PlugID = FNextPlugID++;
  // Neither way of choosing can pick a number already in FSlots, so lower_bound finds the unique
  // sorted position.
  const auto position = std::lower_bound(
      FSlots.begin(), FSlots.end(), aSlot.Number,
      [](const THidBusSlot& slot, unsigned number) { return slot.Number < number; });
  return FSlots.insert(position, aSlot)->Path();
}

std::string TSimHidBus::Plug(TSimUSBDevice& aDevice) {
  std::lock_guard lock(FMutex);
  // Number and PlugID stay zero here until Insert sets them.
  return Insert({.VendorID = VX8USBVendorID,
                 .ProductID = aDevice.ProductID(),
                 .ReportLength = aDevice.Settings().ReportLength,
                 .Device = &aDevice},
                false);
}

std::string TSimHidBus::PlugForeign(std::uint16_t aVendorID, std::uint16_t aProductID,
                                    std::uint16_t aReportLength) {
  std::lock_guard lock(FMutex);
  // Device stays nullptr, which marks the slot as foreign.
  return Insert({.VendorID = aVendorID, .ProductID = aProductID, .ReportLength = aReportLength},
                false);
}

std::string TSimHidBus::Replug(TSimUSBDevice& aDevice) {
  std::lock_guard lock(FMutex);
  // Removal and re-insertion happen under one lock, so no other thread sees the device absent in
  // between.
  std::erase_if(FSlots, [&](const THidBusSlot& slot) { return slot.Device == &aDevice; });
  return Insert({.VendorID = VX8USBVendorID,
                 .ProductID = aDevice.ProductID(),
                 .ReportLength = aDevice.Settings().ReportLength,
                 .Device = &aDevice},
                true);
}

void TSimHidBus::Unplug(TSimUSBDevice& aDevice) {
  std::lock_guard lock(FMutex);
  // A device that is not plugged in leaves the bus unchanged.
  std::erase_if(FSlots, [&](const THidBusSlot& slot) { return slot.Device == &aDevice; });
}

void TSimHidBus::Unplug(const std::string& aPath) {
  std::lock_guard lock(FMutex);
  std::erase_if(FSlots, [&](const THidBusSlot& slot) { return slot.Path() == aPath; });
}

std::string TSimHidBus::PathOf(const TSimUSBDevice& aDevice) const {
  std::lock_guard lock(FMutex);
  for (const auto& slot : FSlots) {
    if (slot.Device == &aDevice) {
      return slot.Path();
    }
  }
  return {};
}

// Returns a copy taken under the lock, so later plugging does not change it.
std::vector<hidsim::THidSimDevice> TSimHidBus::List() const {
  std::lock_guard lock(FMutex);
  std::vector<hidsim::THidSimDevice> devices;
  for (const auto& slot : FSlots) {
    devices.push_back({slot.Path(), slot.VendorID, slot.ProductID, slot.ReportLength});
  }
  return devices;
}

// The slot is copied; a later unplug does not touch the copy, and its PlugID lets the holder ask
// Plugged whether that plug-in still exists.
std::optional<THidBusSlot> TSimHidBus::Find(const std::string& aPath) const {
  std::lock_guard lock(FMutex);
  for (const auto& slot : FSlots) {
    if (slot.Path() == aPath) {
      return slot;
    }
  }
  return std::nullopt;
}

bool TSimHidBus::Plugged(std::uint64_t aPlugID) const {
  std::lock_guard lock(FMutex);
  // FNextPlugID only grows, so a PlugID is never reused: after a Replug the old PlugID reads as
  // unplugged even if the number is reused.
  return std::any_of(FSlots.begin(), FSlots.end(),
                     [&](const THidBusSlot& slot) { return slot.PlugID == aPlugID; });
}

void TSimHidBus::NoteOpen() {
  std::lock_guard lock(FMutex);
  ++FOpens;
}

std::size_t TSimHidBus::Opens() const {
  std::lock_guard lock(FMutex);
  return FOpens;
}

void TSimHidBus::NoteForeignReport() {
  std::lock_guard lock(FMutex);
  ++FForeignReports;
}

std::size_t TSimHidBus::ForeignReports() const {
  std::lock_guard lock(FMutex);
  return FForeignReports;
}

}  // namespace vx8::sim
