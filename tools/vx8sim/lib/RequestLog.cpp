/*
 * Each request is recorded under one mutex: it is copied into memory when keeping is on, and it is
 * appended as one text line when a file was opened. Records and Count read the in-memory copy
 * under the same lock.
 */
#include "RequestLog.h"

#include <algorithm>
#include <cstdio>

namespace vx8::sim {

TRequestLog::TRequestLog(std::optional<std::filesystem::path> aFile, bool aKeep) : FKeep(aKeep) {
  if (aFile) {
    // Append mode keeps the lines of earlier runs; if opening fails the stream stays closed and
    // Add simply writes nothing.
    FFile.open(*aFile, std::ios::app);
  }
}

void TRequestLog::Add(const TRequestRecord& aRecord) {
  std::lock_guard lock(FMutex);
  if (FKeep) {
    FRecords.push_back(aRecord);
  }
  if (FFile.is_open()) {
    char function[8];
    // The function code is printed as two uppercase hex digits, for example 0x8F as "8F".
    std::snprintf(function, sizeof function, "%02X", static_cast<unsigned>(aRecord.Function));
    FFile << aRecord.Face << ' ' << aRecord.Converter << " fn=" << function
          << " address=" << aRecord.Address << " length=" << aRecord.Length << std::endl;
  }
}

std::vector<TRequestRecord> TRequestLog::Records() const {
  std::lock_guard lock(FMutex);
  // Returns a copy, so the caller can walk it without holding the lock.
  return FRecords;
}

std::size_t TRequestLog::Count(const std::function<bool(const TRequestRecord&)>& aWhich) const {
  std::lock_guard lock(FMutex);
  return static_cast<std::size_t>(std::count_if(FRecords.begin(), FRecords.end(), aWhich));
}

}  // namespace vx8::sim
