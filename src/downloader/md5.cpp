/*
 * Computes MD5 digests through OpenSSL, either by reading a file back or from bytes fed in as they
 * are written. For a file check, verify_file_md5 first tries a digest computed during the
 * transfer; failing that, control goes through hash_file_md5 and run_hash_job to
 * md5_file_under_root on the pool. StreamingMd5 keeps its context across calls and gives its
 * digest out through take. Both ways share start_md5 and finish_md5, and each context is finished
 * once, after its last update.
 */
#include "downloader/md5.hpp"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "utils/saturating.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kInterrupted = "Hash calculation interrupted by signal";
constexpr std::string_view kJobFailed = "MD5 hashing task failed: {}";
constexpr std::chrono::nanoseconds kEventGap = std::chrono::milliseconds(30);

// Owns the context, so the early returns in md5_file_under_root free it. Copying is deleted
// because two owners would free the same pointer.
struct DigestContext {
    DigestContext() : ctx(EVP_MD_CTX_new()) {}
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    EVP_MD_CTX* ctx;
};

// Looked up once: fetching the implementation per call costs a provider search.
const EVP_MD* md5_algorithm() {
    // Initialising a static local is thread-safe, so pool threads may arrive here together for the
    // first time.
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

// Checks the context for null as well, so callers pass the result of EVP_MD_CTX_new straight in.
// The exception becomes an ordinary error in run_hash_job when the hash runs on the pool.
void start_md5(EVP_MD_CTX* ctx) {
    const EVP_MD* md = md5_algorithm();
    if (ctx == nullptr || md == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1)
        throw std::runtime_error("MD5 is not available from the crypto library");
}

std::string hex_digest(const unsigned char* bytes, unsigned int length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    // The high half of each byte goes first: 0xA7 becomes "a7", and the 16 bytes of an MD5 give 32
    // digits.
    for (unsigned int i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// Ends the computation: the context takes no more bytes unless it is initialised again.
std::string finish_md5(EVP_MD_CTX* ctx) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, bytes, &length);
    return hex_digest(bytes, length);
}

SafePathError io_failure(const IoError& e) {
    return SafePathError{from_io_error(e), SafePathCause::SystemError};
}

void send_hash_progress(const HashProgressTarget* progress, std::optional<std::uint64_t> total,
                        std::uint64_t hashed) {
    if (progress != nullptr)
        send_event(&progress->sender,
                   ProgressEvent::HashProgress{total, progress->file_id, hashed});
}

}  // namespace

SafePathResult<std::string> md5_file_under_root(const std::string& root, std::string_view relative,
                                                const InterruptState& running,
                                                const HashProgressTarget* progress) {
    auto file = open_regular_under_root(root, relative);
    if (!file)
        return unexpected(std::move(file).error());
    auto info = stat_fd(file->get());
    if (!info)
        return unexpected(io_failure(info.error()));
    // Taken once and used only as the total in progress events. The loop reads until end of file,
    // so if the file changes size meanwhile, the final `hashed` can differ from this.
    const std::uint64_t total = info->size;

    DigestContext digest;
    start_md5(digest.ctx);

    using Clock = std::chrono::steady_clock;
    auto last_event = Clock::now();
    send_hash_progress(progress, total, 0);

    std::array<std::byte, kHashChunkSize> chunk;
    std::uint64_t hashed = 0;
    while (true) {
        auto n = read_some(file->get(), chunk);
        if (!n)
            return unexpected(io_failure(n.error()));
        if (*n == 0)
            break;
        // Checked after the end-of-file test, so an empty file, or one whose last bytes are
        // already hashed, still yields its digest when the flag is clear.
        if (!running.is_running())
            return unexpected(SafePathError{
                from_io_error(IoError::made(IoError::Kind::Interrupted, std::string(kInterrupted))),
                SafePathCause::Interruption});
        EVP_DigestUpdate(digest.ctx, chunk.data(), *n);
        hashed = saturating_add(hashed, *n);
        // Without a target the clock is not read in the loop.
        if (progress != nullptr) {
            const auto now = Clock::now();
            if (now - last_event >= kEventGap) {
                send_hash_progress(progress, total, hashed);
                last_event = now;
            }
        }
    }
    // Sent whatever the gap, so the last event carries the full count. A 20,000-byte file hashed
    // within 30 ms produces just two events, 0 and 20,000.
    send_hash_progress(progress, total, hashed);

    return finish_md5(digest.ctx);
}

void StreamingMd5::FreeContext::operator()(EVP_MD_CTX* ctx) const {
    EVP_MD_CTX_free(ctx);
}

StreamingMd5::StreamingMd5() : ctx_(EVP_MD_CTX_new()) {
    start_md5(ctx_.get());
}

// Takes no lock, so calls must not overlap. HashPipe ensures this by posting its jobs to a strand,
// and hashes on the caller's side only when there is no pool or nothing is out.
void StreamingMd5::update(std::string_view bytes) {
    if (!valid_)
        return;
    EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
    seen_ = saturating_add(seen_, bytes.size());
}

