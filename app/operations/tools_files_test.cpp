/*
 * Runs the delete guard, rename, delete, trash and secure delete operations against real files in
 * a temporary tree. Each test builds a `TempTree`, makes one call, then checks both the exact
 * error text and what is left on disk. `failure_of` turns a thrown exception into its text, so
 * refusals can be compared as strings. Trash behaviour is steered by passing a `TrashFn` that
 * throws or records, except in the GIO test, which forks a child to use the real trash under a
 * private home.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/operations/tools.h"
#include "app/operations/tools_test_support.h"
#include "app/platform/files.h"
#include "base/error_kind.h"

namespace morvane::app::tools {
namespace {

using testing::read_file;
using testing::TempTree;
namespace fs = std::filesystem;

// Gives the text of what `f` throws, or an empty string when it returns normally. An expected
// refusal that never comes therefore shows up as a mismatch against "".
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// `lstat` looks at the name itself, so a dangling link still counts as existing and a removed link
// is not confused with its surviving target.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Passed where the trash must stay out of play: if permanent deletion ever took the trash branch,
// this exception would surface and fail the test.
const TrashFn kNoTrash = [](const std::string&) { throw std::runtime_error("trash should not be used"); };

TEST(DeleteGuard, RefusesWhatMustNotGo) {
  TempTree t;
  // These two names lie inside the test tree but lead to protected folders, so the guard has to
  // judge where a link leads and not just how the path is spelt.
  t.link("to-root", "/");
  t.link("to-usr", "/usr");
  // The home cases below are judged against this folder, which is why HOME is pointed at it before
  // the first check.
  std::string home = t.dir("home");
  ::setenv("HOME", home.c_str(), 1);
  struct Case {
    std::string path, refusal;
  };
  const Case cases[] = {
      {"", "Cannot delete empty path"},
      {"   ", "Cannot delete empty path"},
      {"\t\xE3\x80\x80\n", "Cannot delete empty path"},  // U+3000 counts as white space
      {".", "Cannot delete relative path navigator"},
      {" .. ", "Cannot delete relative path navigator"},
      {t.path("a/.."), "Cannot delete relative path navigator"},
      {t.path("."), "Cannot delete relative path navigator"},
      {"/", "Cannot delete root directory"},
      {"//", "Cannot delete root directory"},
      {"/proc", "Cannot delete root directory"},  // a mount of its own
      {t.path("to-root"), "Cannot delete root directory"},
      {"/usr", "Cannot delete a system folder"},
      {"/usr/lib", "Cannot delete a system folder"},
      {"/etc", "Cannot delete a system folder"},
      {t.path("to-usr"), "Cannot delete a system folder"},
      {home, "Cannot delete the home folder"},
      {home + "/", "Cannot delete the home folder"},
  };
  // The path is printed on a mismatch, since several rows expect the same refusal text.
  for (const auto& c : cases) EXPECT_EQ(failure_of([&] { check_deletable_path(c.path); }), c.refusal) << c.path;
  // Everything else passes unchanged, blanks included: on Linux "x " and
  // "x" are two files.
  for (std::string ok : {t.path("x"), t.path("x "), std::string("relative/name"), t.path("home/sub")})
    EXPECT_EQ(check_deletable_path(ok), ok);
}

TEST(RenameFile, NeverReplacesAndReportsTheSystemsReason) {
  TempTree t;
  std::string a = t.file("a.txt", "A");
  std::string b = t.file("b.txt", "B");
  // Error 17 is EEXIST: the existing target makes the rename fail, where a plain POSIX rename
  // would silently replace `b`.
  EXPECT_EQ(failure_of([&] { rename_file(a, b); }), "Failed to rename: File exists (os error 17)");
  EXPECT_EQ(read_file(b), "B");
  EXPECT_EQ(failure_of([&] { rename_file(t.path("missing"), t.path("c")); }),
            "Failed to rename: No such file or directory (os error 2)");
  rename_file(a, t.path("sub-less name.txt"));
  EXPECT_EQ(read_file(t.path("sub-less name.txt")), "A");
  EXPECT_FALSE(exists(a));
  // A link is renamed as a link.
  std::string l = t.link("ln", b);
  rename_file(l, t.path("ln2"));
  // The moved link still names `b`, which shows that the rename acted on the link and not on the
  // file behind it.
  EXPECT_EQ(fs::read_symlink(t.path("ln2")).string(), b);
}

TEST(DeleteFile, PermanentRemovalStaysInsideTheNamedTree) {
  TempTree t;
  std::string outside = t.dir("outside");
  std::string keep = t.file("outside/keep.txt", "keep");
  std::string victim = t.dir("victim");
  t.file("victim/a/b/c/deep.txt", "x");
  t.file("victim/.hidden", "h");
  std::string ro = t.file("victim/readonly.txt", "r");
  ::chmod(ro.c_str(), 0444);
  ::chmod(t.path("victim/a/b").c_str(), 0555);  // a read-only folder still empties
  // The links lead out of the victim, to a folder and to a file. A removal that followed either
  // one would take `keep.txt` with it.
  t.link("victim/link-to-outside", outside);
  t.link("victim/a/link-to-file", keep);
  t.link("victim/dangling", t.path("nowhere"));
  // A link to itself cannot be resolved at all, so the removal has to unlink it without following
  // it.
  t.link("victim/loop", t.path("victim/loop"));
  t.fifo("victim/pipe");
  // The byte 0xFE never occurs in valid UTF-8, so the name must travel as raw bytes. The space
  // after it also ends the hex escape.
  t.file("victim/bad\xfe name", "b");

  delete_file(victim, true, kNoTrash);
  EXPECT_FALSE(exists(victim));
  EXPECT_EQ(read_file(keep), "keep");
  EXPECT_TRUE(exists(outside));
}

TEST(DeleteFile, PermanentRemovalOfLinksAndFiles) {
  TempTree t;
  std::string dir = t.dir("dir");
  std::string inside = t.file("dir/in.txt", "in");
  std::string link = t.link("link-to-dir", dir);
  // `permanent_removal` checks the path without following links, so a link to a folder goes to
  // `remove_file` and not to `remove_tree`.
  delete_file(link, true, kNoTrash);
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(read_file(inside), "in");

  // However the link is spelt, the link goes and its folder keeps its files;
  // the trash is handed the link too.
  for (std::string spelling : {"/", "//", "///"}) {
    // To the kernel a trailing slash on a link means the folder behind it. The guard's returned
    // target must therefore have lost the slashes before anything is removed.
    SCOPED_TRACE(spelling);
    t.link("link-to-dir", dir);
    delete_file(link + spelling, true, kNoTrash);
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(read_file(inside), "in");
    std::string trashed;
    t.link("link-to-dir", dir);
    move_to_trash(link + spelling, [&](const std::string& p) { trashed = p; });
    EXPECT_EQ(trashed, link);
    // The recording trash removed nothing, so the link has to go here before the next spelling
    // creates it again.
    fs::remove(link);
  }

  std::string ro = t.file("ro.txt", "r");
  ::chmod(ro.c_str(), 0444);
  // On Linux, unlinking needs write permission on the folder and not on the file, so mode 0444 is
  // no obstacle.
  delete_file(ro, true, kNoTrash);
  EXPECT_FALSE(exists(ro));

  // A missing path has no status, so it falls through to `remove_file`, and the error speaks of a
  // file.
  EXPECT_EQ(failure_of([&] { delete_file(t.path("missing.txt"), true, kNoTrash); }),
            "Failed to delete file: No such file or directory (os error 2)");
}

TEST(DeleteFile, RefusingTrashLeavesTheItemAndSaysWhy) {
  TempTree t;
  std::string f = t.file("keep.txt", "k");
  std::vector<std::string> asked;
  TrashFn refusing = [&](const std::string& p) {
    asked.push_back(p);
    throw std::runtime_error("Unable to find or create trash directory");
  };
  EXPECT_EQ(failure_of([&] { delete_file(f, false, refusing); }),
            "Failed to move to trash: Unable to find or create trash directory");
  EXPECT_EQ(read_file(f), "k");
  EXPECT_EQ(failure_of([&] { move_to_trash(f, refusing); }),
            "Failed to move to trash: Unable to find or create trash directory");
  // Both entry points handed over the same path, once each, with no retry after the refusal.
  EXPECT_EQ(asked, (std::vector<std::string>{f, f}));
  // The guard runs before the trash is called, so `asked` stays at two entries.
  EXPECT_EQ(failure_of([&] { move_to_trash("/", refusing); }), "Cannot delete root directory");
  EXPECT_EQ(asked.size(), 2u);
}

// A drive whose trash cannot take anything says so by its kind, which the
// window offers permanent deletion for; a failure on one item keeps its own.
TEST(DeleteFile, TheTrashsRefusalKeepsItsKind) {
  TempTree t;
  const std::string f = t.file("keep.txt", "k");
  struct Case {
    base::ErrorKind thrown;
    base::ErrorKind seen;
  };
  for (auto [thrown, seen] : {Case{base::ErrorKind::Unsupported, base::ErrorKind::Unsupported},
                              Case{base::ErrorKind::Io, base::ErrorKind::Io}}) {
    TrashFn refusing = [&](const std::string&) {
      throw base::KindedError(thrown, std::string(platform::kNoTrashHere));
    };
    // Caught by hand because `failure_of` keeps only the text, and the kind is what matters here.
    try {
      delete_file(f, false, refusing);
      ADD_FAILURE() << "the refusal was not reported";
    } catch (const base::KindedError& e) {
      EXPECT_EQ(e.kind(), seen);
      EXPECT_EQ(std::string(e.what()), "Failed to move to trash: " + std::string(platform::kNoTrashHere));
    }
  }
  EXPECT_EQ(read_file(f), "k");
}

// GIO's trash in a child process whose home and data folder are the test
// tree, so that nothing lands in the user's real trash.
TEST(MoveToTrash, GioMovesItemsIntoTheFreedesktopTrash) {
  TempTree t;
  std::string home = t.dir("home");
  std::string item = t.file("home/doc.txt", "d");
  std::string folder = t.dir("home/folder");
  t.file("home/folder/x", "x");
  // Only the child changes its environment. Its results come back through a pipe, because its
  // memory is separate from the parent's.
  std::string result = [&] {
    int fds[2];
    if (::pipe(fds) != 0) return std::string("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
      // Each item adds its error text and a bar. Two successes followed by a failure therefore
      // read "||Failed to move to trash: ...|".
      std::string out;
      for (const auto& p : {item, folder, t.path("home/missing")}) {
        out += failure_of([&] { move_to_trash(p, platform::move_to_trash); });
        out += "|";
      }
      // The child sends its report and leaves through `_exit`, which skips destructors and the
      // rest of the test run; both belong to the parent.
      ssize_t n = ::write(fds[1], out.data(), out.size());
      (void)n;
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has just closed its own write end. Otherwise the read loop would never see end of
    // file once the child is gone.
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
  }();
  // Only the start is compared, as the rest of the third message is the reason reported for the
  // missing item.
  EXPECT_TRUE(result.starts_with("||Failed to move to trash: ")) << result;
  EXPECT_FALSE(exists(item));
  EXPECT_FALSE(exists(folder));
  // A freedesktop trash keeps the items under `files` and a matching record of each origin under
  // `info`.
  std::string trash = home + "/.local/share/Trash";
  EXPECT_EQ(read_file(trash + "/files/doc.txt"), "d");
  EXPECT_EQ(read_file(trash + "/files/folder/x"), "x");
  EXPECT_NE(read_file(trash + "/info/doc.txt.trashinfo").find("Path="), std::string::npos);
}

TEST(DeleteFileSecure, OverwritesThenRemovesRegularFilesOnly) {
  TempTree t;
  std::string dir = t.dir("folder");
  // The folder check comes before the branch on `secure`, so both modes give the same refusal.
  for (bool secure : {false, true})
    EXPECT_EQ(failure_of([&] { delete_file_secure(dir, secure); }),
              "Secure delete is only supported for files, not directories");
  // That check follows links, so a link to a folder is refused as well.
  std::string link_to_dir = t.link("dir-link", dir);
  EXPECT_EQ(failure_of([&] { delete_file_secure(link_to_dir, true); }),
            "Secure delete is only supported for files, not directories");

  // An empty file has no bytes to overwrite but must still be removed.
  std::string empty = t.file("empty.bin");
  delete_file_secure(empty, true);
  EXPECT_FALSE(exists(empty));

  std::string data = t.file("data.bin", std::string(10000, 'S'));
  delete_file_secure(data, true);
  EXPECT_FALSE(exists(data));
  // Counting the entries also catches anything left behind under another name, which a check of
  // `data.bin` alone would miss.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.root()), fs::directory_iterator()), 2);  // folder, dir-link

  std::string plain = t.file("plain.bin", "p");
  delete_file_secure(plain, false);
  EXPECT_FALSE(exists(plain));
  EXPECT_EQ(failure_of([&] { delete_file_secure(t.path("missing"), false); }),
            "Failed to delete file: No such file or directory (os error 2)");
  // The guard answers first, before any look at the file system for a folder.
  EXPECT_EQ(failure_of([&] { delete_file_secure(" ", true); }), "Cannot delete empty path");
}

TEST(DeleteFileSecure, NeverReachesBeyondTheNamedFile) {
  TempTree t;
  std::string target = t.file("target.txt", "precious");
  std::string link = t.link("link.txt", target);
  // The link goes while its target keeps its content: overwriting through the link would have
  // destroyed "precious".
  delete_file_secure(link, true);
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(read_file(target), "precious");

  std::string other = t.path("other-name.txt");
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  // The file now has two names, and a link count of 2 is above the 1 allowed, so the call fails
  // before a byte is overwritten.
  EXPECT_NE(failure_of([&] { delete_file_secure(target, true); }).find("hard links"), std::string::npos);
  EXPECT_EQ(read_file(other), "precious");

  std::string pipe = t.fifo("pipe");
  // A pipe is neither a folder nor a regular file, so it passes both status checks. The refusal
  // comes from `shred_file`, whose text is passed on unchanged.
  EXPECT_EQ(failure_of([&] { delete_file_secure(pipe, true); }), "IO error: Not a regular file: " + pipe);
  EXPECT_TRUE(exists(pipe));
}

}  // namespace
}  // namespace morvane::app::tools
