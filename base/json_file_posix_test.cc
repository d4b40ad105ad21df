// What a written file's mode is, whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json_file.h"
#include "tests/support/temp_dir.h"

// Whatever was there before, and whatever the umask lets through, a written file is the user's
// alone: a .tmp left by an older run would otherwise pass its mode on through the rename.
TEST(JsonFile, WrittenFilesAreReadableByTheUserAlone) {
  struct Case {
    const char* name;
    bool old_file;
    bool old_temporary;
  };
  const Case cases[] = {{"new file", false, false}, {"over a 0644 file", true, false}, {"over a 0644 .tmp", true, true}};
  const mode_t old_umask = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    for (const auto& [present, name] : {std::pair{c.old_file, "x.json"}, std::pair{c.old_temporary, "x.json.tmp"}}) {
      if (!present) continue;
      testing_support::write_file(dir / name, "old\n");
      std::filesystem::permissions(dir / name, std::filesystem::perms(0644));
    }
    json_file::write_json_file(dir / "x.json", Json::object());
    EXPECT_EQ(std::filesystem::status(dir / "x.json").permissions(), std::filesystem::perms(0600));
  }
  ::umask(old_umask);
}
