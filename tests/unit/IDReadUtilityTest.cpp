// Taking identification texts apart: name, tech number, version and title.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IDReadUtilityUnit.h"

namespace vx8 {
namespace {

struct TCase {
  std::string Text;
  std::string Name;
  std::string TechNumber;
  std::string Version;
  std::string Title;
};

TEST(IDReadUtility, TakesTheIdentificationTextApart) {
  const std::vector<TCase> cases{
      // the converter's own form
      {"ВХ-8 12345678 r1.05 VID=3412 PID=1002 EAL=0001", "ВХ-8", "12345678", "r1.05",
       "ВХ-8 (r1.05)"},
      // tokens in any letter case are removed from the name
      {"ВХ-8 vid=3412 Pid=10ab eal=FFFF 12345678 r1.05", "ВХ-8", "12345678", "r1.05",
       "ВХ-8 (r1.05)"},
      // a tech number with more characters after it goes as one word
      {"ВХ-8 12345678-A r1.5 x", "ВХ-8 x", "12345678", "r1.5", "ВХ-8 x (r1.5)"},
      // a tech number at the very end, with no white space after it, stays in the name
      {"ВХ-8 12345678", "ВХ-8 12345678", "12345678", "", "ВХ-8 12345678"},
      // the version only with a small r, but the name loses both forms
      {"ВХ-8 R1.05 12345678 ", "ВХ-8", "12345678", "", "ВХ-8"},
      // nine digits: the tech number is the first eight
      {"Прибор 123456789 r2.100", "Прибор", "12345678", "r2.100", "Прибор (r2.100)"},
      // nothing left for a name: the title is the whole text
      {"12345678 r1.05 VID=3412", "", "12345678", "r1.05", "12345678 r1.05 VID=3412"},
      {"", "", "", "", ""},
      {"  ВХ-8\t", "ВХ-8", "", "", "ВХ-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IDName(c.Text), c.Name) << c.Text;
    EXPECT_EQ(IDTechNumber(c.Text), c.TechNumber) << c.Text;
    EXPECT_EQ(IDVersion(c.Text), c.Version) << c.Text;
    EXPECT_EQ(IDTitle(c.Text), c.Title) << c.Text;
  }
}

}  // namespace
}  // namespace vx8
