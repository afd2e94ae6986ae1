// The file layer as a hostile local user and a careful one see it: the
// output name is looked up once, a replaced file keeps everything but its
// bytes, nothing a failed run made is left behind, and every failure gives
// its true reason. POSIX only; real programs and real files, except the race,
// which is driven through the platform interface in this process.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convert_support.h"
#include "harness.h"
#include "system/platform.h"

namespace {

#ifndef _WIN32

constexpr uid_t NOBODY = 65534;

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string attribute(const std::string& path, const char* name) {
  char value[4096];
  ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

// strace traces the programs; a sanitizer build's leak checker cannot run
// under a tracer and would add its complaint to their stderr.
void prepare_for_strace() {
#ifdef KEL_SANITIZED
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
}

bool command_exists(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// For the tests that hold a program back or fail its calls with strace.
#define SKIP_UNLESS_STRACE_CAN_TRACE()                                      \
  SKIP_UNDER_QEMU_USER("strace would trace the emulator, not the program"); \
  if (!command_exists("strace")) GTEST_SKIP() << "strace is not installed"; \
  prepare_for_strace()

// A folder with in.o and the image a plain run of the program makes of it.
struct prepared_folder {
  temp_dir dir;
  std::string expected;
  std::string report;  // what the plain run printed
  explicit prepared_folder(const program_case& p, size_t code_length = 40) {
    make_object(describe("", pattern_bytes(code_length, 5), "\x01\x02"), dir.file("in.o"));
    run_result r = run_program(p.path, p.words({"in.o", "expected"}), {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    expected = read_file(dir.file("expected"));
    report = r.out;
    std::filesystem::remove(dir.file("expected"));
  }
};

#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root: files of another owner"

// --- the name is looked up once ---------------------------------------------

// Another user swaps the output's name for a link to some other file after
// the open: the run fails, naming the output, and neither file changes; the
// image never goes to a file the name no longer holds.
TEST(FileLayer, ANameSwappedAfterTheOpenReplacesNothingElse) {
  temp_dir dir;
  write_file(dir.file("out"), "old output");
  write_file(dir.file("precious"), "precious");
  platform_output* out = nullptr;
  ASSERT_EQ(platform_output_open(dir.file("out").c_str(), false, &out), 0);
  // The opened file keeps a name of its own, so that what it got can be read.
  ASSERT_EQ(link(dir.file("out").c_str(), dir.file("opened").c_str()), 0);
  ASSERT_EQ(unlink(dir.file("out").c_str()), 0);
  ASSERT_EQ(symlink("precious", dir.file("out").c_str()), 0);
  ASSERT_EQ(platform_output_write(out, "image", 5), 0);
  EXPECT_EQ(platform_output_finish(out, true), EEXIST);
  EXPECT_EQ(read_file(dir.file("precious")), "precious");
  EXPECT_TRUE(S_ISLNK(status_of(dir.file("out")).st_mode));
  EXPECT_EQ(read_file(dir.file("opened")), "old output");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"out", "opened", "precious"}));
}

// The output's name removed during the run (another run that had created
// it gave up): a replacement puts its image under the free name; a file
// written in place has no name left and the run fails with the reason.
TEST(FileLayer, AnOutputRemovedDuringTheRunIsNeverReportedWritten) {
  temp_dir dir;
  write_file(dir.file("out"), "old output");
  platform_output* out = nullptr;
  ASSERT_EQ(platform_output_open(dir.file("out").c_str(), false, &out), 0);
  ASSERT_EQ(unlink(dir.file("out").c_str()), 0);
  ASSERT_EQ(platform_output_write(out, "image", 5), 0);
  EXPECT_EQ(platform_output_finish(out, true), 0);
  EXPECT_EQ(read_file(dir.file("out")), "image");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out"});

  // Another file put under the free name meanwhile is not replaced.
  ASSERT_EQ(platform_output_open(dir.file("out").c_str(), false, &out), 0);
  ASSERT_EQ(unlink(dir.file("out").c_str()), 0);
  write_file(dir.file("out"), "somebody else's");
  ASSERT_EQ(platform_output_write(out, "image", 5), 0);
  EXPECT_EQ(platform_output_finish(out, true), EEXIST);
  EXPECT_EQ(read_file(dir.file("out")), "somebody else's");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out"});

  // Written in place (a new file, and one of two links): nothing to rename.
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked);
    std::filesystem::remove(dir.file("out"));
    if (linked) {
      write_file(dir.file("out"), "old");
      ASSERT_EQ(link(dir.file("out").c_str(), dir.file("other").c_str()), 0);
    }
    ASSERT_EQ(platform_output_open(dir.file("out").c_str(), false, &out), 0);
    ASSERT_EQ(unlink(dir.file("out").c_str()), 0);
    ASSERT_EQ(platform_output_write(out, "image", 5), 0);
    EXPECT_EQ(platform_output_finish(out, true), ENOENT);
    EXPECT_FALSE(file_exists(dir.file("out")));
    std::filesystem::remove(dir.file("other"));
  }
}

