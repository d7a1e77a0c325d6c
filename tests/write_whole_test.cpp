// Output files written whole or not at all, with targets treated as cp treats them.
#include "common/output/write_whole.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "tests/process.h"

namespace {

const std::string NEW = "new contents\n";
const std::string OLD = "the old file, which must survive a failed write\n";

mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) ? 0 : st.st_mode;
}

// What the folder holds: nothing may be left beside the target.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFile, RegularTargetsAndLinks) {
    struct row {
        const char *name;
        std::function<void(const temp_dir &)> prepare;  // makes "out" (and what it points to)
        const char *written;                            // the file that gets NEW, or null: refused
        const char *error;                              // the reason when refused
        mode_t mode;                                    // of the file written, when written
        std::vector<std::string> left;                  // what the folder holds afterwards
    };
    const row rows[] = {
        {"new file", [](const temp_dir &) {}, "out", "", 0644, {"out"}},
        {"existing file keeps its mode",
         [](const temp_dir &d) {
             write_file(d / "out", OLD);
             chmod((d / "out").c_str(), 0640);
         },
         "out",
         "",
         0640,
         {"out"}},
        {"read-only file is refused",
         [](const temp_dir &d) {
             write_file(d / "out", OLD);
             chmod((d / "out").c_str(), 0444);
         },
         nullptr,
         "read-only",
         0,
         {"out"}},
        {"symbolic link is followed",
         [](const temp_dir &d) {
             write_file(d / "target", OLD);
             symlink("target", (d / "out").c_str());
         },
         "target",
         "",
         0644,
         {"out", "target"}},
        {"dangling link creates its target",
         [](const temp_dir &d) { symlink("target", (d / "out").c_str()); },
         "target",
         "",
         0644,
         {"out", "target"}},
        {"link loop is refused",
         [](const temp_dir &d) {
             symlink("other", (d / "out").c_str());
             symlink("out", (d / "other").c_str());
         },
         nullptr,
         "too many symbolic links",
         0,
         {"other", "out"}},
        {"folder is refused",
         [](const temp_dir &d) { mkdir((d / "out").c_str(), 0755); },
         nullptr,
         "a folder",
         0,
         {"out"}},
    };
    const mode_t mask = umask(022);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir d;
        r.prepare(d);
        const std::string before = r.written ? "" : (S_ISREG(mode_of(d / "out")) ? read_file(d / "out") : "");
        std::string error;
        const bool ok = output::write_whole(d / "out", NEW, error);
        EXPECT_EQ(ok, r.written != nullptr) << error;
        if (r.written) {
            EXPECT_EQ(read_file(d / r.written), NEW);
            EXPECT_EQ(mode_of(d / r.written) & 07777, r.mode);
        } else {
            EXPECT_EQ(error, r.error);
            if (S_ISREG(mode_of(d / "out"))) {
                EXPECT_EQ(read_file(d / "out"), before);
            }
        }
        EXPECT_EQ(names_in(d.path), r.left);
    }
    umask(mask);
}

// A FIFO and a character device are written into and stay what they are.
TEST(OutputFile, FifosAndDevicesAreWrittenIntoNotReplaced) {
    std::string error;
    EXPECT_TRUE(output::write_whole("/dev/null", NEW, error)) << error;
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));

    temp_dir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(output::write_whole(d / "fifo", NEW, error));
    EXPECT_EQ(error, "a FIFO with no reader");

    const int reader = open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(output::write_whole(d / "fifo", NEW, error)) << error;
    char got[64] = {};
    EXPECT_EQ(read(reader, got, sizeof got), static_cast<ssize_t>(NEW.size()));
    EXPECT_EQ(std::string(got), NEW);
    close(reader);
    EXPECT_TRUE(S_ISFIFO(mode_of(d / "fifo")));

    EXPECT_FALSE(output::write_whole("/dev/full", NEW, error));
    EXPECT_EQ(error, strerror(ENOSPC));
}

