// The atomic-write helper: what each kind of target becomes, what is left after a failure,
// permission bits, a full disk and writers racing for one name.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"

namespace {

// TempDir makes a fresh, uniquely named folder for each test and removes it with everything inside
// when it goes out of scope. Because every case starts empty, any leftover temporary name shows up
// in listDir.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/atomic_file_test.XXXXXX";
        // mkdtemp rewrites the six X's in place, so the template must be a writable array and not
        // a string literal.
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        const std::string cmd = "rm -rf '" + path + "'";
        (void)!std::system(cmd.c_str());
    }
    // The name may hold slashes, as in "sub/real", and it is joined under the folder unchanged.
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// listDir gathers entry names without "." and "..". It uses a set so that comparisons do not
// depend on readdir order. A folder that cannot be opened yields an empty set.
std::set<std::string> listDir(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
}

// readFile returns the whole file as raw bytes. A file that cannot be opened yields an empty
// string, which never equals kNew.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The ASSERTs here only return from this helper, so callers that must stop check HasFatalFailure
// themselves.
void writePlain(const std::string& path, const std::string& text, mode_t mode = 0644) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    // open applies the mode only when it creates the file, and the umask filters it. chmod sets
    // the exact bits either way, so 0444 stays 0444 even when "out" already existed with another
    // mode.
    chmod(path.c_str(), mode);
}

// modeOf keeps the permission, setuid, setgid and sticky bits, following links. On failure it
// returns mode_t(-1), which matches no expected mode.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// isLink uses lstat, so it tests the name itself and not what the link points to.
bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// One kind of target: how to lay it out, what writeAll returns, what must hold afterwards.
struct TargetCase {
    const char* name;
    std::function<void(const TempDir&)> setup;  // the target is always "out"
    // expected is the status writeAll must return for this layout.
    int expected;
    // check runs after writeAll and inspects what the folder holds then.
    std::function<void(const TempDir&)> check;
};

// This lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const TargetCase& c) { return os << c.name; }

// kNew differs from every "old" body the setups write, so matching it proves the content was
// replaced.
const std::string kNew = "new content\n";