// The kernel refuses to follow a link that another user planted in a sticky
// world-writable folder; so does the program, since it opens the name.
TEST(FileLayer, TheKernelsProtectionOfStickyFoldersHolds) {
  SKIP_UNLESS_ROOT();
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protected_symlinks = 0;
  if (!(setting >> protected_symlinks) || protected_symlinks != 1)
    GTEST_SKIP() << "fs.protected_symlinks is not 1 on this machine";
  temp_dir dir;
  make_object(describe("", "\x90", "\x01"), dir.file("in.o"));
  std::filesystem::create_directory(dir.file("private"));
  ASSERT_EQ(chmod(dir.file("private").c_str(), 0700), 0);
  write_file(dir.file("private/secret"), "secret");
  std::filesystem::create_directory(dir.file("shared"));
  ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
  ASSERT_EQ(symlink(dir.file("private/secret").c_str(), dir.file("shared/out.bin").c_str()), 0);
  ASSERT_EQ(lchown(dir.file("shared/out.bin").c_str(), NOBODY, NOBODY), 0);
  run_result r = run_program(KELBIN_PATH, {"in.o", "shared/out.bin"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelbin: could not open output file shared/out.bin\nkelbin: Permission denied\n");
  EXPECT_EQ(read_file(dir.file("private/secret")), "secret");
}

// --- a replaced file keeps what the user had ----------------------------------

TEST(FileLayer, AFileOfAnotherOwnerKeepsOwnerAndSetIdBits) {
  SKIP_UNLESS_ROOT();
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected, report] = folder;
    for (mode_t mode : {04755, 02750, 0640}) {
      write_file(dir.file("s"), "old");
      ASSERT_EQ(chown(dir.file("s").c_str(), NOBODY, NOBODY), 0);
      ASSERT_EQ(chmod(dir.file("s").c_str(), mode), 0);
      run_result r = run_program(p.path, p.words({"in.o", "s"}), {.working_directory = dir.path()});
      EXPECT_EQ(r.status, 0) << r.err;
      struct stat st = status_of(dir.file("s"));
      EXPECT_EQ(st.st_uid, NOBODY);
      EXPECT_EQ(st.st_gid, NOBODY);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(read_file(dir.file("s")), expected);
    }
  }
}

