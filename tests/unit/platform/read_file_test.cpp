/*
 * Files and special paths are handed to read_regular_file to check its size limit and its
 * refusals. The fixture gives each test an empty directory under the system's temporary path and
 * removes it afterwards. Successful reads are compared byte for byte, and failures by error kind,
 * message or system error code.
 */
#include "platform/read_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace larkfetch {
namespace {

namespace fs = std::filesystem;

class ReadRegularFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart. Removing the
        // directory first clears what an earlier process with the same id may have left.
        dir_ = fs::temp_directory_path() / ("lf-read-file-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    fs::path dir_;
};

TEST_F(ReadRegularFileTest, ReadsWholeFilesUpToTheLimit) {
    struct Case {
        std::string content;
        // The limit is inclusive: the four bytes of "pem\n" fit in 4 but not in 3. With SIZE_MAX,
        // a limit computed as max_bytes + 1 would wrap to 0.
        std::size_t max_bytes;
        bool fits;
    } cases[] = {
        {"", 0, true},
        {"pem\n", 4, true},
        {"pem\n", 3, false},
        {std::string(200 * 1024, 'x'), 200 * 1024, true},  // several reads
        {std::string(200 * 1024, 'x'), 200 * 1024 - 1, false},
        {"a", SIZE_MAX, true},
    };
    for (const auto& c : cases) {
        const auto got = read_regular_file(file("f", c.content), c.max_bytes);
        ASSERT_EQ(got.has_value(), c.fits) << c.content.size() << " of at most " << c.max_bytes;
        if (c.fits) {
            EXPECT_EQ(*got, c.content);
        } else {
            EXPECT_EQ(got.error().kind, IoError::Kind::InvalidData);
            EXPECT_EQ(got.error().message, fmt::format("larger than {} bytes", c.max_bytes));
        }
    }
}

TEST_F(ReadRegularFileTest, RefusesWhatIsNotARegularFile) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::optional<int> os_code;  // none: refused by the program itself
    } cases[] = {
        {dir_ / "missing", ENOENT},
        {dir_, EISDIR},
        // No writer holds the FIFO open: a blocking open would wait for one forever.
        {fifo, std::nullopt},
        {"/dev/zero", std::nullopt},  // would never end
    };
    for (const auto& c : cases) {
        const auto got = read_regular_file(c.path, 1024);
        ASSERT_FALSE(got) << c.path;
        // Comparing the optionals also checks that a refusal by the program itself carries no
        // system error code.
        EXPECT_EQ(got.error().os_code, c.os_code) << c.path;
        if (!c.os_code) {
            EXPECT_EQ(got.error().message, "not a regular file");
        }
    }
}

}  // namespace
}  // namespace larkfetch
