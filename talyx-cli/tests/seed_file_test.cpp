/*
 * Writes small files into a temporary directory, loads them with load_seed_config and compares
 * each result, flattened to one string by outcome(), with the expected text. Successes and
 * failures can so share one table, and the exact error wording is part of the check.
 */
#include <fstream>

#include <gtest/gtest.h>

#include <talyx/testing/temp_dir.hpp>

#include "main/peer_network.hpp"

namespace talyx::cli {
namespace {

// Each seed is followed by ";", so an empty list gives "" and can't be confused with a failure,
// which starts with "error: ".
std::string outcome(const std::expected<std::vector<std::string>, SeedFileError>& loaded) {
    if (!loaded) {
        return "error: " + loaded.error().message();
    }
    std::string joined;
    for (const auto& seed : *loaded) {
        joined += seed + ";";
    }
    return joined;
}

TEST(SeedFile, LoadsTheSeedTextsOrSaysWhatIsWrong) {
    talyx::testing::TempDir dir;
    const struct {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"good", R"({"seeds": ["1.2.3.4:9000", "seed.example:9000"], "other": 1})",
         "1.2.3.4:9000;seed.example:9000;"},
        {"empty", R"({"seeds": []})", ""},
        {"not-utf8", "{\"seeds\": [\"\xff\"]}", "error: stream did not contain valid UTF-8"},
        {"no-seeds", R"({"other": []})", "error: missing field `seeds` at line 1 column 13"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / c.name;
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and the file closed before it is loaded.
        std::ofstream(path, std::ios::binary) << c.content;
        EXPECT_EQ(outcome(load_seed_config(path)), c.expected) << c.name;
    }
    EXPECT_EQ(outcome(load_seed_config(dir.path() / "missing")),
              "error: No such file or directory");

    const auto large = dir.path() / "large";
    // 1,048,577 spaces, one byte over the limit.
    std::ofstream(large, std::ios::binary) << std::string((1 << 20) + 1, ' ');
    EXPECT_EQ(outcome(load_seed_config(large)), "error: seeds file is larger than 1 MiB");
}

}  // namespace
}  // namespace talyx::cli