// The kernel clears set-ID bits and file capabilities at every write into a
// file that has them: a replacement gives them back after its last write.
// nobody replaces its own set-user-ID file; root replaces one with a
// capability.
TEST(FileLayer, AReplacementKeepsSetIdBitsAndCapabilities) {
  SKIP_UNLESS_ROOT();
  // cap_net_raw, effective: a capability set of revision 2, little-endian.
  const std::string capability("\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected, report] = folder;
    std::filesystem::create_directory(dir.file("own"));
    ASSERT_EQ(chown(dir.file("own").c_str(), NOBODY, NOBODY), 0);
    write_file(dir.file("own/p"), "old");
    ASSERT_EQ(chown(dir.file("own/p").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod(dir.file("own/p").c_str(), 04755), 0);
    run_result r =
        run_program(p.path, p.words({"../in.o", "p"}), {.working_directory = dir.file("own"), .unprivileged = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_of(dir.file("own/p")).st_mode & 07777, 04755);
    EXPECT_EQ(read_file(dir.file("own/p")), expected);
    EXPECT_EQ(entries(dir.file("own")), std::set<std::string>{"p"});

    write_file(dir.file("cap"), "old");
    ASSERT_EQ(chmod(dir.file("cap").c_str(), 0755), 0);
    if (setxattr(dir.file("cap").c_str(), "security.capability", capability.data(), capability.size(), 0) != 0)
      GTEST_SKIP() << "file capabilities cannot be set here: " << std::strerror(errno);
    std::string before = attribute(dir.file("cap"), "security.capability");
    r = run_program(p.path, p.words({"in.o", "cap"}), {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(attribute(dir.file("cap"), "security.capability"), before);
    EXPECT_EQ(read_file(dir.file("cap")), expected);
  }
}

TEST(FileLayer, AttributesAndAclsAreKept) {
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected, report] = folder;
    write_file(dir.file("x"), "old");
    if (setxattr(dir.file("x").c_str(), "user.origin", "build 7", 7, 0) != 0)
      GTEST_SKIP() << "the file system here keeps no user attributes";
    run_result r = run_program(p.path, p.words({"in.o", "x"}), {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(attribute(dir.file("x"), "user.origin"), "build 7");
    EXPECT_EQ(read_file(dir.file("x")), expected);

    if (!command_exists("setfacl")) GTEST_SKIP() << "setfacl (package acl) is not installed";
    write_file(dir.file("g"), "old");
    ASSERT_EQ(chmod(dir.file("g").c_str(), 0640), 0);
    ASSERT_EQ(std::system(("setfacl -m u:nobody:rw " + dir.file("g")).c_str()), 0);
    std::string acl = attribute(dir.file("g"), "system.posix_acl_access");
    mode_t mode = status_of(dir.file("g")).st_mode & 07777;
    r = run_program(p.path, p.words({"in.o", "g"}), {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(attribute(dir.file("g"), "system.posix_acl_access"), acl);
    EXPECT_EQ(status_of(dir.file("g")).st_mode & 07777, mode);
    EXPECT_EQ(read_file(dir.file("g")), expected);
  }
}

TEST(FileLayer, EveryHardLinkShowsTheNewImage) {
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected, report] = folder;
    write_file(dir.file("a"), "old bytes, longer than the image will be ......................................");
    ASSERT_EQ(link(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    ino_t inode = status_of(dir.file("a")).st_ino;
    run_result r = run_program(p.path, p.words({"in.o", "a"}), {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("a")), expected);
    EXPECT_EQ(read_file(dir.file("b")), expected);
    EXPECT_EQ(status_of(dir.file("a")).st_ino, inode);
  }
}

// A file mounted over cannot be renamed over (EBUSY); it is writable, so the
// finished image is copied into it.
TEST(FileLayer, ARefusedRenameFallsBackToCopyingInPlace) {
  SKIP_UNLESS_ROOT();
  prepared_folder folder(PROGRAMS[0]);
  auto& [dir, expected, report] = folder;
  (void)report;
  write_file(dir.file("source"), "old");
  write_file(dir.file("out"), "old");
  std::string mount = "mount --bind " + dir.file("source") + " " + dir.file("out") + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot bind-mount a file here";
  run_result r = run_program(KELBIN_PATH, {"in.o", "out"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("out")), expected);
  EXPECT_EQ(std::system(("umount " + dir.file("out")).c_str()), 0);
  EXPECT_EQ(read_file(dir.file("source")), expected);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.o", "in.o.kmo", "out", "source"}));
}

// --- nothing left behind ------------------------------------------------------

// A run that fails removes the file it created: a new name, and the target
// of a dangling symbolic link (created through the link, the link stays).
TEST(FileLayer, AFailedRunRemovesTheFileItCreated) {
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    temp_dir dir;
    make_object(describe("", pattern_bytes(1 << 20, 9), "\x01"), dir.file("in.o"));
    std::filesystem::create_directory(dir.file("images"));
    ASSERT_EQ(symlink("images/target", dir.file("link").c_str()), 0);
    for (const char* output : {"new", "link"}) {
      run_result r = run_program(p.path, p.words({"in.o", output}),
                                 {.working_directory = dir.path(), .file_size_limit = 64 << 10});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string(p.name) + ": error writing to " + output + "\n" + p.name + ": File too large\n");
    }
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.o", "in.o.kmo", "images", "link"}));
    EXPECT_TRUE(entries(dir.file("images")).empty());
    run_result made = run_program(p.path, p.words({"in.o", "link"}), {.working_directory = dir.path()});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(entries(dir.file("images")), std::set<std::string>{"target"});
  }
}

// A new output has nothing old to keep: it is written where it is, with no
// temporary renamed over it.
TEST(FileLayer, ANewOutputIsWrittenInPlace) {
  SKIP_UNLESS_STRACE_CAN_TRACE();
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    std::string trace = folder.dir.file("trace");
    std::vector<std::string> traced = {"-qq", "-o", trace, "-e", "trace=openat,linkat,renameat,renameat2", p.path};
    for (const std::string& word : p.words({"in.o", "new"})) traced.push_back(word);
    run_result r = run_program("/usr/bin/strace", traced, {.working_directory = folder.dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(folder.dir.file("new")), folder.expected);
    std::string calls = read_file(trace);
    for (const char* call : {"O_TMPFILE", "linkat(", "rename"}) EXPECT_EQ(calls.find(call), std::string::npos) << call;
  }
}

// Two runs on one name: the file that run B replaces is removed (run A,
// which created it, gave up) or replaced by another file while B writes.
// strace holds B back once its temporary exists. B puts its image under the
// free name, or fails naming the output; never status 0 without the image.
TEST(FileLayer, ARunWhoseOutputWasRemovedOrReplacedMeanwhileSaysSo) {
  SKIP_UNLESS_STRACE_CAN_TRACE();
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected, report] = folder;
    for (bool replaced : {false, true}) {
      SCOPED_TRACE(replaced);
      write_file(dir.file("out"), "A's");
      std::filesystem::remove(dir.file("trace"));
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        int err_fd = open((dir.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(dir.path().c_str()) != 0 || null_fd < 0 || err_fd < 0 || dup2(null_fd, 1) < 0 || dup2(err_fd, 2) < 0)
          _exit(126);
        const char* first = p.option != nullptr ? p.option : "in.o";
        const char* second = p.option != nullptr ? "in.o" : "out";
        const char* third = p.option != nullptr ? "out" : nullptr;
        execlp("strace", "strace", "-qq", "-o", "trace", "-e", "trace=fchmod", "-e",
               "inject=fchmod:delay_enter=1000000:when=1", p.path, first, second, third, static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int wait = 0; wait < 500 && read_file(dir.file("trace")).find("fchmod(") == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::filesystem::remove(dir.file("out"));
      if (replaced) write_file(dir.file("out"), "another");
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      std::string err = read_file(dir.file("err"));
      if (replaced) {
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(err, std::string(p.name) + ": error writing to out\n" + p.name + ": File exists\n");
        EXPECT_EQ(read_file(dir.file("out")), "another");
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << err;
        EXPECT_EQ(read_file(dir.file("out")), expected);
      }
      EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.o", "in.o.kmo", "out", "trace", "err"}));
    }
  }
}

TEST(FileLayer, KelmkKeepsTheOldObjectWhenTheDiskIsFull) {
  temp_dir dir;
  write_file(dir.file("obj.o"), "OLD\n");
  write_file(dir.file("large.kmo"), "segment type=1\n  zeros 200000\n");
  run_result r =
      run_program(KELMK_PATH, {"large.kmo", "obj.o"}, {.working_directory = dir.path(), .file_size_limit = 64 << 10});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelmk: obj.o: File too large\n");
  EXPECT_EQ(read_file(dir.file("obj.o")), "OLD\n");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"large.kmo", "obj.o"}));
}

// Where the file system refuses unnamed temporaries, the named one that
// takes their place is removed when the run is ended by a signal, and the
// program ends by that signal. strace refuses the unnamed temporary and slows
// the reads of the segments, so that the signal meets the run while the
// temporary exists.
TEST(FileLayer, ASignalRemovesTheNamedTemporary) {
  SKIP_UNLESS_STRACE_CAN_TRACE();
  temp_dir dir;
  make_object(describe("", pattern_bytes(1 << 16, 3), "\x01"), dir.file("in.o"));
  write_file(dir.file("out"), "old");
  // Which openat call asks for the unnamed temporary.
  std::string trace = dir.file("trace");
  std::string traced = "strace -f -qq -e trace=openat -o " + trace + " " + KELBIN_PATH + " in.o out >/dev/null 2>&1";
  ASSERT_EQ(std::system(("cd " + dir.path() + " && " + traced).c_str()), 0);
  std::ifstream lines(trace);
  int call = 0, unnamed_call = 0;
  for (std::string line; std::getline(lines, line) && unnamed_call == 0;) {
    if (line.find("openat(") == std::string::npos) continue;
    ++call;
    if (line.find("O_TMPFILE") != std::string::npos) unnamed_call = call;
  }
#ifdef KEL_USE_O_TMPFILE
  if (unnamed_call == 0) GTEST_SKIP() << "the file system here has no unnamed temporaries";
  std::string refuse = "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed_call);
#else
  // Built without unnamed temporaries: every temporary is named.
  std::string refuse = "trace=openat,pread64";
#endif
  write_file(dir.file("out"), "old");

  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int null_fd = open("/dev/null", O_WRONLY);
      if (chdir(dir.path().c_str()) != 0 || null_fd < 0 || dup2(null_fd, 1) < 0) _exit(126);
      execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat,pread64", "-e", refuse.c_str(),
             "-e", "inject=pread64:delay_enter=300000", KELBIN_PATH, "in.o", "out", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The temporary's name carries the program's process id.
    pid_t program = 0;
    for (int wait = 0; wait < 500 && program == 0; ++wait) {
      for (const auto& name : entries(dir.path()))
        if (name.rfind(".kelmo-", 0) == 0) program = static_cast<pid_t>(std::stoul(name.substr(7), nullptr, 16));
      if (program == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(program, 0) << "no named temporary appeared";
    kill(program, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    // strace ends as the program it ran did.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(read_file(dir.file("out")), "old");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.o", "in.o.kmo", "out", "trace"}));
  }
}

// --- the true reason ----------------------------------------------------------

TEST(FileLayer, OutputNamesThatCannotBeOpenedGiveTheirReason) {
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    temp_dir dir;
    make_object(describe("", "\x90", "\x01"), dir.file("in.o"));
    write_file(dir.file("regf"), "old");
    std::filesystem::create_directory(dir.file("folder"));
    const std::string prog = p.name;
    struct open_case {
      const char* output;
      const char* reason;
    };
    for (const auto& c : {open_case{"", "No such file or directory"}, open_case{"regf/", "Not a directory"},
                          open_case{"nodir/", "No such file or directory"}, open_case{"folder/", "Is a directory"}}) {
      SCOPED_TRACE(c.output);
      run_result r = run_program(p.path, p.words({"in.o", c.output}), {.working_directory = dir.path()});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, report_lines("in.o", 0, 16, 0, 0x10, 0x20));
      EXPECT_EQ(r.err, prog + ": could not open output file " + c.output + "\n" + prog + ": " + c.reason + "\n");
    }
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.o", "in.o.kmo", "regf", "folder"}));
  }
}

// The output past kelsrec's S0 record, which names the input: the same
// records whatever the input's name. Other outputs whole.
std::string past_name_record(const program_case& p, const std::string& text) {
  return std::string(p.name) == "kelsrec" ? text.substr(text.find('\n') + 1) : text;
}

TEST(FileLayer, InputsThatArePipesOrFoldersAreTakenAsTheyAre) {
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected, report] = folder;
#ifndef KEL_QEMU_USER  // a shell cannot start the emulated program
    const std::string option = p.option != nullptr ? std::string(" ") + p.option : "";
    run_result piped = run_program("/bin/sh", {"-c", std::string("cat in.o | ") + p.path + option + " /dev/stdin out"},
                                   {.working_directory = dir.path()});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "relocating /dev/stdin" + report.substr(std::string("relocating in.o").size()));
    EXPECT_EQ(past_name_record(p, read_file(dir.file("out"))), past_name_record(p, expected));
