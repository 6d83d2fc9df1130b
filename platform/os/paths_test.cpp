// The home directory, folder identities, and paths resolved as the system resolves them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "os/os.hpp"
#include "testing/temp_dir.hpp"

namespace os = platform::os;
namespace fs = std::filesystem;

namespace {

// Runs work with HOME set to value, or unset for nullopt, then restores the earlier value or its
// absence, so no case leaks into the next one.
void with_home(const std::optional<std::string>& value, const std::function<void()>& work) {
  const char* old = std::getenv("HOME");
  // The old value is copied before setenv, since a later setenv may overwrite what getenv pointed
  // at.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  if (value)
    ::setenv("HOME", value->c_str(), 1);
  else
    ::unsetenv("HOME");
  work();
  if (saved)
    ::setenv("HOME", saved->c_str(), 1);
  else
    ::unsetenv("HOME");
}

// Unset HOME, values without a leading slash and a value that is not UTF-8 all give nullopt; a
// trailing slash is kept as spelled.
TEST(HomeDir, OnlyAnAbsoluteUtf8PathNamesAHome) {
  struct Case {
    std::optional<std::string> home;
    std::optional<fs::path> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"rel", std::nullopt},
      {"./home", std::nullopt},
      {"~/x", std::nullopt},
      {"/Users/\xff", std::nullopt},
      {"/Users/a", fs::path("/Users/a")},
      {"/Users/a/", fs::path("/Users/a/")},
      {"/", fs::path("/")},
  };
  for (const auto& c : cases)
    with_home(c.home, [&] { EXPECT_EQ(os::home_dir(), c.expected) << c.home.value_or("(unset)"); });
}

class Paths : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp;
  // The root is made canonical so that expected paths match resolve_path, which follows any links
  // in the temp directory's own path.
  fs::path root = fs::canonical(tmp.path());
  fs::path vault = root / "vault";
  void SetUp() override {
    fs::create_directories(vault / "sub");
    fs::create_directories(root / "outside");
    std::ofstream(vault / "note.md") << "x";
  }
  // SetUp has made vault a directory, so folder_id has a value to dereference here.
  os::FolderId vault_id() const { return *os::folder_id(vault); }
};

TEST_F(Paths, FolderIdentityFollowsLinksAndNamesOnlyFolders) {
  struct stat st {};
  ASSERT_EQ(::stat(vault.c_str(), &st), 0);
  EXPECT_EQ(os::folder_id(vault), (os::FolderId{st.st_dev, st.st_ino}));
  fs::create_directory_symlink(vault, root / "alias");
  EXPECT_EQ(os::folder_id(root / "alias"), os::folder_id(vault));
  // The stat call goes through sub and then "..", so it lands on vault's identity.
  EXPECT_EQ(os::folder_id(root / "vault/sub/.."), os::folder_id(vault));
  EXPECT_NE(os::folder_id(vault / "sub"), os::folder_id(vault));
  EXPECT_EQ(os::folder_id(vault / "note.md"), std::nullopt);
  EXPECT_EQ(os::folder_id(root / "missing"), std::nullopt);
  EXPECT_EQ(os::folder_id(""), std::nullopt);
}

