// The vault browser: the tree's order, counts and JSON form, and reads that must stay inside the vault.
#include "vault.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "support.hpp"
#include "testing/layouts.hpp"

namespace recollectar {
namespace {

using namespace testing;
using Json = nlohmann::json;

// The names of a node list, in order, as "name/" for folders.
std::vector<std::string> names(const nlohmann::ordered_json& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes)
    out.push_back(n["name"].get<std::string>() + (n["is_dir"].get<bool>() ? "/" : ""));
  return out;
}

nlohmann::ordered_json tree_of(const std::string& root) {
  auto r = call("read_vault_tree", Json{{"root", root}});
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.replies, 1);
  if (!r.answer) {
    ADD_FAILURE() << r.answer.error();
    return {};
  }
  return *r.answer;
}

void touch(const fs::path& p) { write_bytes(p, ""); }

TEST(VaultTree, FreshScaffoldGivesTheExactJson) {
  TempDir tmp;
  for (const char* d : {"daily", "notes", "raw"}) {
    fs::create_directory(tmp / d);
    touch(tmp / d / ".gitkeep");
  }
  for (const char* f : {"open-threads.md", "AGENTS.md", "current-state.md"}) touch(tmp / f);
  fs::create_directories(tmp / ".git" / "objects");
  touch(tmp / ".git" / "HEAD");
  const auto tree = tree_of(tmp.str() + "/");
  EXPECT_EQ(
      tree.dump(),
      "{\"root\":\"" + tmp.str() +
          "/\",\"nodes\":["
          "{\"name\":\"daily\",\"path\":\"daily\",\"is_dir\":true,\"children\":[]},"
          "{\"name\":\"notes\",\"path\":\"notes\",\"is_dir\":true,\"children\":[]},"
          "{\"name\":\"raw\",\"path\":\"raw\",\"is_dir\":true,\"children\":[]},"
          "{\"name\":\"AGENTS.md\",\"path\":\"AGENTS.md\",\"is_dir\":false,\"children\":null},"
          "{\"name\":\"current-state.md\",\"path\":\"current-state.md\",\"is_dir\":false,\"children\":null},"
          "{\"name\":\"open-threads.md\",\"path\":\"open-threads.md\",\"is_dir\":false,\"children\":null}],"
          "\"stats\":{\"folders\":3,\"files\":3}}");
}

// The answer is laid out as text straight from the nodes; it must be the very text that the tree's JSON
// value gives, escapes, replaced bytes, nesting and empty folders included.
TEST(VaultTree, TheAnswersTextIsTheTreesJsonByteForByte) {
  TempDir tmp;
  // The root is answered as passed, stray byte and all; only its JSON text replaces it.
  const fs::path root = tmp / "vault \"q\" \\ \xFE";
  fs::create_directories(root / "a \"quoted\" folder" / "b\\c" / "d\te");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "empty at the end" / "inner empty");
  for (const char* name : {"say \"hi\".md", "back\\slash.md", "tab\there.md", "ctl\x01\x1F\x7F.md",
                           "line\nbreak.md", "Ünïcödé \xE2\x80\xA8 📝.md", "bad\xFF\xC3(.md", "plain.md"})
    touch(root / name);
  touch(root / "a \"quoted\" folder" / "b\\c" / "d\te" / "deep \x02.md");
  touch(root / "a \"quoted\" folder" / "b\\c" / "beside.md");
  touch(root / "a \"quoted\" folder" / "\xE9t\xE9.md");  // Latin-1 bytes
  const auto tree = read_vault_tree(root.string());
  ASSERT_TRUE(tree) << tree.error();
  const std::string want =
      to_json(*tree).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  for (const char* shown : {"\\\"", "\\\\", "\\t", "\\n", "\\u0001\\u001f\x7F", "\\u0002", "\xEF\xBF\xBD",
                            "Ünïcödé", "\"children\":[]}", "]}]}"})
    ASSERT_NE(want.find(shown), std::string::npos) << "the fixture lacks " << shown << ": " << want;
  EXPECT_EQ(to_json_text(*tree), want);
  // And the command answers with that text as it stands.
  const auto r = call("read_vault_tree", Json{{"root", root.string()}});
  ASSERT_TRUE(r.answer) << r.answer.error();
  EXPECT_EQ(r.json_text, want);
}

