// Reading settings files from the file system: a directory, a missing file,
// files at and over the size limit, endless pipes and standard input, and
// documents nested too deep to walk, all refused without reading more than the
// limit or recursing through them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "settings/settings_file.h"

using namespace prnif::settings;
using ::testing::HasSubstr;
using json = nlohmann::json;

namespace {

class FileLimits : public ::testing::Test {
protected:
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() / ("prnif-file-limits-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The one problem of a refused file.
    static std::string OnlyProblem(const LoadResult& result) {
        EXPECT_FALSE(result.file.has_value());
        EXPECT_EQ(result.problems.size(), 1u) << DescribeProblems(result.problems);
        return result.problems.empty() ? "" : result.problems[0].path + ": " + result.problems[0].message;
    }

    std::filesystem::path folder;
};

// A valid file padded with spaces to exactly `size` bytes.
std::string PaddedFile(size_t size) {
    std::string text = R"({"format": "prnif-settings", "version": 1, "items": {"baud-rate": 9600}})";
    text.resize(size, ' ');
    return text;
}

TEST_F(FileLimits, ADirectoryAndAMissingFileSayWhatIsWrong) {
    EXPECT_EQ(OnlyProblem(LoadSettingsFile(folder.string())),
              "$: " + folder.string() + " is a directory, not a settings file");
    const std::string missing = (folder / "missing.json").string();
    EXPECT_EQ(OnlyProblem(LoadSettingsFile(missing)), "$: cannot read " + missing + ": No such file or directory");
}

TEST_F(FileLimits, AFileOfTheLimitIsReadAndOneByteMoreIsRefused) {
    const LoadResult atLimit = LoadSettingsFile(Write("limit.json", PaddedFile(kMaxFileBytes)));
    ASSERT_TRUE(atLimit.file.has_value()) << DescribeProblems(atLimit.problems);
    EXPECT_EQ(atLimit.file->items.size(), 1u);

    const std::string over = Write("over.json", PaddedFile(kMaxFileBytes + 1));
    EXPECT_EQ(OnlyProblem(LoadSettingsFile(over)), "$: " + over +
                                                       " is larger than 1048576 bytes (1 MiB), the most a settings "
                                                       "file may hold (an export is under 2 KB)");
    EXPECT_THAT(OnlyProblem(ParseSettingsText(PaddedFile(kMaxFileBytes + 1))),
                HasSubstr("$: the file is 1048577 bytes; a settings file may hold at most 1048576"));
}

// A writer that never stops (as /dev/zero or `yes` would be) on a pipe the
// file is read from: the reader stops after the limit and the writer is told
// so by a broken pipe, long before the bound of this test.
TEST_F(FileLimits, AnEndlessPipeOrStandardInputIsReadOnlyUpToTheLimit) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string fifo = (folder / "endless").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr size_t kBound = 8 * kMaxFileBytes;
    for (const bool fromStandardInput : {false, true}) {
        std::atomic<size_t> written{0};
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            const std::string chunk(4096, ' ');
            while (fd >= 0 && written < kBound) {
                const ssize_t n = ::write(fd, chunk.data(), chunk.size());
                if (n <= 0) {
                    break;
                }
                written += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        LoadResult result;
        if (fromStandardInput) {
            const int saved = ::dup(STDIN_FILENO);
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            ::dup2(fd, STDIN_FILENO);
            ::close(fd);
            std::clearerr(stdin);
            result = LoadSettingsFile("-");
            ::dup2(saved, STDIN_FILENO);
            ::close(saved);
            std::clearerr(stdin);
        } else {
            result = LoadSettingsFile(fifo);
        }
        writer.join();
        EXPECT_THAT(OnlyProblem(result), HasSubstr("is larger than 1048576 bytes")) << fromStandardInput;
        EXPECT_LT(written.load(), kBound) << "the reader went on reading";
    }
}

// A document made by a program, not parsed from a text, nested far deeper
// than any settings file: refused with its path, not walked recursively.
TEST(DeepDocument, IsRefusedWithThePathWhereItGetsTooDeep) {
    json document = {{"format", "prnif-settings"}, {"version", 1}, {"items", json::object()}};
    json deep = json::array();
    for (int i = 0; i < 100000; ++i) {
        deep = json::array({std::move(deep)});
    }
    document["metadata"] = {{"x", std::move(deep)}};
    const LoadResult result = ParseSettingsJson(document);
    EXPECT_FALSE(result.file.has_value());
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].path, "$.metadata.x[0][0][0][0][0][0][0][0][0][0][0][0][0][0]");
    EXPECT_THAT(result.problems[0].message, HasSubstr("nested deeper than 16 levels"));
}

} // namespace