TEST_F(Paths, ResolvedAsTheSystemWalksThem) {
  fs::create_directory_symlink(vault / "sub", root / "outside" / "into");
  fs::create_symlink("../vault/sub", root / "outside" / "relative");
  fs::create_symlink(vault / "sub" / "later.md", root / "outside" / "dangling");
  fs::create_symlink(root / "loop-a", root / "loop-b");
  fs::create_symlink(root / "loop-b", root / "loop-a");
  // A target longer than a first guess at its length.
  const std::string deep = std::string(600, 'd');
  // The target passes through vault/sub/<deep>, which does not exist, so the walk records it in
  // made before ".." climbs back out. That is why made holds both vault/sub/<deep> and
  // vault/sub/x.
  fs::create_symlink(vault / "sub" / deep / ".." / "x", root / "outside" / "long");
  // end is where the walk stops; made lists, in the order met, each component that did not exist
  // when reached.
  struct Case {
    fs::path path;
    fs::path end;
    std::vector<fs::path> made;
  } cases[] = {
      {vault / "note.md", vault / "note.md", {}},
      {root / "outside/into/new/deeper",
       vault / "sub/new/deeper",
       {vault / "sub/new", vault / "sub/new/deeper"}},
      {root / "outside/relative/../note.md", vault / "note.md", {}},
      {root / "outside/into/../../outside", root / "outside", {}},
      {root / "outside/dangling", vault / "sub/later.md", {vault / "sub/later.md"}},
      {root / "outside/long", vault / "sub/x", {vault / "sub" / deep, vault / "sub/x"}},
      {fs::path(root.string() + "//outside/./into/"), vault / "sub", {}},
  };
  // Links are followed before "..": outside/into becomes vault/sub, then two ".." climb to vault
  // and root before outside, giving root/outside.
  for (const auto& c : cases) {
    auto r = os::resolve_path(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->end, c.end) << c.path;
    EXPECT_EQ(r->made, c.made) << c.path;
  }
  // The two links point at each other, so the walk passes its limit of 40 links and gives nullopt.
  EXPECT_EQ(os::resolve_path(root / "loop-a"), std::nullopt);
  EXPECT_EQ(os::resolve_path(""), std::nullopt);

  // A relative path starts from the canonical working directory, so the directory is switched only
  // around the call and restored before any assertion can return early.
  const auto old = fs::current_path();
  fs::current_path(root / "outside");
  auto relative = os::resolve_path("into/x");
  fs::current_path(old);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->end, vault / "sub/x");
}

TEST_F(Paths, InsideAFolderByIdentity) {
  fs::create_directory_symlink(vault / "sub", root / "outside" / "into");
  fs::create_symlink(vault / "gone.md", root / "outside" / "dangling");
  fs::create_directory_symlink(root / "outside", vault / "out");
  fs::create_directory_symlink(vault, root / "alias");
  // vault/out leads out, so paths through it resolve outside. The path through into/made passes
  // vault/sub/made, which is missing and so recorded in made, and that counts as inside.
  struct Case {
    fs::path path;
    bool inside;
  } cases[] = {
      {vault, true},
      {vault / "note.md", true},
      {vault / "missing/deeper/x.md", true},
      {root / "alias/missing", true},  // another name for the same folder
      {root / "outside/into", true},
      {root / "outside/into/new", true},
      {root / "outside/dangling", true},                    // a dangling link: where its target would be
      {root / "outside/into/made/../../../outside", true},  // makes vault/sub/made on its way out
      {vault / "out", false},                               // a link out of the folder leads out of it
      {vault / "out/x", false},
      {vault / "..", false},
      {root / "outside", false},
      {root / "vault2", false},
      {root, false},
      {"", false},
  };
  // Folders are compared by device and inode, so alias/missing counts as inside although it is
  // spelled under root.
  for (const auto& c : cases) EXPECT_EQ(os::resolves_inside(c.path, vault_id()), c.inside) << c.path;
}

// No file system is touched: empty and "." parts drop out except a leading ".", and ".." is
// compared as a plain name.
TEST(PathText, LiesWithinBySpelling) {
  struct Case {
    std::string_view path, base;
    bool within;
  } cases[] = {
      {"/home/u/Zorvik", "/home/u/Zorvik", true},
      {"/home/u/Zorvik/notes/a.md", "/home/u/Zorvik", true},
      {"/home/u//Zorvik/./notes/", "/home/u/Zorvik/", true},  // repeated, "." and trailing separators vanish
      {"/home/u/Zorvik/a", "/home/u/./Zorvik", true},
      {"/home/u/Zorvik2", "/home/u/Zorvik", false},  // a longer name is another folder
      {"/home/u", "/home/u/Zorvik", false},
      {"/home/u/Zorvik/../x", "/home/u/Zorvik", true},  // by spelling: ".." is a component like any other
      {"/anything", "/", true},
      {"home/u/Zorvik", "/home/u/Zorvik", false},  // relative is not below absolute
      {"./a/b", ".", true},
      {"a/b", "./a", false},  // a leading "." stays
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::lies_within(c.path, c.base), c.within) << c.path << " in " << c.base;
}

TEST(PathText, HoldsNul) {
  EXPECT_FALSE(os::holds_nul("/a/b"));
  EXPECT_FALSE(os::holds_nul(""));
  // The string is built with std::string so the NUL survives; a plain literal would end the view
  // at it.
  EXPECT_TRUE(os::holds_nul(std::string("/a") + std::string(1, '\0') + "/../b"));
  EXPECT_TRUE(os::holds_nul(std::string(1, '\0')));
}

}  // namespace
