/*
 * Gives a test its own scratch tree: the constructor makes the directory, operator/ turns a
 * relative name into a full path, and the helpers create and read entries through it. Copying is
 * off because a second owner would delete the tree while the first still uses it.
 */
#pragma once
// A fresh directory under /tmp for one test, removed with everything in it afterwards, and
// small helpers that build the entries a file-system test needs.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace larkfetch::testing {

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/larkfetch-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload drops a failed removal, since an exception must not leave a
        // destructor.
        std::filesystem::remove_all(path_, ignored);
    }

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

    void write(std::string_view rel, std::string_view content) const {
        std::ofstream out(*this / rel, std::ios::binary | std::ios::trunc);
        out << content;
    }
    void mkdir(std::string_view rel) const { std::filesystem::create_directories(*this / rel); }
    void symlink(std::string_view target, std::string_view rel) const {
        // The target is stored as given, not joined to the directory, so a link may be relative or
        // dangling.
        std::filesystem::create_symlink(std::string(target), *this / rel);
    }
    void fifo(std::string_view rel) const { ::mkfifo((*this / rel).c_str(), 0600); }
    bool exists(std::string_view rel) const {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling symlink still counts as existing.
        return std::filesystem::symlink_status(*this / rel, ec).type() !=
               std::filesystem::file_type::not_found;
    }
    std::string read(std::string_view rel) const {
        std::ifstream in(*this / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string path_;
};

}  // namespace larkfetch::testing