#endif

    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::string fifo_path = dir.file("fifo"), object = read_file(dir.file("in.o"));
    std::thread writer([&fifo_path, &object] { write_file(fifo_path, object); });
    run_result fifo = run_program(p.path, p.words({"fifo", "out2"}), {.working_directory = dir.path()});
    writer.join();
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(past_name_record(p, read_file(dir.file("out2"))), past_name_record(p, expected));

    run_result folder_input = run_program(p.path, p.words({".", "out3"}), {.working_directory = dir.path()});
    EXPECT_EQ(folder_input.status, 1);
    EXPECT_EQ(folder_input.err, std::string(p.name) + ":.: could not open file\n" + p.name + ": Is a directory\n");
    EXPECT_FALSE(file_exists(dir.file("out3")));
  }
}

// A segment copied as it is goes inside the kernel where its offset in the
// input and its place in the image lie alike within a page, and through a
// buffer elsewhere (the code here, behind its 24 bytes of headers); the data
// lies 34 bytes further on in the input than in the image, which the gap up
// to -p 0x1000 takes up.
TEST(FileLayer, SegmentsThatLieAlikeWithinAPageAreCopiedInsideTheKernel) {
#ifndef KEL_USE_COPY_FILE_RANGE
  GTEST_SKIP() << "built without copy_file_range";
#endif
  SKIP_UNLESS_STRACE_CAN_TRACE();
  temp_dir dir;
  std::string code = pattern_bytes((1 << 20) + 4062, 23), data = pattern_bytes(70000, 24);
  make_object(describe("", code, data), dir.file("in.o"));
  std::string trace = dir.file("trace");
  run_result r =
      run_program("/usr/bin/strace",
                  {"-qq", "-o", trace, "-e", "trace=copy_file_range", KELBIN_PATH, "-p", "0x1000", "in.o", "out"},
                  {.working_directory = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.file("out")) == code + std::string(34, '\0') + data);
  std::string calls = read_file(trace);
  // The data from its offset in the input; the code (from offset 24) not.
  EXPECT_NE(calls.find("[1052672]"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("[24]"), std::string::npos) << calls;
}

// What Linux offers beyond POSIX is used where the build found it, and a
// build without it (the preset posix) makes none of its calls: no unnamed
// temporary, no name from /proc/self/fd, no copy inside the kernel, no
// mapping of the input. The object is large enough to be mapped, its data
// lie alike within a page in input and image, and the output is replaced.
TEST(FileLayer, LinuxExtensionsAreUsedOnlyWhereBuiltIn) {
  SKIP_UNLESS_STRACE_CAN_TRACE();
  struct extension {
    const char* call;  // what strace shows of it
    bool built;
  };
  const extension extensions[] = {
#ifdef KEL_USE_O_TMPFILE
      {"O_TMPFILE", true},
#else
      {"O_TMPFILE", false},
#endif
#ifdef KEL_USE_PROC_FD
      {"/proc/self/fd", true},
#else
      {"/proc/self/fd", false},
#endif
#ifdef KEL_USE_COPY_FILE_RANGE
      {"copy_file_range(", true},
#else
      {"copy_file_range(", false},
#endif
#ifdef KEL_USE_INPUT_MAPPING
      {"PROT_READ, MAP_PRIVATE, ", true},
#else
      {"PROT_READ, MAP_PRIVATE, ", false},
#endif
  };
  temp_dir dir;
  std::string code = pattern_bytes(4062, 25), data = pattern_bytes(4096, 26);
  make_object("segment type=1 number=0\n" + content_lines(code) + "  zeros 4194304\nsegment type=2 number=1\n" +
                  content_lines(data),
              dir.file("in.o"));
  write_file(dir.file("out"), "old");
  std::string trace = dir.file("trace");
  run_result r = run_program("/usr/bin/strace",
                             {"-qq", "-o", trace, "-e", "trace=openat,readlink,linkat,copy_file_range,mmap",
                              KELBIN_PATH, "-p", "0x1000", "in.o", "out"},
                             {.working_directory = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.file("out")) == code + std::string(4194304 + 34, '\0') + data);
  std::string calls = read_file(trace);
  for (const auto& e : extensions)
    EXPECT_EQ(calls.find(e.call) != std::string::npos, e.built) << e.call << "\n" << calls;
}

// A mapped input cut while strace holds the run back at `hold`: at a page
// boundary (the bytes behind it raise SIGBUS) and within a page (they read
// as zeros). Each time the run ends as a short read of the input, and the
// old output stays.
void expect_cut_under_the_mapping(const temp_dir& dir, const std::string& object, const std::string& hold,
                                  const char* name, const std::vector<std::string>& args) {
  for (int shorten_to : {8192, 8000}) {
    SCOPED_TRACE(shorten_to);
    make_object(object, dir.file("in.o"));
    write_file(dir.file("out"), "old");
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      truncate(dir.file("in.o").c_str(), shorten_to);
    });
    std::vector<std::string> held = {"-qq", "-o", "/dev/null", "-e", hold};
    held.insert(held.end(), args.begin(), args.end());
    run_result r = run_program("/usr/bin/strace", held, {.working_directory = dir.path()});
    cutter.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(name) + ":in.o: error reading file\n" + name + ": unexpected end of file\n");
    EXPECT_EQ(read_file(dir.file("out")), "old");
  }
}