TEST(VaultTree, FoldersFirstThenFullLowerCaseOrder) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"b.md", "A.md", "C.md"}, {"zeta"}, {"zeta/", "A.md", "b.md", "C.md"}},
      // Anything whose lower-case form starts outside ASCII sorts after all of ASCII.
      {{"\xC3\xA9t\xC3\xA9.md", "\xC3\x89t\xC3\xA9s.md", "Zeta.md", "alpha.md"},
       {},
       {"alpha.md", "Zeta.md", "\xC3\xA9t\xC3\xA9.md", "\xC3\x89t\xC3\xA9s.md"}},
      // A prefix comes first; digits and punctuation by code point.
      {{"note.md", "note", "Note-2", "_x", "1", "~"}, {}, {"1", "_x", "note", "Note-2", "note.md", "~"}},
      // Full mapping: capital sigma at a word's end lower-cases to the final sigma ς, which sorts before σ;
      // a simple mapping would make the two names equal.
      {{"\xCF\x83\xCF\x83", "\xCE\xA3\xCE\xA3"}, {}, {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"}},
      // İ (U+0130) becomes "i" and a combining dot: after "i" alone, before "j".
      {{"j", "\xC4\xB0x", "ia"}, {}, {"ia", "\xC4\xB0x", "j"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& f : c.files) touch(tmp / f);
    for (const auto& d : c.folders) fs::create_directory(tmp / d);
    EXPECT_EQ(names(tree_of(tmp.str())["nodes"]), c.expected);
  }
}

TEST(VaultTree, NamesDifferingOnlyInCaseKeepTheListingOrder) {
  TempDir tmp;
  touch(tmp / "Notes.md");
  touch(tmp / "notes.md");
  touch(tmp / "NOTES.md");
  std::vector<std::string> listed;
  for (auto& e : fs::directory_iterator(tmp.path())) listed.push_back(e.path().filename().string());
  EXPECT_EQ(names(tree_of(tmp.str())["nodes"]), listed);
}

TEST(VaultTree, HiddenEntriesAndTheirContentsAreNeitherListedNorCounted) {
  TempDir tmp;
  fs::create_directories(tmp / ".obsidian" / "deep");
  touch(tmp / ".obsidian" / "deep" / "x.md");
  touch(tmp / ".DS_Store");
  fs::create_directories(tmp / "a" / ".hidden");
  touch(tmp / "a" / ".hidden" / "y.md");
  touch(tmp / "a" / "z.md");
  const auto tree = tree_of(tmp.str());
  EXPECT_EQ(names(tree["nodes"]), std::vector<std::string>{"a/"});
  EXPECT_EQ(names(tree["nodes"][0]["children"]), std::vector<std::string>{"z.md"});
  EXPECT_EQ(tree["nodes"][0]["children"][0]["path"], "a/z.md");
  EXPECT_EQ(tree["stats"]["folders"], 1);
  EXPECT_EQ(tree["stats"]["files"], 1);
}

TEST(VaultTree, NonUtf8NamesAreReplacedInNameAndPath) {
  TempDir tmp;
  fs::create_directory(tmp / "dir\xff");
  touch(tmp / "dir\xff" / "n\xc3\x28.md");
  const auto tree = tree_of(tmp.str());
  ASSERT_EQ(tree["nodes"].size(), 1u);
  EXPECT_EQ(tree["nodes"][0]["name"], "dir\xEF\xBF\xBD");
  EXPECT_EQ(tree["nodes"][0]["children"][0]["name"], "n\xEF\xBF\xBD(.md");
  EXPECT_EQ(tree["nodes"][0]["children"][0]["path"], "dir\xEF\xBF\xBD/n\xEF\xBF\xBD(.md");
}

TEST(VaultTree, LinksAreFollowedAndCyclesCut) {
  TempDir tmp;
  TempDir outside;
  const fs::path v = tmp / "v";
  fs::create_directories(v / "a" / "b");
  touch(v / "a" / "b" / "n.md");
  touch(outside / "far.md");
  fs::create_directory_symlink(v / "a", v / "a" / "b" / "up");  // back to an enclosing folder
  fs::create_directory_symlink(v, v / "root-again");            // back to the root itself
  fs::create_directory_symlink(outside.path(), v / "out");      // out of the vault
  fs::create_symlink(v / "a" / "b" / "n.md", v / "file-link");
  fs::create_symlink(v / "gone", v / "dangling");
  const auto tree = tree_of(v.string());
  EXPECT_EQ(names(tree["nodes"]),
            (std::vector<std::string>{"a/", "out/", "root-again/", "dangling", "file-link"}));
  const auto& b = tree["nodes"][0]["children"][0];
  EXPECT_EQ(names(b["children"]), (std::vector<std::string>{"up/", "n.md"}));
  // The cycle's entry is shown as an empty folder instead of being walked again.
  EXPECT_EQ(b["children"][0]["children"], nlohmann::ordered_json::array());
  EXPECT_EQ(tree["nodes"][2]["children"], nlohmann::ordered_json::array());
  EXPECT_EQ(names(tree["nodes"][1]["children"]), std::vector<std::string>{"far.md"});
  EXPECT_EQ(tree["nodes"][1]["children"][0]["path"], "out/far.md");
  // a, b, up, out, root-again; n.md, far.md, dangling, file-link
  EXPECT_EQ(tree["stats"]["folders"], 5);
  EXPECT_EQ(tree["stats"]["files"], 4);
}

// More top-level folders than the walk has threads, unequal in size, two of them linked to each other:
// each subtree must come out whole, in its place, with only its own way down counted as a cycle.
TEST(VaultTree, ManyTopLevelFoldersComeOutWholeInOrderWithTheirOwnCycles) {
  TempDir tmp;
  const fs::path v = tmp / "v";
  constexpr int top_folders = 40;
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::vector<std::string> top;
  const auto folder_name = [](int k) { return std::string(k < 10 ? "F0" : "F") + std::to_string(k); };
  const auto notes_of = [](int k) { return k % 5; };
  for (int k = 0; k < top_folders; ++k) {
    const fs::path f = v / folder_name(k);
    fs::create_directories(f);
    top.push_back(folder_name(k) + "/");
    ++folders;
    for (int n = 0; n < notes_of(k); ++n, ++files) touch(f / ("n" + std::to_string(n) + ".md"));
    if (k % 3 == 0) {
      fs::create_directory(f / "sub");
      touch(f / "sub" / "deep.md");
      folders += 1;
      files += 1;
    }
  }
  fs::create_directory_symlink(v / "F07", v / "F03" / "to7");
  fs::create_directory_symlink(v / "F03", v / "F07" / "to3");

  const auto tree = tree_of(v.string());
  ASSERT_EQ(names(tree["nodes"]), top);
  const auto listing = [&](int k, bool with_sub, const std::string& link) {
    std::vector<std::string> out;
    if (with_sub) out.push_back("sub/");
    if (!link.empty()) out.push_back(link + "/");
    for (int n = 0; n < notes_of(k); ++n) out.push_back("n" + std::to_string(n) + ".md");
    return out;
  };
  for (int k = 0; k < top_folders; ++k) {
    const auto& node = tree["nodes"][k];
    EXPECT_EQ(node["path"], folder_name(k));
    const std::string link = k == 3 ? "to7" : k == 7 ? "to3" : "";
    EXPECT_EQ(names(node["children"]), listing(k, k % 3 == 0, link)) << folder_name(k);
    if (k % 3 == 0) {
      EXPECT_EQ(node["children"][0]["children"][0]["path"], folder_name(k) + "/sub/deep.md");
    }
  }
  // F03/to7 is F07 walked again below F03: its own link back to F03 is a cycle there.
  const auto& to7 = tree["nodes"][3]["children"][1];
  EXPECT_EQ(names(to7["children"]), listing(7, false, "to3"));
  EXPECT_EQ(to7["children"][0]["path"], "F03/to7/to3");
  EXPECT_EQ(to7["children"][0]["children"], nlohmann::ordered_json::array());
  // F07/to3 is F03 below F07, where F07 is the folder on the way down.
  const auto& to3 = tree["nodes"][7]["children"][0];
  EXPECT_EQ(names(to3["children"]), listing(3, true, "to7"));
  EXPECT_EQ(to3["children"][1]["children"], nlohmann::ordered_json::array());
  EXPECT_EQ(to3["children"][0]["children"][0]["path"], "F07/to3/sub/deep.md");
  // The two links, F03's copy of F07 (its notes), F07's copy of F03 (sub, its note, the notes).
  folders += 2 + 1 + 2;
  files += notes_of(7) + 1 + notes_of(3);
  EXPECT_EQ(tree["stats"]["folders"], folders);
  EXPECT_EQ(tree["stats"]["files"], files);
}

TEST(VaultTree, UnreadableFoldersAreEmptyButCounted) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  fs::create_directories(tmp / "locked" / "inner");
  touch(tmp / "locked" / "x.md");
  touch(tmp / "open.md");
  ::chmod((tmp / "locked").c_str(), 0);
  const auto walk = [&] {
    auto r = read_vault_tree(tmp.str());
    return r ? to_json(*r).dump() : "error: " + r.error();
  };
  const auto tree = nlohmann::ordered_json::parse(as_unprivileged(walk));
  EXPECT_EQ(names(tree["nodes"]), (std::vector<std::string>{"locked/", "open.md"}));
  EXPECT_EQ(tree["nodes"][0]["children"], nlohmann::ordered_json::array());
  EXPECT_EQ(tree["stats"]["folders"], 1);
  EXPECT_EQ(tree["stats"]["files"], 1);

  // A root that may be searched but not listed: success with nothing in it.
  ::chmod(tmp.path().c_str(), 0711);
  const auto root_locked = nlohmann::ordered_json::parse(as_unprivileged(walk));
  ::chmod(tmp.path().c_str(), 0700);
  EXPECT_EQ(root_locked["nodes"], nlohmann::ordered_json::array());
  EXPECT_EQ(root_locked["stats"]["folders"], 0);
  EXPECT_EQ(root_locked["stats"]["files"], 0);
}