// A wrong length returns nothing but leaves the state intact, so more bytes may follow and take
// may be tried again. After 100 bytes, take(120) gives nothing; 20 bytes later it gives the
// digest. Once that is handed out, `valid_` is false: later updates are ignored and later calls
// return nothing.
std::optional<std::string> StreamingMd5::take(std::uint64_t length) {
    if (!valid_ || seen_ != length)
        return std::nullopt;
    valid_ = false;
    return finish_md5(ctx_.get());
}

// Reads and hashes on the calling thread, which is blocked until the digest is ready.
Result<std::string> md5_file(std::string_view root, std::string_view relative,
                             const InterruptState& running) {
    auto canonical = canonical_root(root);
    if (!canonical)
        return unexpected(std::move(canonical).error());
    auto digest = md5_file_under_root(*canonical, relative, running, nullptr);
    if (!digest)
        return unexpected(std::move(digest).error().error);
    return std::move(*digest);
}

namespace {

// Wraps a plain function as a coroutine for co_spawn. The job is taken by value, so it lives in
// the coroutine frame while it runs.
asio::awaitable<SafePathResult<std::string>> call_job(
    std::function<SafePathResult<std::string>()> job) {
    co_return job();
}

}  // namespace

namespace detail {

asio::awaitable<SafePathResult<std::string>> run_hash_job(
    asio::any_io_executor pool, std::function<SafePathResult<std::string>()> job) {
    try {
        // The blocking job occupies a pool thread while the awaiting coroutine is suspended. An
        // exception thrown by the job is rethrown at the co_await below, inside this try block.
        auto on_pool = asio::co_spawn(pool, call_job(std::move(job)), asio::use_awaitable);
        co_return co_await std::move(on_pool);
    } catch (const std::exception& e) {
        co_return unexpected(SafePathError{AppError::FileSystem{fmt::format(kJobFailed, e.what())},
                                           SafePathCause::SystemError});
    }
}

}  // namespace detail

asio::awaitable<SafePathResult<std::string>> hash_file_md5(
    asio::any_io_executor pool, std::string root, std::string relative, InterruptState running,
    std::optional<HashProgressTarget> progress) {
    // The job owns everything it uses, since it runs on another thread. The progress pointer
    // passed on refers to the lambda's own copy and stays valid for the whole call.
    std::function<SafePathResult<std::string>()> job =
        [root = std::move(root), relative = std::move(relative), running = std::move(running),
         progress = std::move(progress)] {
            return md5_file_under_root(root, relative, running, progress ? &*progress : nullptr);
        };
    auto hashed = detail::run_hash_job(std::move(pool), std::move(job));
    co_return co_await std::move(hashed);
}

asio::awaitable<Result<Md5Verdict>> verify_file_md5(asio::any_io_executor pool,
                                                    std::optional<std::string> expected_md5,
                                                    const ProgressSender* sender, FileId file_id,
                                                    std::string root, std::string relative,
                                                    const InterruptState& interrupt,
                                                    std::optional<ReceivedMd5> received) {
    if (!expected_md5)
        co_return Md5Verdict{Md5Verdict::NoMd5{}};
    // Sent before the received digest is looked at, so the display enters the verify phase on
    // either route.
    send_event(sender, ProgressEvent::FileStatus{std::nullopt, std::nullopt, file_id, std::nullopt,
                                                 FilePhase::VerifyMd5});
    // Only a match ends the check here. A missing or different digest falls through to hashing the
    // file on disk, so a Mismatch always reports what was read back.
    if (received && received->digest == *expected_md5) {
        // The display sees the hash it would have seen had the file been read back.
        send_event(sender, ProgressEvent::HashProgress{received->length, file_id, 0});
        send_event(sender,
                   ProgressEvent::HashProgress{received->length, file_id, received->length});
        co_return Md5Verdict{Md5Verdict::Match{}};
    }
    auto canonical = canonical_root(root);
    if (!canonical)
        co_return unexpected(std::move(canonical).error());
    std::optional<HashProgressTarget> progress;
    // The target holds its own copy of the sender, so the pool job does not depend on the caller's
    // pointer.
    if (sender != nullptr)
        progress.emplace(HashProgressTarget{*sender, file_id});
    auto hashing = hash_file_md5(std::move(pool), std::move(*canonical), std::move(relative),
                                 interrupt, std::move(progress));
    auto actual = co_await std::move(hashing);
    // A file that could not be hashed is an error, not a Mismatch. The cause is dropped here, so
    // an interruption is told apart only by the error itself.
    if (!actual)
        co_return unexpected(std::move(actual).error().error);
    if (*actual == *expected_md5)
        co_return Md5Verdict{Md5Verdict::Match{}};
    co_return Md5Verdict{Md5Verdict::Mismatch{std::move(*actual), std::move(*expected_md5)}};
}

}  // namespace larkfetch