// The header records are decoded through a mapping of the input. One that
// another process shortens meanwhile is named as a short read, as one
// shortened under a read is, never ended by SIGBUS. strace holds the run back, after the mapping is guarded and before
// the records are decoded, at the close of the reader's stream.
TEST(FileLayer, AnInputShortenedWhileItsHeaderIsDecodedIsNamed) {
#ifndef KEL_USE_INPUT_MAPPING
  GTEST_SKIP() << "built without the input mapping";
#endif
  SKIP_UNLESS_STRACE_CAN_TRACE();
  std::string records;
  for (int at = 0; at < 64 * 1024; at += 16)
    records += "relocation patch_offset=" + std::to_string(at) + " patch_width=4 target_segment=1\n";
  // Large enough to be mapped.
  std::string object = records + "segment type=1 number=0\n" + content_lines(pattern_bytes(64 * 1024, 6)) +
                       "  zeros 4194304\nsegment type=2 number=1\n  01\n";
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    temp_dir dir;
    make_object(object, dir.file("in.o"));
    // Which close call follows the guarding of the mapping (the sanitizers
    // make calls of their own before it).
    std::string trace = dir.file("trace");
    run_result traced =
        run_program("/usr/bin/strace", {"-qq", "-o", trace, "-e", "trace=rt_sigaction,close", p.path, "in.o", "out"},
                    {.working_directory = dir.path()});
    ASSERT_EQ(traced.status, 0) << traced.err;
    std::ifstream lines(trace);
    int closes = 0, held_close = 0;
    bool guarded = false;
    for (std::string line; std::getline(lines, line) && held_close == 0;) {
      guarded = guarded || line.find("rt_sigaction(SIGBUS, {") != std::string::npos;
      if (line.find("close(") == std::string::npos) continue;
      ++closes;
      if (guarded) held_close = closes;
    }
    ASSERT_NE(held_close, 0) << "no close behind the guarding of SIGBUS";
    expect_cut_under_the_mapping(dir, object, "inject=close:delay_exit=1s:when=" + std::to_string(held_close), p.name,
                                 {p.path, "in.o", "out"});
  }
}