TEST(VaultTree, EntriesOfAFolderThatMayNotBeSearchedAreFiles) {
  // Listed but not searchable: no entry's metadata can be read, so none of them counts as a folder.
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  fs::create_directories(tmp / "listed" / "inner");
  touch(tmp / "listed" / "x.md");
  touch(tmp / "listed" / "a.md");
  ::chmod((tmp / "listed").c_str(), 0444);
  const auto tree = nlohmann::ordered_json::parse(as_unprivileged([&] {
    auto r = read_vault_tree(tmp.str());
    return r ? to_json(*r).dump() : "error: " + r.error();
  }));
  ASSERT_EQ(names(tree["nodes"]), std::vector<std::string>{"listed/"});
  const auto& listed = tree["nodes"][0]["children"];
  EXPECT_EQ(names(listed), (std::vector<std::string>{"a.md", "inner", "x.md"}));
  EXPECT_EQ(listed[1]["is_dir"], false);
  EXPECT_TRUE(listed[1]["children"].is_null());
  EXPECT_EQ(tree["stats"]["folders"], 1);
  EXPECT_EQ(tree["stats"]["files"], 3);
}

TEST(VaultTree, RootMustBeAFolderAndIsAnsweredAsPassed) {
  TempDir tmp;
  touch(tmp / "file.md");
  fs::create_directory(tmp / "real");
  touch(tmp / "real" / "n.md");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  fs::create_symlink(tmp / "nothing", tmp / "dangling");
  // A NUL byte ends the name the system sees: the root must not be read as the folder before it.
  for (const std::string& bad :
       std::vector<std::string>{tmp.str() + "/file.md", tmp.str() + "/missing", tmp.str() + "/dangling", "",
                                tmp.str() + "/real" + std::string(1, '\0') + "x"}) {
    auto r = call("read_vault_tree", Json{{"root", bad}});
    ASSERT_FALSE(r.answer.has_value()) << bad;
    EXPECT_EQ(r.answer.error(), "Vault root is not a directory: " + bad);
  }
  for (const std::string& good :
       std::vector<std::string>{tmp.str() + "/link", tmp.str() + "/link/", tmp.str() + "//real/./"}) {
    const auto tree = tree_of(good);
    EXPECT_EQ(tree["root"], good);
    EXPECT_EQ(tree["nodes"][0]["path"], "n.md");
  }
}

