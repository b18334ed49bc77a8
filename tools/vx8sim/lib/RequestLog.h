#pragma once
// What the simulator received, kept in memory for in-process tests and written line by line
// to a file for tests that run the simulator as a process.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "SimConverter.h"

namespace vx8::sim {

class TRequestLog {
 public:
  // aKeep: keep the records in memory for Records() and Count(); without it they are only
  // written to aFile.
  TRequestLog(std::optional<std::filesystem::path> aFile, bool aKeep);
  void Add(const TRequestRecord& aRecord);
  [[nodiscard]] std::vector<TRequestRecord> Records() const;
  [[nodiscard]] std::size_t Count(const std::function<bool(const TRequestRecord&)>& aWhich) const;

 private:
  mutable std::mutex FMutex;
  bool FKeep;
  std::vector<TRequestRecord> FRecords;
  std::ofstream FFile;
};

}  // namespace vx8::sim