// An input that another process shortens while the image is written is
// named as the culprit; strace holds the copy back until it is cut.
TEST(FileLayer, AnInputShortenedDuringTheRunIsNamed) {
  SKIP_UNLESS_STRACE_CAN_TRACE();
  struct shorten_case {
    const char* name;
    const char* path;
    const char* held_call;  // the first call that reads the segments
  };
  for (const auto& c : {shorten_case{"kelbin", KELBIN_PATH, "pread64"}, shorten_case{"kelhex", KELHEX_PATH, "pread64"},
                        shorten_case{"kelsrec", KELSREC_PATH, "pread64"}}) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    make_object(describe("", pattern_bytes(1 << 16, 4), "\x01"), dir.file("in.o"));
    write_file(dir.file("out"), "old");
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      truncate(dir.file("in.o").c_str(), 100);
    });
    std::string hold = std::string("inject=") + c.held_call + ":delay_enter=1s:when=1";
    run_result r = run_program("/usr/bin/strace", {"-qq", "-o", "/dev/null", "-e", hold, c.path, "in.o", "out"},
                               {.working_directory = dir.path()});
    cutter.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.name) + ":in.o: error reading file\n" + c.name + ": unexpected end of file\n");
    EXPECT_EQ(read_file(dir.file("out")), "old");
  }
}

