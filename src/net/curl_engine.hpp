#pragma once
// The curl side of the HTTP client: the network thread, its easy handles and their callbacks,
// and the state one request shares with its reader. Only the client's own sources include
// this; everything else goes through net/http_client.hpp.
//
// A request's body flows one way: libcurl's write callback gathers pieces into batches and
// queues them on the request's Transfer; the reader (http_client.cpp) takes them off and asks
// the network thread to resume a transfer it had paused for a full queue.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "net/http_client.hpp"
#include "net/http_error.hpp"
#include "net/response_head.hpp"
#include "runtime/wake_all.hpp"
#include "utils/result.hpp"

namespace larkfetch::detail {

// libcurl hands body bytes over in pieces of at most 16 KiB. Waking the reader for each piece
// costs far more than the copy, so pieces are gathered into batches of this size first (a
// partial batch is handed over whenever libcurl has nothing more to give for the moment).
inline constexpr std::size_t kBatchBytes = 256 * 1024;
// A batch buffer holds a full batch plus the largest piece libcurl hands over, so that the
// piece that completes a batch never makes it grow.
inline constexpr std::size_t kBatchCapacity = kBatchBytes + CURL_MAX_WRITE_SIZE;
// A partial batch smaller than this is handed over as a copy of its own size, and its buffer
// goes on filling: a body that trickles in would otherwise queue a whole batch buffer per
// trickle. Bytes up to this size are gathered in a buffer of their own size to begin with: a
// small body never takes a batch buffer.
inline constexpr std::size_t kCopyBelow = kBatchBytes / 8;
// Reusable batch buffers a request keeps at most: the queue below the pause limit, the batch
// being filled and the chunk its reader holds.
inline constexpr std::size_t kMaxSpareBuffers = 6;
// Memory handed over but not yet pulled, above which the transfer is paused, and below which a
// paused transfer is resumed. This bounds the memory of a request whose reader is slow (a rate
// limit, a busy disk) and makes the reader's pace the transfer's pace. It counts the memory the
// queued chunks hold (plus a little bookkeeping each), not only their bytes, so that many small
// chunks cannot pile up under it.
inline constexpr std::size_t kPauseAbove = 1024 * 1024;
inline constexpr std::size_t kResumeBelow = kPauseAbove / 2;
inline constexpr std::size_t kChunkOverhead = 64;

inline std::size_t held_memory(const std::string& chunk) {
    return chunk.capacity() + kChunkOverhead;
}

// Rung by the network thread whenever a request has something new for its reader (its header
// block, body bytes, its end), and by the interrupt while the reader waits for the header
// block. Capacity 1: one pending ring is as good as many.
using Doorbell = WakeAll::Channel;

// The batch buffers of one request. A batch buffer is above glibc's mmap threshold: allocated
// afresh for every batch, it went back to the kernel when freed and was faulted in again page
// by page, which cost as much CPU as the rest of the transfer. So buffers circulate instead:
// the network thread takes one here for each batch and the reader's `BodyChunk` brings it back
// when dropped. Shared with the chunks, which may outlive the request.
class BufferPool {
  public:
    std::string take() {
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                std::string buffer = std::move(spare_.back());
                spare_.pop_back();
                return buffer;
            }
        }
        std::string buffer;
        buffer.reserve(kBatchCapacity);
        return buffer;
    }

    // Keeps `buffer` for a later batch if it is a batch buffer and there is room; otherwise the
    // caller frees it.
    void give(std::string& buffer) {
        if (buffer.capacity() < kBatchCapacity)
            return;
        buffer.clear();
        std::lock_guard lock(mutex_);
        if (spare_.size() < kMaxSpareBuffers)
            spare_.push_back(std::move(buffer));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> spare_;
};

// The length of the body that follows a header block, when the block declares it (see
// Response::declared_length).
std::optional<std::uint64_t> declared_body_length(std::uint16_t status, const HttpHeaders& headers);

// The state of one request shared by the network thread and the reader.
struct Transfer {
    // Written before the request is queued, then read by the network thread only.
    std::string url;
    std::string proxy;
    curl_slist* header_list = nullptr;

    // Network thread only.
    CURL* easy = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    bool connected = false;  // a connection stood (new or reused) and the request went out
    ResponseHeadReader head_reader;
    bool head_seen = false;
    bool head_unrung = false;  // the header block is there, its reader not rung for it yet
    std::string batch;
    bool batched = false;  // the body outgrew a small buffer: batch buffers from now on
    std::shared_ptr<BufferPool> pool = std::make_shared<BufferPool>();  // set once, then shared

    // Shared, under `mutex`.
    std::mutex mutex;
    Doorbell* doorbell = nullptr;  // owned by the reader, cleared before it goes away
    // The reader found nothing new and is about to wait (or waits). Rings go out only then: a
    // ring costs the network thread a wake-up of another thread, once per batch otherwise.
    bool reader_waiting = false;
    bool head_ready = false;
    std::uint16_t status = 0;
    HttpHeaders headers;
    std::deque<std::string> chunks;
    std::size_t buffered = 0;
    bool paused = false;
    bool done = false;
    std::optional<HttpClientError> error;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { curl_slist_free_all(header_list); }

    // Rings the reader when it waits; under `mutex`.
    void ring_locked();
    // Network thread: hands the gathered batch to the reader, and rings for it and for a
    // header block that came before it (unless the caller rings next itself).
    void flush_batch(bool ring = true);

    // libcurl's callbacks for this request, on the network thread.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
    static int on_connected(void* user, char*, char*, int, int);
};

// The network thread and its libcurl multi handle. Every easy handle is created, used and
// cleaned up on that thread; other threads reach it only through `submit`.
class Engine {
  public:
    // `roots`: the PEM bundle TLS trusts, for the origin and for an https proxy.
    Engine(ProxyChooser choose_proxy, std::string roots)
        : choose_proxy_(std::move(choose_proxy)), roots_(std::move(roots)) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Stops and joins the network thread; unfinished requests are abandoned.
    ~Engine();

    // Creates the multi handle and starts the network thread.
    Expected<void, HttpClientError> start();

    std::string proxy_for(const std::string& url) const;

    // Any thread: runs `command` on the network thread, in submission order.
    void submit(std::function<void()> command);

    // Any thread: starts the request on the network thread.
    void add(std::shared_ptr<Transfer> t);
    // Any thread: takes the request out of the multi handle; nothing more is read for it.
    void abandon(std::shared_ptr<Transfer> t);
    // Any thread: unpauses a request its reader has drained.
    void resume(std::shared_ptr<Transfer> t);

  private:
    void run();
    CURL* take_handle();
    void give_handle(CURL* e);
    void start_transfer(std::shared_ptr<Transfer> t);
    void configure(CURL* e, Transfer& t);
    void remove(Transfer& t);
    static void finish(Transfer& t, CURLcode code);

    ProxyChooser choose_proxy_;
    std::string roots_;  // never written after construction
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex queue_mutex_;
    std::vector<std::function<void()>> queue_;
    // Under queue_mutex_: the network thread waits, or is about to, so a command must wake it.
    bool polling_ = false;
    bool stopping_ = false;                                        // network thread only
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // network thread only
    std::vector<CURL*> idle_;                                      // network thread only
};

// Starts libcurl (once per process) and a network thread whose requests trust exactly `roots`.
Expected<std::shared_ptr<Engine>, HttpClientError> start_engine(ProxyChooser choose_proxy,
                                                                std::string roots);

}  // namespace larkfetch::detail
