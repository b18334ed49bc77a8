#pragma once
// Figures and the tables a benchmark prints.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx8::bench {

// The aP-th percentile (0..100) of the samples, nearest rank; 0 for none.
double Percentile(std::vector<double> aSamples, double aP);
double Median(std::vector<double> aSamples);

// A table printed with its columns lined up.
class TTable {
 public:
  explicit TTable(std::vector<std::string> aHeader);
  void Add(std::vector<std::string> aRow);
  [[nodiscard]] std::string Text() const;

 private:
  std::vector<std::vector<std::string>> FRows;
};

// A number with aDigits digits after the point.
std::string Fixed(double aValue, int aDigits);
// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string LoadAverage();
// "<n> CPUs, load average <aLoadBefore> before, <now> after": the machine a run had.
std::string MachineConditions(const std::string& aLoadBefore);

// ours / theirs with two digits, or "-" when theirs is zero.
std::string Ratio(double aOurs, double aTheirs);

}  // namespace vx8::bench