TEST(VaultTree, ADeepTreeIsListedWholeUnderALowDescriptorLimit) {
  TempDir tmp;
  constexpr int depth = 1500;
  // Made one level at a time: the deeper paths are longer than the system takes in one piece.
  int fd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "level", 0755), 0);
    const int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ASSERT_EQ(::close(::openat(fd, "bottom.md", O_WRONLY | O_CREAT, 0644)), 0);
  ::close(fd);
  // macOS's default limit; a walk that keeps one descriptor per level stops some 250 levels down.
  const std::string got = in_child(
      [&] {
        auto r = call("read_vault_tree", Json{{"root", tmp.str()}});
        if (!r.answer) return r.answer.error();
        const auto tree = *r.answer;
        const auto* node = &tree["nodes"];
        int levels = 0;
        while (node->size() == 1 && (*node)[0]["is_dir"].get<bool>()) {
          ++levels;
          node = &(*node)[0]["children"];
        }
        return std::to_string(levels) + " " + tree["stats"].dump() + " " +
               (node->size() == 1 ? (*node)[0]["name"].get<std::string>() : std::string("?"));
      },
      [] {
        rlimit low{256, 256};
        return ::setrlimit(RLIMIT_NOFILE, &low) == 0;
      });
  EXPECT_EQ(got, "1500 {\"folders\":1500,\"files\":1} bottom.md");
  // Too long for the standard library to remove; rm can.
  EXPECT_EQ(std::system(("rm -rf '" + tmp.str() + "/level'").c_str()), 0);
}

