// A small in-process metrics facility: a meter provider with one manual (pull) reader and no
// exporter, meters by name, unsigned counters and a float histogram with key/value attributes.
// Nothing leaves the process; a reader's collect() returns the current values. Every update is
// safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace kestrin_core::core::metrics {

struct KeyValue {
    std::string key;
    std::string value;
    bool operator==(const KeyValue&) const = default;
    auto operator<=>(const KeyValue&) const = default;
};

// Attribute sets are compared as sets: the order in which keys are given does not matter.
using Attributes = std::vector<KeyValue>;

enum class InstrumentKind { CounterU64, HistogramF64 };

struct InstrumentDescriptor {
    std::string name;
    std::string description;
    std::string unit;
    InstrumentKind kind;
};

// One attribute set's accumulated counter value.
struct CounterPoint {
    Attributes attributes;  // sorted by key
    uint64_t value = 0;
};

// One attribute set's accumulated histogram. Bucket i counts values v with
// bounds[i-1] < v <= bounds[i]; the last bucket holds everything above the last bound.
struct HistogramPoint {
    Attributes attributes;  // sorted by key
    uint64_t count = 0;
    double sum = 0.0;
    double min = 0.0;  // meaningful when count > 0
    double max = 0.0;
    std::vector<double> bounds;
    std::vector<uint64_t> bucket_counts;  // bounds.size() + 1 entries
};

struct MetricData {
    InstrumentDescriptor descriptor;
    std::vector<CounterPoint> counter_points;      // CounterU64
    std::vector<HistogramPoint> histogram_points;  // HistogramF64

    // Counter value for exactly this attribute set (any order); 0 when never updated.
    uint64_t counter_value(const Attributes& attributes = {}) const;
    // Sum over every attribute set.
    uint64_t counter_total() const;
    const HistogramPoint* histogram(const Attributes& attributes = {}) const;
};

struct ScopeMetrics {
    std::string scope;                // the meter's name
    std::vector<MetricData> metrics;  // in instrument creation order
};

struct ResourceMetrics {
    std::vector<ScopeMetrics> scopes;  // in meter creation order

    const MetricData* find(std::string_view scope, std::string_view name) const;
};

// The histogram bucket bounds used when none are given.
const std::vector<double>& default_histogram_bounds();

class Counter {
  public:
    explicit Counter(InstrumentDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
    void add(uint64_t value, const Attributes& attributes = {});
    const InstrumentDescriptor& descriptor() const { return descriptor_; }
    MetricData snapshot() const;

  private:
    InstrumentDescriptor descriptor_;
    mutable std::mutex mutex_;
    std::map<Attributes, uint64_t> values_;  // key: sorted attributes
};

class Histogram {
  public:
    Histogram(InstrumentDescriptor descriptor, std::vector<double> bounds)
        : descriptor_(std::move(descriptor)), bounds_(std::move(bounds)) {}
    void record(double value, const Attributes& attributes = {});
    const InstrumentDescriptor& descriptor() const { return descriptor_; }
    MetricData snapshot() const;

  private:
    InstrumentDescriptor descriptor_;
    std::vector<double> bounds_;
    mutable std::mutex mutex_;
    std::map<Attributes, HistogramPoint> points_;
};

class Meter {
  public:
    explicit Meter(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // Asking again for a name already created with the same kind returns that instrument.
    std::shared_ptr<Counter> u64_counter(std::string name, std::string description = {},
                                         std::string unit = {});
    std::shared_ptr<Histogram> f64_histogram(std::string name, std::string description = {},
                                             std::string unit = {});
    ScopeMetrics snapshot() const;

  private:
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Counter>> counters_;
    std::vector<std::shared_ptr<Histogram>> histograms_;
    // Creation order across both kinds: (is_histogram, index).
    std::vector<std::pair<bool, size_t>> order_;
};

class MeterProvider;

// Pulls the current values of the provider it is registered with.
class ManualReader {
  public:
    // Fails while the reader belongs to no provider.
    Result<ResourceMetrics, std::string> collect() const;

  private:
    friend class MeterProvider;
    mutable std::mutex mutex_;
    std::weak_ptr<const MeterProvider> provider_;
};

class MeterProvider : public std::enable_shared_from_this<MeterProvider> {
  public:
    // A provider with the one reader (or none) and no exporter. A reader already registered
    // with another provider is taken over.
    static std::shared_ptr<MeterProvider> create(std::shared_ptr<ManualReader> reader);

    // Meters are kept by name: the same name gives the same meter.
    std::shared_ptr<Meter> meter(std::string_view name);
    const std::shared_ptr<ManualReader>& reader() const { return reader_; }
    ResourceMetrics snapshot() const;

  private:
    MeterProvider() = default;
    std::shared_ptr<ManualReader> reader_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Meter>> meters_;
};

// The process-wide provider; before any is installed a provider without a reader, whose
// instruments record into nothing anyone can read.
void set_meter_provider(std::shared_ptr<MeterProvider> provider);
std::shared_ptr<MeterProvider> meter_provider();

}  // namespace kestrin_core::core::metrics