// With a checksum, kelbin sums a large segment from a mapping of the input
// on a thread beside the kernel's copy of it. An input shortened under that
// mapping is named as a short read, never ended by SIGBUS on either thread:
// strace holds the run back as the mapping is made, before the sum begins.
TEST(FileLayer, AnInputShortenedUnderTheChecksumIsNamed) {
#ifndef KEL_USE_INPUT_MAPPING
  GTEST_SKIP() << "built without the input mapping";
#endif
  SKIP_UNLESS_STRACE_CAN_TRACE();
  temp_dir dir;
  const std::string object = describe("", pattern_bytes(2 << 20, 7), "\x01");
  make_object(object, dir.file("in.o"));
  const std::vector<std::string> args = {"-q", "--checksum", "crc32", "in.o", "out"};
  // Which mmap call maps the input: the last before SIGBUS is guarded (the
  // sanitizers make calls of their own before it).
  std::string trace = dir.file("trace");
  std::vector<std::string> traced_args = {"-qq", "-o", trace, "-e", "trace=rt_sigaction,mmap", KELBIN_PATH};
  traced_args.insert(traced_args.end(), args.begin(), args.end());
  run_result traced = run_program("/usr/bin/strace", traced_args, {.working_directory = dir.path()});
  ASSERT_EQ(traced.status, 0) << traced.err;
  std::ifstream lines(trace);
  int mmaps = 0, held_mmap = 0;
  for (std::string line; std::getline(lines, line) && held_mmap == 0;) {
    if (line.find("rt_sigaction(SIGBUS, {") != std::string::npos) held_mmap = mmaps;
    if (line.find("mmap(") != std::string::npos) ++mmaps;
  }
  ASSERT_NE(held_mmap, 0) << "no mapping before the guarding of SIGBUS";
  std::vector<std::string> program = {KELBIN_PATH};
  program.insert(program.end(), args.begin(), args.end());
  expect_cut_under_the_mapping(dir, object, "inject=mmap:delay_exit=1s:when=" + std::to_string(held_mmap), "kelbin",
                               program);
}

