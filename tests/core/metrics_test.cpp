/*
 * Tests the in-process metrics API. A MeterProvider owns named meters, each meter owns named u64
 * counters and f64 histograms, and a ManualReader registered with one provider collects a
 * ResourceMetrics snapshot. Counters keep one point per attribute set, histograms keep count, sum,
 * extremes and bucket counts, and both scopes and instruments keep creation order. Collecting
 * fails when the reader has no live provider. Updates and collections may run concurrently.
 */
#include "core/metrics.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrin_core::core::metrics {
namespace {

// Each test gets its own reader and provider, separate from the global provider.
struct ProviderFixture : ::testing::Test {
    std::shared_ptr<ManualReader> reader = std::make_shared<ManualReader>();
    std::shared_ptr<MeterProvider> provider = MeterProvider::create(reader);

    ResourceMetrics collect() {
        auto r = reader->collect();
        EXPECT_TRUE(r.ok());
        // On a failed collect the test continues with an empty snapshot, so a failure shows up as
        // one EXPECT instead of a crash.
        return r.ok() ? r.value() : ResourceMetrics{};
    }
};

TEST_F(ProviderFixture, CounterSumsPerAttributeSetWhateverTheKeyOrder) {
    auto counter = provider->meter("m")->u64_counter("hits", "Number of hits");
    counter->add(1, {{"a", "1"}, {"b", "2"}});
    // Same pair of attributes in another order, so this adds to the first point, giving 3.
    counter->add(2, {{"b", "2"}, {"a", "1"}});
    counter->add(5, {{"a", "other"}});
    // No attributes is a point of its own. The total is 1 + 2 + 5 + 1 = 9 over three points.
    counter->add(1);
    auto data = collect();
    const MetricData* hits = data.find("m", "hits");
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(hits->descriptor.description, "Number of hits");
    EXPECT_EQ(hits->descriptor.unit, "");
    EXPECT_EQ(hits->descriptor.kind, InstrumentKind::CounterU64);
    EXPECT_EQ(hits->counter_value({{"b", "2"}, {"a", "1"}}), 3u);
    EXPECT_EQ(hits->counter_value({{"a", "other"}}), 5u);
    EXPECT_EQ(hits->counter_value(), 1u);
    // An attribute set that was never used reads as zero.
    EXPECT_EQ(hits->counter_value({{"a", "missing"}}), 0u);
    EXPECT_EQ(hits->counter_total(), 9u);
    EXPECT_EQ(hits->counter_points.size(), 3u);
}

TEST_F(ProviderFixture, HistogramKeepsCountSumExtremesAndBuckets) {
    auto h = provider->meter("m")->f64_histogram("latency");
    for (double v : {0.0, 5.0, 7.5, 12000.0}) {
        h->record(v);
    }
    auto data = collect();
    const HistogramPoint* p = data.find("m", "latency")->histogram();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 4u);
    // 0 + 5 + 7.5 + 12000 = 12012.5.
    EXPECT_DOUBLE_EQ(p->sum, 12012.5);
    EXPECT_DOUBLE_EQ(p->min, 0.0);
    EXPECT_DOUBLE_EQ(p->max, 12000.0);
    // There is one bucket more than there are bounds. The last bucket takes values above the
    // highest bound, here 12000.
    ASSERT_EQ(p->bucket_counts.size(), p->bounds.size() + 1);
    EXPECT_EQ(p->bucket_counts[0], 1u);  // <= 0
    EXPECT_EQ(p->bucket_counts[1], 1u);  // (0, 5]
    EXPECT_EQ(p->bucket_counts[2], 1u);  // (5, 10]
    EXPECT_EQ(p->bucket_counts.back(), 1u);
}

TEST_F(ProviderFixture, MetersAndInstrumentsAreKeptByName) {
    auto a = provider->meter("localization");
    EXPECT_EQ(a, provider->meter("localization"));
    // "other" is created here but never used. It still appears as a second, empty scope.
    EXPECT_NE(a, provider->meter("other"));
    EXPECT_EQ(a->u64_counter("c"), a->u64_counter("c"));
    a->f64_histogram("h");
    a->u64_counter("d");
    auto data = collect();
    ASSERT_EQ(data.scopes.size(), 2u);
    EXPECT_EQ(data.scopes[0].scope, "localization");
    ASSERT_EQ(data.scopes[0].metrics.size(), 3u);
    EXPECT_EQ(data.scopes[0].metrics[0].descriptor.name, "c");
    EXPECT_EQ(data.scopes[0].metrics[1].descriptor.name, "h");
    EXPECT_EQ(data.scopes[0].metrics[2].descriptor.name, "d");
    EXPECT_EQ(data.find("other", "c"), nullptr);
}

TEST(ManualReader, UnregisteredReaderFailsToCollect) {
    ManualReader reader;
    EXPECT_FALSE(reader.collect().ok());
    auto orphan = std::make_shared<ManualReader>();
    { auto provider = MeterProvider::create(orphan); }
    EXPECT_FALSE(orphan->collect().ok());
}

TEST(GlobalProvider, InstalledProviderIsReturned) {
    auto previous = meter_provider();
    ASSERT_NE(previous, nullptr);
    auto mine = MeterProvider::create(std::make_shared<ManualReader>());
    set_meter_provider(mine);
    EXPECT_EQ(meter_provider(), mine);
    // Puts the earlier provider back so later tests see the global state they expect.
    set_meter_provider(previous);
}

TEST_F(ProviderFixture, ConcurrentUpdatesAreAllCounted) {
    auto meter = provider->meter("m");
    auto counter = meter->u64_counter("c");
    auto hist = meter->f64_histogram("h");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // 8 threads × 500 adds = 4000 in total. The attribute t % 2 splits them 2000 to
                // each of "0" and "1".
                counter->add(1, {{"thread", std::to_string(t % 2)}});
                hist->record(1.0);
                if (i % 100 == 0) {
                    (void)reader->collect();
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    auto data = collect();
    EXPECT_EQ(data.find("m", "c")->counter_value({{"thread", "0"}}), 2000u);
    EXPECT_EQ(data.find("m", "c")->counter_total(), 4000u);
    EXPECT_EQ(data.find("m", "h")->histogram()->count, 4000u);
}

}  // namespace
}  // namespace kestrin_core::core::metrics
