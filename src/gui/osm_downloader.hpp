// The user-requested OSM download: a worker thread downloads, converts, caches and exports one
// area and reports over an unbounded channel that the frame loop drains one message per frame.
// Non-GUI: no toolkit includes here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/storage.hpp"

namespace kestrin_core::gui::osm_downloader {

// An unbounded multi-producer, single-consumer channel. Senders are copied freely; a send
// after the receiver is gone is dropped and reported as false.
template <class T>
class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> items;
        std::size_t senders = 0;
        bool receiver_alive = true;
    };

  public:
    class Receiver;

    class Sender {
      public:
        Sender(const Sender& other) : state_(other.state_) { attach(); }
        Sender& operator=(const Sender& other) {
            if (this != &other) {
                detach();
                state_ = other.state_;
                attach();
            }
            return *this;
        }
        Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                detach();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Sender() { detach(); }

        // False when the receiving side is gone; the message is dropped then.
        bool send(T item) const {
            if (!state_) {
                return false;
            }
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                if (!state_->receiver_alive) {
                    return false;
                }
                state_->items.push_back(std::move(item));
            }
            state_->ready.notify_one();
            return true;
        }

      private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
        void attach() {
            if (state_) {
                std::lock_guard<std::mutex> lock(state_->mutex);
                ++state_->senders;
            }
        }
        void detach() {
            if (!state_) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                --state_->senders;
            }
            state_->ready.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
      public:
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                close();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Receiver() { close(); }

        // The oldest message, without waiting.
        std::optional<T> try_recv() {
            std::lock_guard<std::mutex> lock(state_->mutex);
            return pop_locked();
        }

        // The oldest message, waiting up to `timeout`; nothing when the time runs out or every
        // sender is gone and the queue is empty.
        std::optional<T> recv_for(std::chrono::milliseconds timeout) {
            std::unique_lock<std::mutex> lock(state_->mutex);
            state_->ready.wait_for(lock, timeout,
                                   [&] { return !state_->items.empty() || state_->senders == 0; });
            return pop_locked();
        }

        std::size_t pending() const {
            std::lock_guard<std::mutex> lock(state_->mutex);
            return state_->items.size();
        }

      private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::optional<T> pop_locked() {
            if (state_->items.empty()) {
                return std::nullopt;
            }
            T item = std::move(state_->items.front());
            state_->items.pop_front();
            return item;
        }
        void close() {
            if (!state_) {
                return;
            }
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->receiver_alive = false;
            state_->items.clear();
        }
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

// What the worker reports: variant index 0 Progress, 1 Completed, 2 Failed.
struct DownloadMessage {
    struct Progress {
        std::string text;
        bool operator==(const Progress&) const = default;
    };
    // The output directory exactly as given to start_download (not the region folder inside),
    // and the region folder the export created in it, when it could be told.
    struct Completed {
        std::filesystem::path map_dir;
        std::optional<std::filesystem::path> region_dir;
        bool operator==(const Completed&) const = default;
    };
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Progress, Completed, Failed> value;

    static DownloadMessage progress(std::string text) { return {Progress{std::move(text)}}; }
    static DownloadMessage completed(std::filesystem::path dir,
                                     std::optional<std::filesystem::path> region = std::nullopt) {
        return {Completed{std::move(dir), std::move(region)}};
    }
    static DownloadMessage failed(std::string text) { return {Failed{std::move(text)}}; }

    // Completed or Failed: the last message of a download.
    bool is_final() const { return !std::holds_alternative<Progress>(value); }
    bool operator==(const DownloadMessage&) const = default;
};

using MessageChannel = Channel<DownloadMessage>;
using MessageSender = MessageChannel::Sender;
using MessageReceiver = MessageChannel::Receiver;

// Settings of the user download. The running program uses the defaults.
struct OsmDownloadSettings {
    std::string overpass_url;  // empty: the loader's default public endpoint
    // Resolves the per-user directories for the cache; tests substitute their own.
    std::function<core::storage::StorageResult<core::storage::StorageManager>()> storage;
    std::chrono::milliseconds step_wait{100};  // the pause after each progress step
};

// Called on a download thread after each message it delivers, so that a frame loop asleep in its
// wait for events wakes up to take the message. Set by the program's entry to the window shell's
// wake-up; none by default. The call must be quick and may come from any thread.
void set_message_wake(std::function<void()> wake);

// The cache folder: "osm" under the per-user cache directory (created here, a failure is
// ignored), or "tamberlyn-cache/osm" under the system temporary directory (not created) when
// the per-user directories do not resolve.
std::filesystem::path osm_cache_dir(
    const core::storage::StorageResult<core::storage::StorageManager>& storage);

// The handle of the user download, kept by the application state for the program's life. The
// in-progress flag is read and written only on the UI thread.
class OsmDownloadTask {
  public:
    OsmDownloadTask();
    explicit OsmDownloadTask(OsmDownloadSettings settings);

    // Refused silently while a download is in progress; otherwise sets the flag and starts one
    // detached worker thread. A thread that cannot be started stops the program.
    void start_download(std::string output_dir, double latitude, double longitude,
                        double radius_km);

    // At most one message, without waiting.
    std::optional<DownloadMessage> try_recv() { return receiver_.try_recv(); }
    // Like try_recv, and clears the in-progress flag when the message ends the download.
    std::optional<DownloadMessage> poll();

    bool in_progress() const { return in_progress_; }
    void clear_in_progress() { in_progress_ = false; }

    MessageReceiver& receiver() { return receiver_; }

  private:
    OsmDownloadTask(OsmDownloadSettings settings,
                    std::pair<MessageSender, MessageReceiver> channel);

    OsmDownloadSettings settings_;
    MessageSender sender_;
    MessageReceiver receiver_;
    bool in_progress_ = false;
};

}  // namespace kestrin_core::gui::osm_downloader
