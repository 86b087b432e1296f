// A scratch folder under /tmp for tool tests, removed with everything in it,
// and whole-file reads and writes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vexatest {

// Makes a uniquely named folder with mkdtemp and deletes the whole tree in the destructor. If the
// folder cannot be made, the path stays empty and the destructor removes nothing. Copying is
// disabled because two owners would delete the same folder.
class ScratchDir {
public:
    explicit ScratchDir(const char* prefix = "vexa") {
        std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
        const char* d = mkdtemp(tmpl.data());
        path_ = d ? d : "";
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            const std::string cmd = "rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // The leading :: reaches the system call, which this method's name hides; it makes one level,
    // so the parent must exist.
    void mkdir(const std::string& name) const { ::mkdir((*this / name).c_str(), 0755); }

private:
    std::string path_;
};

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace vexatest
