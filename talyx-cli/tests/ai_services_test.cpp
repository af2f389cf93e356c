#include "main/ai_services.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace talyx::cli {
namespace {

TEST(AiServices, OpensEachServiceWithItsLines) {
    testing::TempDir dir;
    testing::LogCapture log(runtime::log::Level::info);
    const AiServices services = open_ai_services(dir.path());
    EXPECT_NE(services.model_registry, nullptr);
    EXPECT_NE(services.inference_registry, nullptr);
    EXPECT_NE(services.reputation_registry, nullptr);
    const std::string text = log.text();
    const std::string lines[] = {
        "Initialising AI model registry...",      "✓ AI model registry ready",
        "Initialising AI inference registry...",  "✓ AI inference registry ready",
        "Initialising AI reputation registry...", "✓ AI reputation registry ready",
    };
    std::size_t at = 0;
    for (const auto& line : lines) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
}

TEST(AiServices, AServiceThatCannotOpenIsAbsentAndTheOthersStillOpen) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "ai_registry") << "not a store";
    testing::LogCapture log(runtime::log::Level::warn);
    const AiServices services = open_ai_services(dir.path());
    EXPECT_EQ(services.model_registry, nullptr);
    EXPECT_NE(services.inference_registry, nullptr);
    EXPECT_NE(services.reputation_registry, nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("AI model registry unavailable (storage error: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("); /ai/model/* endpoints disabled"), std::string::npos) << text;
    EXPECT_EQ(text.find("ready"), std::string::npos) << text;
}

}  // namespace
}  // namespace talyx::cli