// Whatever a path reaches is what is written: a link of /proc names a pipe or a socket by
// a text that is no file name, and is opened as it stands; a regular file it reaches is
// replaced under its own name, which a deleted one no longer has.
TEST(OutputFile, TargetsReachedThroughProc) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);  // a write that went elsewhere must not hang the read
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    temp_dir d;
    write_file(d / "named", OLD);
    const int named = open((d / "named").c_str(), O_WRONLY);
    write_file(d / "deleted", OLD);
    const int deleted = open((d / "deleted").c_str(), O_WRONLY);
    unlink((d / "deleted").c_str());
    ASSERT_GE(named, 0);
    ASSERT_GE(deleted, 0);
    symlink(("/proc/self/fd/" + std::to_string(pipe_fds[1])).c_str(), (d / "to-pipe").c_str());

    const std::string fd = std::to_string(pipe_fds[1]);
    struct row {
        std::string path;
        bool written;
        std::string error;  // when refused
    } rows[] = {
        {"/proc/self/fd/" + fd, true, ""},
        {"/dev/fd/" + fd, true, ""},
        {d / "to-pipe", true, ""},  // a link of our own to the link of /proc
        {"/proc/self/fd/" + std::to_string(sockets[0]), false, "a socket"},
        {"/proc/self/fd/" + std::to_string(deleted), false,
         "a file that no name reaches (deleted, or out of reach)"},
        {"/proc/self/fd/" + std::to_string(named), true, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        std::string error;
        const bool ok = output::write_whole(r.path, NEW, error);
        EXPECT_EQ(ok, r.written) << error;
        if (!r.written) {
            EXPECT_EQ(error, r.error);
        }
        if (r.written && r.path.find(std::to_string(named)) == std::string::npos) {
            char got[64] = {};
            EXPECT_EQ(read(pipe_fds[0], got, sizeof got), static_cast<ssize_t>(NEW.size()));
            EXPECT_EQ(std::string(got), NEW);
        }
    }
    EXPECT_EQ(read_file(d / "named"), NEW);
    EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"named", "to-pipe"}));
    for (int f : {pipe_fds[0], pipe_fds[1], sockets[0], sockets[1], named, deleted}) close(f);
}

// A signal that would end the program while the replacement is being written ends it
// only once that file is gone: the old file whole, nothing beside it. The writer is
// stopped while its staged file stands, then sent the signal and let go on.
TEST(OutputFile, SignalWhileStagedLeavesTheOldFileAndNothingBeside) {
    const std::string big(64 << 20, 'x');  // long enough to be caught while it is written
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGABRT, SIGTRAP, SIGSYS,
                    SIGRTMIN + 1}) {
        SCOPED_TRACE(strsignal(sig));
        bool caught = false;
        for (int attempt = 0; attempt < 20 && !caught; attempt++) {
            temp_dir d;
            write_file(d / "out", OLD);
            const pid_t pid = fork();
            if (pid == 0) {
                const rlimit no_core = {0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                std::string error;
                output::write_whole(d / "out", big, error);
                _exit(0);
            }
            int status;
            caught = signal_while(
                pid, [&] { return names_in(d.path).size() > 1; }, sig, status);
            if (!caught) continue;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_EQ(read_file(d / "out"), OLD);
            EXPECT_EQ(names_in(d.path), std::vector<std::string>{"out"});
        }
        EXPECT_TRUE(caught) << "the writer was never stopped while its file was staged";
    }
}

// A reader that goes away mid-write fails the write; SIGPIPE must not end the program
// (it would end this test), nor be left pending.
TEST(OutputFile, FifoReaderGoneMidWriteIsAFailedWrite) {
    temp_dir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    const int reader = open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::thread quitter([reader] {  // reads a little, once the writer has begun, and leaves
        pollfd p = {reader, POLLIN, 0};
        char some[16];
        if (poll(&p, 1, 10000) == 1 && read(reader, some, sizeof some) > 0) close(reader);
    });
    std::string error;
    const bool ok = output::write_whole(d / "fifo", std::string(1 << 20, 'x'), error);
    quitter.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, strerror(EPIPE));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// Through a link, a refusal names the file the link points to.
TEST(OutputFile, RefusalThroughALinkNamesItsTarget) {
    temp_dir d;
    symlink("nofolder/x", (d / "out").c_str());
    std::string error;
    EXPECT_FALSE(output::write_whole(d / "out", NEW, error));
    EXPECT_EQ(error, "its target " + d / "nofolder/x" + ": " + strerror(ENOENT));
}

// The file written beside the target has a name of its own, which must fit where the
// target's longest name (255 bytes) does.
TEST(OutputFile, LongestNameIsWritten) {
    temp_dir d;
    const std::string name(255, 'n');
    std::string error;
    EXPECT_TRUE(output::write_whole(d / name, NEW, error)) << error;
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{name});
}

// A write that fails part way (here the file-size limit, as a full disk would) leaves
// the old file whole and nothing beside it; the limit's signal, SIGXFSZ, does not end
// the program, whether it is ignored or left as it is.
TEST(OutputFile, FailedWriteLeavesTheOldFileWhole) {
    for (const auto disposition : {SIG_IGN, SIG_DFL}) {
        SCOPED_TRACE(disposition == SIG_IGN ? "SIGXFSZ ignored" : "SIGXFSZ as it is");
        temp_dir d;
        write_file(d / "out", OLD);
        const pid_t pid = fork();
        if (pid == 0) {
            signal(SIGXFSZ, disposition);
            const rlimit small = {8, 8};
            setrlimit(RLIMIT_FSIZE, &small);
            std::string error;
            const bool failed = !output::write_whole(d / "out", std::string(4096, 'x'), error);
            sigset_t pending;
            sigpending(&pending);
            _exit(failed && error == strerror(EFBIG) && !sigismember(&pending, SIGXFSZ) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read_file(d / "out"), OLD);
        EXPECT_EQ(names_in(d.path), std::vector<std::string>{"out"});
    }
}

}  // namespace
