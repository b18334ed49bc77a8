/*
 * Formats benchmark figures: nearest-rank percentiles, fixed-point numbers and ratios, and the CPU
 * count and load averages from /proc/loadavg. TTable keeps its rows as strings and pads them into
 * aligned columns only when Text is called.
 */
#include "BenchReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace vx8::bench {
namespace {

// Width in characters, not bytes (a cell may hold "µ").
std::size_t Width(const std::string& aText) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two-byte "µ" counts
  // as one character.
  return static_cast<std::size_t>(std::count_if(aText.begin(), aText.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

}  // namespace

double Percentile(std::vector<double> aSamples, double aP) {
  if (aSamples.empty()) {
    return 0;
  }
  std::sort(aSamples.begin(), aSamples.end());
  // Nearest rank: 10 samples at aP 90 give rank 9, the ninth smallest; aP 0 gives rank 0, clamped
  // to 1, the smallest. The median of 4 samples is the second smallest, not an average of two.
  const auto rank =
      static_cast<std::size_t>(std::ceil(aP / 100.0 * static_cast<double>(aSamples.size())));
  return aSamples[std::clamp<std::size_t>(rank, 1, aSamples.size()) - 1];
}

double Median(std::vector<double> aSamples) {
  return Percentile(std::move(aSamples), 50);
}

TTable::TTable(std::vector<std::string> aHeader) {
  FRows.push_back(std::move(aHeader));
}

void TTable::Add(std::vector<std::string> aRow) {
  FRows.push_back(std::move(aRow));
}

std::string TTable::Text() const {
  std::vector<std::size_t> widths;
  // Column widths come from every row, header included; a row shorter than others prints only its
  // own cells.
  for (const auto& row : FRows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], Width(row[i]));
    }
  }
  std::ostringstream text;
  for (std::size_t r = 0; r < FRows.size(); ++r) {
    for (std::size_t i = 0; i < FRows[r].size(); ++i) {
      const auto& cell = FRows[r][i];
      // Each cell is padded to its column width plus two spaces; the dashed rule under the header
      // spans that same total across every column.
      text << cell << std::string(widths[i] - Width(cell) + 2, ' ');
    }
    text << '\n';
    if (r == 0) {
      std::size_t total = 0;
      for (auto width : widths) {
        total += width + 2;
      }
      text << std::string(total, '-') << '\n';
    }
  }
  return text.str();
}

std::string Fixed(double aValue, int aDigits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", aDigits, aValue);
  return text;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string MachineConditions(const std::string& aLoadBefore) {
  return std::to_string(std::thread::hardware_concurrency()) + " CPUs, load average " +
         aLoadBefore + " before, " + LoadAverage() + " after";
}

std::string Ratio(double aOurs, double aTheirs) {
  if (aTheirs == 0) {
    return "-";
  }
  return Fixed(aOurs / aTheirs, 2);
}

}  // namespace vx8::bench
