/*
 * Keeps metrics in memory. A provider owns named meters, each meter owns counters and histograms
 * created once per name, and each instrument accumulates values per attribute set under its own
 * mutex. A ManualReader linked to a provider collects by asking it for a snapshot, which walks
 * meters in creation order and, within each meter, instruments in creation order. Attribute sets
 * are sorted before storing and lookup, so the order in which pairs are passed does not matter.
 */
#include "core/metrics.hpp"

#include <algorithm>

namespace kestrin_core::core::metrics {

namespace {

// Sorting gives one key per set of pairs, so {kind, name} and {name, kind} land on the same value.
Attributes normalized(const Attributes& attributes) {
    Attributes sorted = attributes;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

std::mutex g_global_mutex;
std::shared_ptr<MeterProvider>& global_slot() {
    // Starts with a provider that has no reader, so meter_provider never returns null. Instruments
    // made before any setup still count but cannot be collected.
    static std::shared_ptr<MeterProvider> provider = MeterProvider::create(nullptr);
    return provider;
}

}  // namespace

uint64_t MetricData::counter_value(const Attributes& attributes) const {
    const Attributes wanted = normalized(attributes);
    for (const auto& point : counter_points) {
        if (point.attributes == wanted) {
            return point.value;
        }
    }
    // An attribute set never added to reads as 0, the same as a zero count.
    return 0;
}

uint64_t MetricData::counter_total() const {
    uint64_t total = 0;
    for (const auto& point : counter_points) {
        total += point.value;
    }
    return total;
}

const HistogramPoint* MetricData::histogram(const Attributes& attributes) const {
    const Attributes wanted = normalized(attributes);
    for (const auto& point : histogram_points) {
        if (point.attributes == wanted) {
            return &point;
        }
    }
    // Null when no point has these attributes.
    return nullptr;
}

const MetricData* ResourceMetrics::find(std::string_view scope, std::string_view name) const {
    for (const auto& s : scopes) {
        if (s.scope != scope) {
            continue;
        }
        for (const auto& m : s.metrics) {
            if (m.descriptor.name == name) {
                return &m;
            }
        }
    }
    return nullptr;
}

const std::vector<double>& default_histogram_bounds() {
    // Upper bucket limits; values above 10000 fall into one extra overflow bucket, giving 16
    // counts per point.
    static const std::vector<double> bounds{0.0,    5.0,    10.0,   25.0,   50.0,
                                            75.0,   100.0,  250.0,  500.0,  750.0,
                                            1000.0, 2500.0, 5000.0, 7500.0, 10000.0};
    return bounds;
}

void Counter::add(uint64_t value, const Attributes& attributes) {
    Attributes key = normalized(attributes);
    std::lock_guard lock(mutex_);
    // operator[] starts a new attribute set at zero. Normalizing happens before locking to keep
    // the critical section short.
    values_[std::move(key)] += value;
}

MetricData Counter::snapshot() const {
    MetricData data{descriptor_, {}, {}};
    std::lock_guard lock(mutex_);
    for (const auto& [attributes, value] : values_) {
        data.counter_points.push_back(CounterPoint{attributes, value});
    }
    return data;
}

void Histogram::record(double value, const Attributes& attributes) {
    Attributes key = normalized(attributes);
    // The first bound not below the value names its bucket (bounds are upper limits).
    const size_t bucket = static_cast<size_t>(
        std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
    std::lock_guard lock(mutex_);
    auto [it, inserted] = points_.try_emplace(key);
    HistogramPoint& point = it->second;
    if (inserted) {
        point.attributes = std::move(key);
        point.bounds = bounds_;
        point.bucket_counts.assign(bounds_.size() + 1, 0);
        // min and max start from the first value, so the comparisons below never compare against a
        // default zero.
        point.min = value;
        point.max = value;
    }
    point.count += 1;
    point.sum += value;
    point.min = std::min(point.min, value);
    point.max = std::max(point.max, value);
    point.bucket_counts[bucket] += 1;
}

MetricData Histogram::snapshot() const {
    MetricData data{descriptor_, {}, {}};
    std::lock_guard lock(mutex_);
    for (const auto& [attributes, point] : points_) {
        data.histogram_points.push_back(point);
    }
    return data;
}

std::shared_ptr<Counter> Meter::u64_counter(std::string name, std::string description,
                                            std::string unit) {
    std::lock_guard lock(mutex_);
    // An existing name returns the same counter and ignores the new description and unit.
    for (const auto& c : counters_) {
        if (c->descriptor().name == name) {
            return c;
        }
    }
    counters_.push_back(std::make_shared<Counter>(InstrumentDescriptor{
        std::move(name), std::move(description), std::move(unit), InstrumentKind::CounterU64}));
    // Records (is_histogram, index) so snapshot lists counters and histograms in the order they
    // were created.
    order_.emplace_back(false, counters_.size() - 1);
    return counters_.back();
}

std::shared_ptr<Histogram> Meter::f64_histogram(std::string name, std::string description,
                                                std::string unit) {
    std::lock_guard lock(mutex_);
    for (const auto& h : histograms_) {
        if (h->descriptor().name == name) {
            return h;
        }
    }
    histograms_.push_back(std::make_shared<Histogram>(
        InstrumentDescriptor{std::move(name), std::move(description), std::move(unit),
                             InstrumentKind::HistogramF64},
        default_histogram_bounds()));
    order_.emplace_back(true, histograms_.size() - 1);
    return histograms_.back();
}

ScopeMetrics Meter::snapshot() const {
    ScopeMetrics scope{name_, {}};
    std::lock_guard lock(mutex_);
    for (const auto& [is_histogram, index] : order_) {
        scope.metrics.push_back(is_histogram ? histograms_[index]->snapshot()
                                             : counters_[index]->snapshot());
    }
    return scope;
}

Result<ResourceMetrics, std::string> ManualReader::collect() const {
    std::shared_ptr<const MeterProvider> provider;
    {
        std::lock_guard lock(mutex_);
        // provider_ is weak, so a destroyed provider yields null here. The snapshot itself runs
        // after the reader's lock is released.
        provider = provider_.lock();
    }
    if (!provider) {
        return err("reader is not registered with a meter provider");
    }
    return provider->snapshot();
}

std::shared_ptr<MeterProvider> MeterProvider::create(std::shared_ptr<ManualReader> reader) {
    std::shared_ptr<MeterProvider> provider(new MeterProvider());
    provider->reader_ = std::move(reader);
    if (provider->reader_) {
        std::lock_guard lock(provider->reader_->mutex_);
        // Written under the reader's mutex because collect reads it under the same lock.
        provider->reader_->provider_ = provider;
    }
    return provider;
}

std::shared_ptr<Meter> MeterProvider::meter(std::string_view name) {
    std::lock_guard lock(mutex_);
    for (const auto& m : meters_) {
        if (m->name() == name) {
            return m;
        }
    }
    meters_.push_back(std::make_shared<Meter>(std::string(name)));
    return meters_.back();
}

ResourceMetrics MeterProvider::snapshot() const {
    std::vector<std::shared_ptr<Meter>> meters;
    {
        std::lock_guard lock(mutex_);
        // The list is copied so each meter's snapshot runs without holding the provider's mutex.
        meters = meters_;
    }
    ResourceMetrics out;
    for (const auto& m : meters) {
        out.scopes.push_back(m->snapshot());
    }
    return out;
}

void set_meter_provider(std::shared_ptr<MeterProvider> provider) {
    if (!provider) {
        // A null argument becomes a reader-less provider, keeping the global slot non-null.
        provider = MeterProvider::create(nullptr);
    }
    std::lock_guard lock(g_global_mutex);
    global_slot() = std::move(provider);
}

std::shared_ptr<MeterProvider> meter_provider() {
    std::lock_guard lock(g_global_mutex);
    return global_slot();
}

}  // namespace kestrin_core::core::metrics