namespace layouts = platform::testing::layouts;

// The way down from the root to the deepest node, one folder a level: how many levels, and the deepest
// node's path. A loop, not a recursion, whatever the depth.
std::pair<int, std::string> chain_of(const std::vector<TreeNode>& nodes) {
  const std::vector<TreeNode>* level = &nodes;
  int levels = 0;
  std::string path;
  while (level->size() == 1) {
    path = level->front().path;
    if (!level->front().children) break;
    ++levels;
    level = &*level->front().children;
  }
  return {levels, path};
}

// The walk and the tree keep their own stacks: a vault far deeper than a thread's stack would carry
// one call per level is listed whole, and its tree freed.
TEST(VaultTree, TwentyThousandFoldersDeepAreListedWholeAndFreed) {
  TempDir tmp;
  layouts::make_chain(tmp.path(), 20000, "d", "bottom.md", "");
  const std::string got = in_child([&] {
    auto tree = read_vault_tree(tmp.str());
    if (!tree) return tree.error();
    const auto [levels, path] = chain_of(tree->nodes);
    return std::to_string(levels) + " " + std::to_string(tree->stats.folders) + " " +
           std::to_string(tree->stats.files) + " " + std::to_string(path.size()) + " " +
           path.substr(path.size() - 11);
  });
  layouts::remove_deep(tmp / "d");
  EXPECT_EQ(got, "20000 20000 1 40009 d/bottom.md");
}

