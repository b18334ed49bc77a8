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
  explicit TRequestLog(std::optional<std::filesystem::path> aFile);
  void Add(const TRequestRecord& aRecord);
  [[nodiscard]] std::vector<TRequestRecord> Records() const;
  [[nodiscard]] std::size_t Count(const std::function<bool(const TRequestRecord&)>& aWhich) const;

 private:
  mutable std::mutex FMutex;
  std::vector<TRequestRecord> FRecords;
  std::ofstream FFile;
};

}  // namespace vx8::sim
