// What kvz maps when it starts: its own libraries only. The database client comes
// in when records are sent, and Qt never (the layouts are read without it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kvz_runner.h"
#include "support/sim_fixture.h"

extern char** environ;

namespace {

TEST(KvzStart, MapsNeitherTheDatabaseClientNorQt) {
    testing_support::TempFolder temp;
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back("BRISKO_DATA=" + temp.path());
    environment.push_back("LD_DEBUG=files");  // every object the loader maps, on stderr
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"products"}, {"help", "load"}}) {
        const testing_support::KvzRun run =
            testing_support::KvzProcess(KVZ_BINARY, args, temp.path(), &environment);
        EXPECT_EQ(run.exit, 0) << args[0] << "\n" << run.err;
        EXPECT_NE(run.err.find("file=libc.so.6"), std::string::npos) << run.err;
        for (const char* library : {"libpq", "libQt6", "libicu", "libkrb5", "libldap"})
            EXPECT_EQ(run.err.find(library), std::string::npos) << args[0] << ": " << library;
    }
}

}  // namespace
