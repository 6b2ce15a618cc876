#pragma once
// BRISKO_TRACE set for as long as a TraceFile lives: the bridge calls of the kvz
// commands run meanwhile, read back as the support engineer reads them.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

class TraceFile {
public:
    explicit TraceFile(std::string path) : path_(std::move(path)) {
        ::setenv("BRISKO_TRACE", path_.c_str(), 1);
    }
    ~TraceFile() { ::unsetenv("BRISKO_TRACE"); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    std::string Text() const {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Writes of exactly these bytes, e.g. "50" for 'P'.
    int Writes(const std::string& bytes) const {
        std::istringstream lines(Text());
        int n = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("BridgeWrite " + bytes + " =>") != std::string::npos) ++n;
        }
        return n;
    }

private:
    std::string path_;
};

}  // namespace testing_support