// kelmk reads its description once; one that is written while it is read
// (the bytes already read, those still to come, or its length) is named, and
// the old object stays: what was read may be no text the file ever held.
// strace holds the second read of the text back (the first took a block of
// it) until the text is changed.
TEST(FileLayer, ADescriptionChangedWhileItIsReadIsNamed) {
  SKIP_UNLESS_STRACE_CAN_TRACE();
  const std::string text =
      "relocation patch_segment=0 patch_offset=1 patch_width=2 target_segment=1\n"
      "segment type=1\n  B8 00 00\n" +
      std::string(3 << 20, '#') + "\n  C3\n";
  struct change_case {
    const char* name;
    std::string::size_type at;  // npos: the text is cut short instead
    const char* bytes;
  } changes[] = {
      {"read already, same length", text.find("patch_offset=1") + 13, "2"},
      {"still to read, same length", text.rfind("C3"), "90"},
      {"cut short", std::string::npos, ""},
  };
  for (const change_case& c : changes) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    std::string description = dir.file("d.kmo"), trace = dir.file("trace");
    write_file(description, text);
    write_file(dir.file("out.o"), "old");
    write_file(trace, "");
    std::thread changer([&] {
      // Once the held read has begun (strace shows its start): the change
      // lands between the reads.
      auto reads_begun = [&] {
        std::string calls = read_file(trace);
        size_t first = calls.find("read(");
        return first != std::string::npos && calls.find("read(", first + 1) != std::string::npos;
      };
      for (int i = 0; i < 1000 && !reads_begun(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (c.at == std::string::npos) {
        truncate(description.c_str(), 100);
        return;
      }
      int fd = open(description.c_str(), O_WRONLY);
      EXPECT_EQ(pwrite(fd, c.bytes, std::strlen(c.bytes), static_cast<off_t>(c.at)),
                static_cast<ssize_t>(std::strlen(c.bytes)));
      close(fd);
    });
    // -P takes the resolved path: strace names one it had to resolve on
    // standard error.
    run_result r = run_program("/usr/bin/strace",
                               {"-qq", "-o", trace, "-P", std::filesystem::canonical(description).string(), "-e",
                                "trace=read", "-e", "inject=read:delay_enter=2s:when=2", KELMK_PATH, "d.kmo", "out.o"},
                               {.working_directory = dir.path()});
    changer.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelmk: d.kmo: the description changed while it was read\n");
    EXPECT_EQ(read_file(dir.file("out.o")), "old");
  }
}

#else

TEST(FileLayer, PosixOnly) { GTEST_SKIP() << "not on Windows: POSIX owners, links, signals and strace"; }

#endif

}  // namespace
