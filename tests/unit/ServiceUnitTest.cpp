// The unit file of the service, its reading back by the supervisor, and the meaning of
// systemd's unit states.

#include <gtest/gtest.h>

#include <system_error>

#include "VX8ServiceUtilityUnit.h"
#include "platform/linux/SystemdUnit.h"

namespace vx8 {
namespace {

using platform::detail::ParseSystemdUnit;
using platform::detail::ServiceUnitBaseName;
using platform::detail::SystemdServiceState;
using platform::detail::SystemdUnitText;

// Load and active states map to the numbers below. Running and reloading give 4, activating 2,
// deactivating 3, inactive or failed 1 whether or not the unit is masked, and an unknown unit or
// an unrecognised state gives 0.
TEST(SystemdServiceState, MapsUnitStatesToServiceStates) {
  const struct {
    const char* Load;
    const char* Active;
    std::uint32_t State;
  } cases[] = {
      {"loaded", "active", 4},      {"loaded", "reloading", 4},
      {"loaded", "activating", 2},  {"loaded", "deactivating", 3},
      {"loaded", "inactive", 1},    {"loaded", "failed", 1},
      {"masked", "inactive", 1},    {"not-found", "inactive", 0},
      {"loaded", "maintenance", 0}, {"", "", 0},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(SystemdServiceState(row.Load, row.Active), row.State)
        << row.Load << " " << row.Active;
  }
}

TEST(VX8ServiceUnit, HasTheServicesSettings) {
  // Without logging the text must match exactly, including the comment, the section order and the
  // settings.
  const auto text = SystemdUnitText(VX8ServiceDefinition("/usr/lib/vx8/VX8Service", false));
  EXPECT_EQ(text,
            "# Служба для работы с преобразователями интерфейсов ВХ-8.\n"
            "\n"
            "[Unit]\n"
            "Description=Служба ВХ-8\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=/usr/lib/vx8/VX8Service\n"
            "Restart=on-failure\n"
            "KillMode=mixed\n"
            "TimeoutStopSec=65\n"
            "LimitNOFILE=65536\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");

  const auto logging = SystemdUnitText(VX8ServiceDefinition("/usr/lib/vx8/VX8Service", true));
  // Logging adds exactly one Environment line, placed directly after ExecStart.
  EXPECT_NE(logging.find("ExecStart=/usr/lib/vx8/VX8Service\nEnvironment=VX8_LOGCOM0COM=1\n"),
            std::string::npos);
  // Parsing the generated text returns the same program and environment, so the supervisor starts
  // what systemd would.
  const auto exec = ParseSystemdUnit(logging);
  EXPECT_EQ(exec.Argv, std::vector<std::string>{"/usr/lib/vx8/VX8Service"});
  EXPECT_EQ(exec.Environment, std::vector<std::string>{"VX8_LOGCOM0COM=1"});
}

// Whatever the path holds, systemd and the supervisor read back the same program.
TEST(VX8ServiceUnit, ProgramPathsSurviveTheUnitFile) {
  // Spaces, %, $, quotes, backslashes, Cyrillic letters and semicolons all have meaning in unit
  // files, so the text must escape them and the parser must undo that escaping.
  for (const std::string path :
       {"/opt/VX8 bridge/VX8Service", "/opt/100%/VX8Service", "/opt/$HOME/VX8Service",
        "/opt/a\"b\\c'd/VX8Service", "/opt/Программы/VX8Service", "/opt/x;y/VX8Service"}) {
    const auto exec = ParseSystemdUnit(SystemdUnitText(VX8ServiceDefinition(path, false)));
    EXPECT_EQ(exec.Argv, std::vector<std::string>{path});
  }
}

// A line break would add settings of the path's choosing.
TEST(VX8ServiceUnit, RefusesPathsThatCannotStandInIt) {
  // A relative path, a line break and an embedded NUL are all refused with std::system_error
  // instead of being written.
  for (const auto& path :
       {std::string("VX8Service"), std::string("/opt/x\nExecStartPre=/bin/evil/VX8Service"),
        std::string("/opt/x\0y", 8)}) {
    EXPECT_THROW(SystemdUnitText(VX8ServiceDefinition(path, false)), std::system_error) << path;
  }
}

TEST(SystemdUnitParse, ReadsOnlyTheServiceSection) {
  // The ExecStart under [Unit] is ignored. Blanks around the key and '=' are trimmed, a leading
  // '-' is dropped, quotes group words, %% becomes % and $$ becomes $.
  const auto exec = ParseSystemdUnit(
      "[Unit]\nExecStart=/wrong\n"
      "[Service]\n"
      "  ExecStart = -/usr/bin/prog --flag \"two words\" 50%% $$HOME\n"
      "Environment=A=1 \"B=x y\"\n"
      "# Environment=C=3\n"
      "Environment=D=4\n");
  EXPECT_EQ(exec.Argv,
            (std::vector<std::string>{"/usr/bin/prog", "--flag", "two words", "50%", "$HOME"}));
  // Comment lines are skipped, Environment lines accumulate in order, and a quoted assignment with
  // a space stays whole.
  EXPECT_EQ(exec.Environment, (std::vector<std::string>{"A=1", "B=x y", "D=4"}));
}

TEST(ServiceUnitBaseName, LowerCaseOfPlainNamesOnly) {
  EXPECT_EQ(ServiceUnitBaseName("VX8"), "vx8");
  EXPECT_EQ(ServiceUnitBaseName("my_service-2"), "my_service-2");
  // Empty names, names with a dot, a space or a slash give an empty result; other names are
  // lower-cased.
  for (const char* name : {"", "../vx8", "vx8.service", "a b", "vx8/x"}) {
    EXPECT_EQ(ServiceUnitBaseName(name), "") << name;
  }
}

}  // namespace
}  // namespace vx8
