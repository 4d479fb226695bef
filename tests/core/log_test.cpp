/*
 * Checks the logging facade end to end. A ScopedCapture installs a capture sink at a given level
 * filter, and each KLOG_* call becomes a record carrying the formatted message, target, source
 * file, line and optional thread name. Records below the filter never reach the sink.
 * parse_level_filter accepts only bare level names. set_logger succeeds only while no logger is
 * installed.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/capture_sink.hpp"

namespace {
constexpr std::string_view kLogTarget = "kestrin_core::tests::log";
}

using kestrin_core::core::log::LevelFilter;
using kestrin_core::testing::ScopedCapture;
namespace klog = kestrin_core::core::log;

TEST(LogFacade, RecordsCarryTargetFileLineAndThread) {
    ScopedCapture capture(LevelFilter::Trace);
    klog::set_current_thread_name("main");
    // The {:.2f} spec rounds 1.2345 to "1.23", so the expected message is "hello world 1.23".
    KLOG_INFO("hello {} {:.2f}", "world", 1.2345);
    // Has to stay directly below the KLOG_INFO call, because the record's line is compared with
    // this value.
    int line = __LINE__ - 1;
    // The worker never calls set_current_thread_name, so its record has no thread name. The join
    // orders its record after the main thread's before the sink is read.
    std::thread([] { KLOG_DEBUG("from worker"); }).join();
    auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "hello world 1.23");
    EXPECT_EQ(records[0].target, "kestrin_core::tests::log");
    EXPECT_EQ(records[0].file, "tests/core/log_test.cpp");
    EXPECT_EQ(records[0].line, static_cast<uint32_t>(line));
    EXPECT_EQ(records[0].thread_name, "main");
    EXPECT_FALSE(records[1].thread_name.has_value());
}

TEST(LogFacade, LevelFilterDropsRecordsBeforeFormatting) {
    ScopedCapture capture(LevelFilter::Warn);
    KLOG_INFO("dropped");
    KLOG_WARN("kept");
    KLOG_ERROR("kept too");
    EXPECT_EQ(capture.sink().messages(), (std::vector<std::string>{"kept", "kept too"}));
}

TEST(LogFacade, ParsesLevelNamesInAnyCase) {
    EXPECT_EQ(klog::parse_level_filter("OFF"), LevelFilter::Off);
    EXPECT_EQ(klog::parse_level_filter("Debug"), LevelFilter::Debug);
    EXPECT_EQ(klog::parse_level_filter("TRACE"), LevelFilter::Trace);
    EXPECT_FALSE(klog::parse_level_filter("warning").has_value());
    // A target=level directive is rejected, not reduced to its level part.
    EXPECT_FALSE(klog::parse_level_filter("kestrin_core=debug").has_value());
    EXPECT_FALSE(klog::parse_level_filter("").has_value());
}

TEST(LogFacade, SetLoggerOnlyOnce) {
    // Clears any installed logger so that the first set_logger below can succeed. The same call at
    // the end leaves no logger behind for later tests.
    klog::replace_logger_for_tests(nullptr);
    auto sink = std::make_shared<kestrin_core::testing::CaptureSink>();
    EXPECT_TRUE(klog::set_logger(sink).ok());
    EXPECT_FALSE(klog::set_logger(sink).ok());
    klog::replace_logger_for_tests(nullptr);
}