std::vector<TargetCase> targetCases() {
    return {
        {"NewFile", [](const TempDir&) {}, ATOMIC_FILE_OK,
         [](const TempDir& d) {
             EXPECT_EQ(readFile(d.file("out")), kNew);
             // Only "out" remains, so no temporary name is left beside it.
             EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"}));
         }},
        {"ReplaceKeepsMode", [](const TempDir& d) { writePlain(d.file("out"), "old", 0640); }, ATOMIC_FILE_OK,
         [](const TempDir& d) {
             EXPECT_EQ(readFile(d.file("out")), kNew);
             // The old file's 0640 wins over the 0666 that writeAll is given below.
             EXPECT_EQ(modeOf(d.file("out")), mode_t(0640));
             EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"}));
         }},
        {"ReplaceReadOnlyFile", [](const TempDir& d) { writePlain(d.file("out"), "old", 0444); }, ATOMIC_FILE_OK,
         [](const TempDir& d) {
             // A file with no write bits is still replaced, and the result keeps 0444 rather than
             // the requested mode.
             EXPECT_EQ(readFile(d.file("out")), kNew);
             EXPECT_EQ(modeOf(d.file("out")), mode_t(0444));
         }},
        {"SymlinkFollowedAndKept",
         [](const TempDir& d) {
             mkdir(d.file("sub").c_str(), 0755);
             writePlain(d.file("sub/real"), "old", 0600);
             // The relative link "sub/real" resolves against the folder that holds "out".
             ASSERT_EQ(symlink("sub/real", d.file("out").c_str()), 0);
         },
         ATOMIC_FILE_OK,
         [](const TempDir& d) {
             EXPECT_TRUE(isLink(d.file("out")));
             EXPECT_EQ(readFile(d.file("sub/real")), kNew);
             EXPECT_EQ(modeOf(d.file("sub/real")), mode_t(0600));
             // "sub" holds only "real", so nothing is left beside the file that was really
             // written.
             EXPECT_EQ(listDir(d.file("sub")), (std::set<std::string>{"real"}));
         }},
        {"LinkChain",
         [](const TempDir& d) {
             writePlain(d.file("real"), "old");
             ASSERT_EQ(symlink("real", d.file("mid").c_str()), 0);
             // "out" points by absolute path to "mid", which points relatively to "real". Both
             // links must survive.
             ASSERT_EQ(symlink(d.file("mid").c_str(), d.file("out").c_str()), 0);
         },
         ATOMIC_FILE_OK,
         [](const TempDir& d) {
             EXPECT_TRUE(isLink(d.file("out")));
             EXPECT_TRUE(isLink(d.file("mid")));
             EXPECT_EQ(readFile(d.file("real")), kNew);
         }},
        {"DanglingLinkCreatesTarget",
         [](const TempDir& d) { ASSERT_EQ(symlink("missing", d.file("out").c_str()), 0); }, ATOMIC_FILE_OK,
         [](const TempDir& d) {
             EXPECT_TRUE(isLink(d.file("out")));
             // Through a dangling link, the missing target is created, and the link stays in
             // place.
             EXPECT_EQ(readFile(d.file("missing")), kNew);
         }},
        {"LinkLoopRefused",
         [](const TempDir& d) {
             ASSERT_EQ(symlink("b", d.file("out").c_str()), 0);
             // "out" and "b" point at each other, so resolving the name never ends. writeAll must
             // fail and create nothing.
             ASSERT_EQ(symlink("out", d.file("b").c_str()), 0);
         },
         ATOMIC_FILE_ERROR,
         [](const TempDir& d) {
             EXPECT_TRUE(isLink(d.file("out")));
             EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out", "b"}));
         }},
        {"FolderRefused", [](const TempDir& d) { mkdir(d.file("out").c_str(), 0755); }, ATOMIC_FILE_NOT_REGULAR,
         [](const TempDir& d) {
             struct stat st;
             ASSERT_EQ(stat(d.file("out").c_str(), &st), 0);
             EXPECT_TRUE(S_ISDIR(st.st_mode));
             // A folder is refused as not regular and left exactly as it was.
             EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"}));
         }},
        {"FifoRefused", [](const TempDir& d) { ASSERT_EQ(mkfifo(d.file("out").c_str(), 0644), 0); },
         ATOMIC_FILE_NOT_REGULAR,
         [](const TempDir& d) {
             struct stat st;
             // lstat confirms the name is still the FIFO itself, not something that replaced it.
             ASSERT_EQ(lstat(d.file("out").c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
             EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"}));
         }},
        {"LinkToFifoRefused",
         [](const TempDir& d) {
             ASSERT_EQ(mkfifo(d.file("pipe").c_str(), 0644), 0);
             ASSERT_EQ(symlink("pipe", d.file("out").c_str()), 0);
         },
         ATOMIC_FILE_NOT_REGULAR,
         [](const TempDir& d) { EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out", "pipe"})); }},
        {"DeviceRefused",
         [](const TempDir& d) {
             // A private copy of /dev/null's node: the real one must never be at risk in a test.
             if (mknod(d.file("out").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 ASSERT_EQ(symlink("/dev/null", d.file("out").c_str()), 0);
         },
         ATOMIC_FILE_NOT_REGULAR,
         [](const TempDir& d) {
             struct stat st;
             // stat follows links, so both the private node and the fallback link report a
             // character device.
             ASSERT_EQ(stat(d.file("out").c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode));
             EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"}));
         }},
        {"SocketRefused",
         [](const TempDir& d) {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", d.file("out").c_str());
             // bind creates a socket file at "out". The name stays on disk after the descriptor is
             // closed.
             ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             close(s);
         },
         ATOMIC_FILE_NOT_REGULAR, [](const TempDir& d) { EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"})); }},
        {"MissingFolderFails", [](const TempDir& d) { ASSERT_EQ(symlink("nowhere/x", d.file("out").c_str()), 0); },
         ATOMIC_FILE_ERROR, [](const TempDir& d) { EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"})); }},
    };
}

// Each TargetCase becomes one test instance of WriteAll.
class AtomicFileTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(AtomicFileTarget, WriteAll) {
    const TargetCase& c = GetParam();
    TempDir d;
    c.setup(d);
    // An ASSERT inside setup only leaves the lambda. This return stops the test before writeAll
    // runs on a half-built layout.
    if (HasFatalFailure()) return;
    const std::string out = d.file("out");
    EXPECT_EQ(atomicFile_writeAll(out.c_str(), kNew.data(), kNew.size(), 0666), c.expected);
    c.check(d);
    // checkTarget answers the same question up front.
    const int check = atomicFile_checkTarget(out.c_str());
    // checkTarget is compared only for the refused and successful outcomes; for ERROR cases such
    // as a loop or a missing folder it is not checked.
    if (c.expected == ATOMIC_FILE_NOT_REGULAR) EXPECT_EQ(check, ATOMIC_FILE_NOT_REGULAR);
    if (c.expected == ATOMIC_FILE_OK) EXPECT_EQ(check, ATOMIC_FILE_OK);
}

// The case name becomes the test name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Targets, AtomicFileTarget, ::testing::ValuesIn(targetCases()),
                         [](const ::testing::TestParamInfo<TargetCase>& i) { return std::string(i.param.name); });

TEST(AtomicFile, DiscardLeavesNothingAndKeepsTheOldContent) {
    TempDir d;
    writePlain(d.file("keep"), "old");
    // Discard is tried over an existing name ("keep") and over a name that does not exist
    // ("fresh").
    for (const char* name : {"keep", "fresh"}) {
        AtomicFile* f = atomicFile_create(d.file(name).c_str(), 0644, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(atomicFile_write(f, "partial", 7), ATOMIC_FILE_OK);
        atomicFile_discard(f);
    }
    EXPECT_EQ(listDir(d.path), (std::set<std::string>{"keep"}));
    // Discarding after a write leaves the old content untouched and never creates "fresh".
    EXPECT_EQ(readFile(d.file("keep")), "old");
}

TEST(AtomicFile, NothingVisibleBeforeCommit) {
    TempDir d;
    AtomicFile* f = atomicFile_create(d.file("out").c_str(), 0644, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(atomicFile_target(f)), d.file("out"));
    EXPECT_EQ(atomicFile_write(f, "abc", 3), ATOMIC_FILE_OK);
    // Written bytes have no name in the folder until commit.
    EXPECT_TRUE(listDir(d.path).empty());
    EXPECT_EQ(atomicFile_commit(f), ATOMIC_FILE_OK);
    EXPECT_EQ(readFile(d.file("out")), "abc");
}

TEST(AtomicFile, NullAndEmptyArguments) {
    int err = 0;
    EXPECT_EQ(atomicFile_create(nullptr, 0644, &err), nullptr);
    // A null path fails with ATOMIC_FILE_ERROR reported through err.
    EXPECT_EQ(err, ATOMIC_FILE_ERROR);
    EXPECT_EQ(atomicFile_create("", 0644, &err), nullptr);
    EXPECT_EQ(atomicFile_fd(nullptr), -1);
    EXPECT_STREQ(atomicFile_target(nullptr), "");
    EXPECT_EQ(atomicFile_write(nullptr, "x", 1), ATOMIC_FILE_ERROR);
    EXPECT_EQ(atomicFile_commit(nullptr), ATOMIC_FILE_ERROR);
    atomicFile_discard(nullptr);
    // isSameFile answers 0, not an error code, when a path is null.
    EXPECT_EQ(atomicFile_isSameFile(nullptr, "/"), 0);
    EXPECT_EQ(atomicFile_checkTarget(nullptr), ATOMIC_FILE_ERROR);
    TempDir d;
    // A trailing slash makes the name a folder, so it is refused as not regular.
    EXPECT_EQ(atomicFile_writeAll((d.path + "/").c_str(), "x", 1, 0644), ATOMIC_FILE_NOT_REGULAR);
}

TEST(AtomicFile, SameFileByDeviceAndInode) {
    TempDir d;
    writePlain(d.file("a"), "a");
    // "b" has the same content but a different inode, and the call at the end of this test must
    // answer 0 for it.
    writePlain(d.file("b"), "a");
    ASSERT_EQ(symlink("a", d.file("link").c_str()), 0);
    ASSERT_EQ(link(d.file("a").c_str(), d.file("hard").c_str()), 0);
    EXPECT_EQ(atomicFile_isSameFile(d.file("a").c_str(), d.file("a").c_str()), 1);
    // Paths that differ in text but reach the same device and inode count as the same file,
    // whether through "./", a symlink or a hard link.
    EXPECT_EQ(atomicFile_isSameFile(d.file("a").c_str(), (d.path + "/./a").c_str()), 1);
    EXPECT_EQ(atomicFile_isSameFile(d.file("a").c_str(), d.file("link").c_str()), 1);
    EXPECT_EQ(atomicFile_isSameFile(d.file("a").c_str(), d.file("hard").c_str()), 1);
    EXPECT_EQ(atomicFile_isSameFile(d.file("a").c_str(), d.file("b").c_str()), 0);
    // A missing file is simply not the same file, with no error.
    EXPECT_EQ(atomicFile_isSameFile(d.file("a").c_str(), d.file("missing").c_str()), 0);
}

// The umask is process-wide; the test sets it only while no other thread runs.
TEST(AtomicFile, NewFileModeFollowsTheUmask) {
    // The first call returns the previous mask, which is restored at the end.
    const mode_t saved = umask(022);
    struct Row {
        mode_t mask;
        int requested;
        mode_t expected;
    };
    // The expected mode is the requested mode with the mask bits removed. For example, 0666 with
    // mask 077 gives 0600, and 0644 with mask 027 gives 0640.
    for (const Row& r : {Row{022, 0666, 0644}, Row{077, 0666, 0600}, Row{027, 0644, 0640}, Row{0, 0666, 0666}}) {
        SCOPED_TRACE(r.mask);
        umask(r.mask);
        EXPECT_EQ(atomicFile_processUmask(), int(r.mask));
        TempDir d;
        ASSERT_EQ(atomicFile_writeAll(d.file("out").c_str(), "x", 1, r.requested), ATOMIC_FILE_OK);
        EXPECT_EQ(modeOf(d.file("out")), r.expected);
        // Reading it did not change it.
        EXPECT_EQ(umask(r.mask), r.mask);
    }
    umask(saved);
}

// A small tmpfs stands for a full disk; writing past its end must leave the folder as it was.
TEST(AtomicFile, FullDiskLeavesNothing) {
    TempDir d;
    const std::string mnt = d.file("mnt");
    mkdir(mnt.c_str(), 0755);
    // Mounting needs privilege, so the test is skipped where it cannot be done.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    writePlain(mnt + "/old", "old");
    // One MiB into a 64 KiB filesystem is sure to run out of space.
    const std::vector<char> big(1 << 20, 'x');
    for (const char* name : {"old", "fresh"}) {
        SCOPED_TRACE(name);
        // errno is cleared so that the ENOSPC checked next can only come from this call.
        errno = 0;
        EXPECT_EQ(atomicFile_writeAll((mnt + "/" + name).c_str(), big.data(), big.size(), 0644), ATOMIC_FILE_ERROR);
        EXPECT_EQ(errno, ENOSPC);
        // Neither replacing "old" nor creating "fresh" leaves a partial file or a temporary name
        // behind.
        EXPECT_EQ(listDir(mnt), (std::set<std::string>{"old"}));
        EXPECT_EQ(readFile(mnt + "/old"), "old");
    }
    // A lazy detach lets TempDir's rm -rf remove the mount point instead of a still-mounted tmpfs.
    umount2(mnt.c_str(), MNT_DETACH);
}

// Without replacing: the name is claimed only while free, however the other file got there.
TEST(AtomicFile, KeepExistingClaimsOnlyAFreeName) {
    struct Row {
        const char* name;
        // This row checks that create itself refuses a name that is already taken.
        bool existsAtCreate;  // the name is taken before the write starts
        bool appears;         // another program writes the name before commit
        bool rival;           // a second writer of this helper commits first
    };
    for (const Row& r : {Row{"free", false, false, false}, Row{"taken", true, false, false},
                         Row{"appears meanwhile", false, true, false}, Row{"two writers", false, false, true}}) {
        SCOPED_TRACE(r.name);
        TempDir d;
        const std::string out = d.file("out");
        if (r.existsAtCreate) writePlain(out, "theirs");
        int err = 0;
        AtomicFile* f = atomicFile_create(out.c_str(), 0644, &err, ATOMIC_FILE_KEEP_EXISTING);
        if (r.existsAtCreate) {
            // The refusal happens at create: no handle, err set to EXISTS, and the other file
            // untouched.
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(err, ATOMIC_FILE_EXISTS);
            EXPECT_EQ(readFile(out), "theirs");
            EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"}));
            continue;
        }
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(atomicFile_write(f, kNew.data(), kNew.size()), ATOMIC_FILE_OK);
        if (r.appears) writePlain(out, "theirs");
        if (r.rival) {
            // The rival is created after f but commits first, so it claims the name.
            AtomicFile* g = atomicFile_create(out.c_str(), 0644, nullptr, ATOMIC_FILE_KEEP_EXISTING);
            ASSERT_NE(g, nullptr);
            ASSERT_EQ(atomicFile_write(g, "theirs", 6), ATOMIC_FILE_OK);
            EXPECT_EQ(atomicFile_commit(g), ATOMIC_FILE_OK);
        }
        const bool taken = r.appears || r.rival;
        errno = 0;
        // A name taken after create is still honoured at commit. Commit reports EXISTS with errno
        // EEXIST, and the first claimant's content stays.
        EXPECT_EQ(atomicFile_commit(f), taken ? ATOMIC_FILE_EXISTS : ATOMIC_FILE_OK);
        if (taken) EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(readFile(out), taken ? "theirs" : kNew);
        // A refused commit leaves no temporary name behind.
        EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"}));
    }
    // The one-call form takes the flag too.
    TempDir d;
    writePlain(d.file("out"), "theirs");
    EXPECT_EQ(atomicFile_writeAll(d.file("out").c_str(), "x", 1, 0644, ATOMIC_FILE_KEEP_EXISTING), ATOMIC_FILE_EXISTS);
    EXPECT_EQ(readFile(d.file("out")), "theirs");
}

// Writers racing for one name: the result is always one writer's complete content, and a
// reader never sees a mixture or a short file.
TEST(AtomicFile, ConcurrentWritersLeaveOneCompleteContent) {
    TempDir d;
    const std::string out = d.file("out");
    // Each writer writes 256 KiB of one letter, and the starting file is all 'a'.
    const size_t size = 256 * 1024;
    const int writers = 4, rounds = 10;
    writePlain(out, std::string(size, 'a'));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            const std::string s = readFile(out);
            // The size test comes first, so s[0] is read only from a full-length string. A short
            // or mixed read counts as bad.
            if (s.size() != size || s.find_first_not_of(s[0]) != std::string::npos) ++bad;
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            // w from 0 to 3 gives the letters 'b' to 'e', all distinct from the starting 'a'.
            const std::string content(size, char('b' + w));
            for (int r = 0; r < rounds; ++r)
                if (atomicFile_writeAll(out.c_str(), content.data(), content.size(), 0644) != ATOMIC_FILE_OK)
                    ++failures;
        });
    }
    for (std::thread& t : threads) t.join();
    // The reader stops only after every writer has joined, so it samples across the whole race.
    done = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    const std::string s = readFile(out);
    ASSERT_EQ(s.size(), size);
    // The final file is one writer's content in full, made of a single letter.
    EXPECT_EQ(s.find_first_not_of(s[0]), std::string::npos);
    EXPECT_EQ(listDir(d.path), (std::set<std::string>{"out"}));
}

// A process killed while writing leaves no name behind: the content lives in an unnamed file.
TEST(AtomicFile, KilledWriterLeavesNothing) {
    TempDir d;
    int ready[2];
    // The pipe lets the child signal that its partial write has happened before it is killed.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        AtomicFile* f = atomicFile_create(d.file("out").c_str(), 0644, nullptr);
        if (f) atomicFile_write(f, "partial", 7);
        (void)!write(ready[1], "r", 1);
        // The child waits here until SIGKILL, so it never returns into the test framework.
        for (;;) pause();
    }
    char c = 0;
    // Closing the parent's write end makes read return 0 instead of blocking if the child dies
    // without signalling.
    close(ready[1]);
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // After the kill, the folder holds no name at all.
    EXPECT_TRUE(listDir(d.path).empty());
}

}  // namespace
