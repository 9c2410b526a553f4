// Small files for the CSV tests: each TempCsv writes its bytes to a fresh
// file and removes it when it goes out of scope.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace prelk::testing {

class TempCsv {
public:
    explicit TempCsv(const std::string& bytes) {
        static std::atomic<int> counter{0};
        path_ = (std::filesystem::temp_directory_path() /
                 ("prelk_csv_test_" + std::to_string(getpid()) + "_" +
                  std::to_string(counter++) + ".csv"))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempCsv() { std::remove(path_.c_str()); }
    TempCsv(const TempCsv&) = delete;
    TempCsv& operator=(const TempCsv&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Shows control bytes so that failure messages print the input readably.
inline std::string visible(const std::string& bytes) {
    std::string shown;
    for (const char byte : bytes) {
        switch (byte) {
            case '\n': shown += "\\n"; break;
            case '\r': shown += "\\r"; break;
            case '\t': shown += "\\t"; break;
            case '\0': shown += "\\0"; break;
            default: shown += byte;
        }
    }
    return shown;
}

}  // namespace prelk::testing
