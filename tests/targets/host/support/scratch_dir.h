// A scratch folder for one test, removed with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace host_test {

class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/corvane-host-XXXXXX";
        dir_ = mkdtemp(name);
    }
    ~ScratchDir() { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

}  // namespace host_test
