// Writing the tool's files: a regular file is replaced whole through a
// temporary file nobody else can plant or predict, secrets are for the owner
// from the start, a link keeps leading to the new file, and what is no regular
// file (a device, a pipe, a terminal, a descriptor under /proc) is written
// through, never replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "common/os_support.h"

using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("prnif-replace-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string In(const std::string& name) const { return (folder / name).string(); }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The names in the folder: no temporary file is ever left behind.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    static mode_t Mode(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode;
    }

    // A node of the memory device `minor` (3 null, 7 full) in the test's
    // folder where the test may make one, else the machine's.
    std::string Device(const std::string& name, unsigned minor) const {
        const std::string own = In(name);
        if (::geteuid() == 0 && ::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) {
            return own;
        }
        return "/dev/" + name;
    }

    fs::path folder;
};

TEST_F(ReplaceFile, ARegularFileIsReplacedWholeAndSecretsAreTheOwnersFromTheStart) {
    const std::string path = In("till.json");
    std::ofstream(path) << "an older, longer file that held something else";
    ::chmod(path.c_str(), 0644);
    prnif::ReplaceFileAtomically(path, "{\"secret\": 1}\n", true);
    EXPECT_EQ(Read(path), "{\"secret\": 1}\n");
    EXPECT_EQ(Mode(path) & 07777, 0600u);

    const mode_t mask = ::umask(022);
    prnif::ReplaceFileAtomically(In("plain.json"), "{}\n", false);
    ::umask(mask);
    EXPECT_EQ(Mode(In("plain.json")) & 07777, 0644u);
    EXPECT_EQ(Names(), (std::set<std::string>{"till.json", "plain.json"}));
}

// What another user of a shared folder could put there ahead of the tool: the
// temporary names of the old scheme, as files and as links to a victim file.
TEST_F(ReplaceFile, NothingPlantedInTheFolderIsUsedOrFollowed) {
    const std::string victim = In("victim.txt");
    std::ofstream(victim) << "untouched";
    const std::string pid = std::to_string(::getpid());
    std::ofstream(In("good.json.tmp" + pid)) << "planted";
    ::chmod(In("good.json.tmp" + pid).c_str(), 0666);
    ASSERT_EQ(::symlink(victim.c_str(), In(".good.json.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), In("good.json.tmp").c_str()), 0);

    prnif::ReplaceFileAtomically(In("good.json"), "{\"secret\": 1}\n", true);
    EXPECT_EQ(Read(In("good.json")), "{\"secret\": 1}\n");
    EXPECT_EQ(Mode(In("good.json")) & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(Mode(In("good.json"))));
    EXPECT_EQ(Read(victim), "untouched");
    EXPECT_EQ(Read(In("good.json.tmp" + pid)), "planted");
    EXPECT_EQ(Names(), (std::set<std::string>{"victim.txt", "good.json", "good.json.tmp" + pid, ".good.json.tmp",
                                              "good.json.tmp"}));
}

TEST_F(ReplaceFile, ALinkKeepsLeadingToTheFileWhichIsReplacedInItsOwnFolder) {
    fs::create_directories(folder / "real");
    const std::string file = In("real/state.json");
    std::ofstream(file) << "old state";
    ASSERT_EQ(::symlink("real/state.json", In("relative.json").c_str()), 0);
    ASSERT_EQ(::symlink(In("relative.json").c_str(), In("chain.json").c_str()), 0);
    for (const char* link : {"relative.json", "chain.json"}) {
        prnif::ReplaceFileAtomically(In(link), std::string("through ") + link, false);
        EXPECT_TRUE(S_ISLNK(Mode(In(link)))) << link;
        EXPECT_EQ(Read(file), std::string("through ") + link);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"real", "relative.json", "chain.json"}));
    EXPECT_EQ(fs::directory_iterator(folder / "real")->path().filename(), "state.json");
}

TEST_F(ReplaceFile, WhatIsNoRegularFileIsWrittenThroughAndStaysWhatItWas) {
    // A pipe under its /proc name, as /dev/stdout is when output goes to a pipe.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    prnif::ReplaceFileAtomically("/proc/self/fd/" + std::to_string(pipeEnds[1]), "into the pipe\n", true);
    ::close(pipeEnds[1]);
    char buffer[64] = {};
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(::read(pipeEnds[0], buffer, sizeof buffer))), "into the pipe\n");
    ::close(pipeEnds[0]);

    // A named pipe with a reader.
    const std::string fifo = In("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = Read(fifo); });
    prnif::ReplaceFileAtomically(fifo, "into the fifo\n", false);
    reader.join();
    EXPECT_EQ(received, "into the fifo\n");
    EXPECT_TRUE(S_ISFIFO(Mode(fifo)));

    // A terminal.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    prnif::ReplaceFileAtomically(name, "on the terminal", false);
    char shown[64] = {};
    EXPECT_EQ(std::string(shown, static_cast<size_t>(::read(master, shown, sizeof shown))), "on the terminal");
    EXPECT_TRUE(S_ISCHR(Mode(name)));
    ::close(slave);
    ::close(master);

    // Devices, also through a link. As root (CI) the test makes its own
    // nodes of the null and full devices, so that a fault here never replaces
    // the machine's; others cannot replace /dev's entries at all.
    const std::string null = Device("null", 3);
    const std::string full = Device("full", 7);
    ASSERT_EQ(::symlink(null.c_str(), In("null-link").c_str()), 0);
    prnif::ReplaceFileAtomically(In("null-link"), "gone", true);
    prnif::ReplaceFileAtomically(null, "gone", false);
    EXPECT_TRUE(S_ISCHR(Mode(null)));
    EXPECT_TRUE(S_ISLNK(Mode(In("null-link"))));
    try {
        prnif::ReplaceFileAtomically(full, "no room", false);
        ADD_FAILURE() << "a full device took the text";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write " + full + ": No space left on device");
    }
    EXPECT_TRUE(S_ISCHR(Mode(full)));
    std::set<std::string> names = {"fifo", "null-link"};
    for (const std::string& device : {null, full}) {
        if (device.rfind("/dev/", 0) != 0) {
            names.insert(fs::path(device).filename().string());
        }
    }
    EXPECT_EQ(Names(), names);
}

TEST_F(ReplaceFile, WhatCannotBeWrittenIsRefusedWithWhyAndLeavesNothingBehind) {
    ASSERT_EQ(::symlink(In("nowhere.json").c_str(), In("dangling.json").c_str()), 0);
    fs::create_directories(folder / "sub");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {In("dangling.json"), "cannot write " + In("dangling.json") +
                                  ": it is a symbolic link to a file that does "
                                  "not exist"},
        {In("sub"), "cannot write " + In("sub") + ": it is a directory"},
        {In("missing/file.json"),
         "cannot create a temporary file beside " + In("missing/file.json") + ": No such file or directory"},
    };
    for (const auto& refused : cases) {
        try {
            prnif::ReplaceFileAtomically(refused.path, "text", true);
            ADD_FAILURE() << refused.path << " was written";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), refused.message);
        }
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"dangling.json", "sub"}));
    EXPECT_TRUE(fs::is_empty(folder / "sub"));
}

} // namespace