// The command on a thread with the half-megabyte stack that some systems give a secondary thread.
TEST(VaultTree, FiveThousandFoldersDeepOnAThreadWithAHalfMegabyteStack) {
  TempDir tmp;
  layouts::make_chain(tmp.path(), 5000, "level", "bottom.md", "");
  const std::string got = in_child([&] {
    struct Work {
      std::string root;
      std::string out;
    } work{tmp.str(), {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    const auto run = [](void* arg) -> void* {
      auto* w = static_cast<Work*>(arg);
      // The answer as the command gives it: the page parses it, but a value 5,000 levels deep is not
      // for this thread's stack to build.
      std::string text;
      dispatch_command("read_vault_tree", CallArgs(Json{{"root", w->root}}), app_handle({}), [&](Answer a) {
        if (!a) {
          text = a.error();
        } else if (const auto* written = std::get_if<platform::shell::JsonText>(&*a)) {
          text = written->text;
        }
      });
      const bool whole =
          text.find("/bottom.md\",\"is_dir\":false,\"children\":null}]}") != std::string::npos &&
          text.ends_with("]}],\"stats\":{\"folders\":5000,\"files\":1}}");
      w->out = whole ? "whole" : text.substr(text.size() - std::min<std::size_t>(text.size(), 120));
      return nullptr;
    };
    if (pthread_create(&thread, &attr, run, &work) != 0) return std::string("no thread");
    pthread_join(thread, nullptr);
    return work.out;
  });
  layouts::remove_deep(tmp / "level");
  EXPECT_EQ(got, "whole");
}

// Links that tie folders together do not multiply the tree: a link is walked into one deep, and a link
// met below it is shown as a folder but not entered. An alias gives its folder's whole tree under its
// second name.
TEST(VaultTree, LinkedFoldersAreListedOnceMoreAtMostAndAnAliasUnderBothNames) {
  TempDir tmp;
  layouts::make_dag(tmp / "dag", "");
  layouts::make_mesh(tmp / "mesh", "");
  layouts::make_alias(tmp / "projects", "");
  const auto start = std::chrono::steady_clock::now();
  const auto tree = tree_of(tmp.str());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(names(tree["nodes"]), (std::vector<std::string>{"dag/", "mesh/", "projects/"}));
  const auto& d00 = tree["nodes"][0]["children"][0];
  EXPECT_EQ(names(d00["children"]), (std::vector<std::string>{"x/", "y/", "note.md"}));
  // d00/x is d01 under a second name; its own links are shown, not entered.
  EXPECT_EQ(names(d00["children"][0]["children"]), (std::vector<std::string>{"x/", "y/", "note.md"}));
  EXPECT_EQ(d00["children"][0]["children"][0]["path"], "dag/d00/x/x");
  EXPECT_EQ(d00["children"][0]["children"][0]["children"], nlohmann::ordered_json::array());
  const auto& projects = tree["nodes"][2]["children"];
  ASSERT_EQ(names(projects), (std::vector<std::string>{"2026/", "current/"}));
  for (const std::string name : {"2026", "current"}) {
    const auto& folder = projects[name == "2026" ? 0 : 1];
    EXPECT_EQ(names(folder["children"]), (std::vector<std::string>{"q1/", "plan.md"}));
    EXPECT_EQ(folder["children"][0]["children"][0]["path"], "projects/" + name + "/q1/goals.md");
  }
  // dag: itself, d00 … d20, the 40 links, and in each link's copy the 2 links of the next folder but
  // in the 2 copies of d20; mesh: itself, m1 … m9, the 72 links, 8 links in each link's copy;
  // projects: itself, 2026, q1, current, current/q1.
  EXPECT_EQ(tree["stats"]["folders"], (1 + 21 + 40 + 38 * 2) + (1 + 9 + 72 + 72 * 8) + 5);
  EXPECT_EQ(tree["stats"]["files"], (21 + 40) + (9 + 72) + 4);
}

class VaultFile : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path v = tmp / "vault";
  void SetUp() override {
    fs::create_directories(v / "notes");
    fs::create_directories(v / ".git");
    fs::create_directories(tmp / "vault-sibling");
    write_bytes(v / "notes" / "a.md", "# A\n\nü\n");
    write_bytes(v / ".git" / "HEAD", "ref: refs/heads/main\n");
    write_bytes(tmp / "outside.md", "secret");
    write_bytes(tmp / "vault-sibling" / "s.md", "sibling");
    write_bytes(v / "bad.md", "ok \xff\xfe");
    fs::create_directory_symlink(tmp / "vault-sibling", v / "linked-out");
  }
  PageAnswer read(const std::string& root, const std::string& path) {
    auto r = call("read_vault_file", Json{{"root", root}, {"path", path}});
    EXPECT_TRUE(r.found);
    return r.answer;
  }
};

TEST_F(VaultFile, Outcomes) {
  struct Case {
    std::string root;
    std::string path;
    std::string text_or_error;
    bool ok;
  };
  const std::string root = v.string();
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {root, "notes/a.md", "# A\n\nü\n", true},
      {root + "/", "notes/../notes/a.md", "# A\n\nü\n", true},
      {root, ".git/HEAD", "ref: refs/heads/main\n", true},  // hiding is for the tree only
      {root, "../outside.md", "Path escapes vault root", false},
      {root, "../vault-sibling/s.md", "Path escapes vault root", false},
      {root, "linked-out/s.md", "Path escapes vault root", false},
      {root, (tmp / "outside.md").string(), "Path escapes vault root", false},
      {root, "../missing.md", "No such file or directory (os error 2)", false},
      {root, "notes/missing.md", "No such file or directory (os error 2)", false},
      {root, "", "Is a directory (os error 21)", false},
      {root, "notes", "Is a directory (os error 21)", false},
      {root, "bad.md", "stream did not contain valid UTF-8", false},
      {(tmp / "no-vault").string(), "notes/a.md", "No such file or directory (os error 2)", false},
      // The system would read only the part before a NUL byte, which is another file than the one named.
      {root, "notes/a.md" + nul + "/../../outside.md", "file name contained an unexpected NUL byte", false},
      {root + nul + "/..", "vault/notes/a.md", "file name contained an unexpected NUL byte", false},
  };
  for (const auto& c : cases) {
    auto got = read(c.root, c.path);
    ASSERT_EQ(got.has_value(), c.ok) << c.path << ": " << (got ? got->dump() : got.error());
    if (c.ok) {
      EXPECT_EQ(*got, c.text_or_error) << c.path;
    } else {
      EXPECT_EQ(got.error(), c.text_or_error) << c.path;
    }
  }
}

TEST_F(VaultFile, APipeOrAHugeFileFailsAtOnceWithAClearText) {
  // A named pipe is listed in the tree like a file; without a writer a blocking open would never return.
  ASSERT_EQ(::mkfifo((v / "pipe.md").c_str(), 0644), 0);
  write_bytes(v / "huge.md", "");
  ASSERT_EQ(::truncate((v / "huge.md").c_str(), off_t{1} << 40), 0);  // 1 TiB, sparse: no disk used
  auto pipe = read(v.string(), "pipe.md");
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error(), "Not a regular file: it cannot be read");
  auto huge = read(v.string(), "huge.md");
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), "File is larger than 256 MiB: it cannot be read");
  // And the reads after them are served as ever.
  auto after = read(v.string(), "notes/a.md");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(*after, "# A\n\nü\n");
}

TEST_F(VaultFile, RootReachedThroughALinkStillContainsItsFiles) {
  fs::create_directory_symlink(v, tmp / "vault-link");
  auto got = read((tmp / "vault-link").string(), "notes/a.md");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "# A\n\nü\n");
}

}  // namespace
}  // namespace recollectar
