// A small driver of the HTTP client for the end-to-end tests: sends GET requests one after the
// other through one client and prints one JSON line per request on standard output.
//
//   http_probe [--proxy URL] [--header "Name: value"]... [--body md5|text|discard|none]
//              [--drop-after-head] [--cancel-after-ms N] [--note-heads] URL...
//
// --proxy          the proxy every request uses ("" or absent: direct)
// --body           what to do with the body: its MD5 and size (default), the text, its size
//                  only (discard), or nothing (none: not read)
// --drop-after-head  drop each response right after its header block
// --cancel-after-ms  race each request (head and body) against a timer of N ms
// --interruptible  install the Ctrl+C handling and race every wait against it; an
//                  interrupted request prints {"interrupted":...} and ends the run
// --sigint-first   with --interruptible: interrupt the process before the first request
// --note-heads     write "head STATUS" on standard error as each header block arrives, so
//                  that a test knows the body is being read
// Exit status: 0, or 1 when the client cannot be built.

#include <openssl/evp.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/client_setup.hpp"
#include "errors.hpp"
#include "net/http_client.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/wait.hpp"
#include "ui/interrupt_notice.hpp"

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace larkfetch;

namespace {

struct Options {
    std::string proxy;
    std::vector<HttpHeader> headers;
    std::string body = "md5";
    bool drop_after_head = false;
    long cancel_after_ms = -1;
    std::optional<InterruptState> interrupt;
    bool sigint_first = false;
    bool note_heads = false;
    std::vector<std::string> urls;
};

// Bytes as a JSON string; bytes above 0x7f become \u00XX so that the reader gets them back
// exactly by encoding the text as Latin-1.
std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += fmt::format("\\{}", char(c));
        else if (c < 0x20 || c >= 0x7f)
            out += fmt::format("\\u{:04x}", unsigned(c));
        else
            out += char(c);
    }
    return out + "\"";
}

std::string_view kind_name(HttpClientError::Kind k) {
    switch (k) {
        case HttpClientError::Kind::Connect:
            return "Connect";
        case HttpClientError::Kind::Timeout:
            return "Timeout";
        case HttpClientError::Kind::Body:
            return "Body";
        case HttpClientError::Kind::Builder:
            return "Builder";
        case HttpClientError::Kind::Redirect:
            return "Redirect";
        case HttpClientError::Kind::Other:
            return "Other";
    }
    return "?";
}

std::string error_json(std::string_view phase, const HttpClientError& e) {
    return fmt::format(R"({{"phase":"{}","kind":"{}","text":{},"message":{}}})", phase,
                       kind_name(e.kind), json_string(e.text),
                       json_string(app_error_message(from_http_error(e))));
}

std::string interrupted_json(std::string_view phase, const AppError& e) {
    return fmt::format(R"("interrupted":{{"phase":"{}","message":{}}})", phase,
                       json_string(app_error_message(e)));
}

class Md5 {
  public:
    Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(ctx_); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(std::string_view s) { EVP_DigestUpdate(ctx_, s.data(), s.size()); }
    std::string hex() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx_, d, &len);
        std::string out;
        for (unsigned i = 0; i < len; ++i)
            out += fmt::format("{:02x}", d[i]);
        return out;
    }

  private:
    EVP_MD_CTX* ctx_;
};

// The client's own waits, or with --interruptible the interruptible ones.
asio::awaitable<Result<SendResult>> send(const HttpClient& client, const Options& o,
                                         HttpRequest req) {
    if (!o.interrupt)
        co_return Result<SendResult>(co_await client.send(std::move(req)));
    auto sent = co_await client.send(std::move(req), *o.interrupt);
    if (!sent)
        co_return unexpected(from_interrupted(sent.error()));
    co_return std::move(*sent);
}

asio::awaitable<Result<ChunkResult>> next_chunk(Response& response, const Options& o) {
    if (!o.interrupt)
        co_return Result<ChunkResult>(co_await response.next_chunk());
    auto reading = until_interrupted(response.next_chunk(), *o.interrupt);
    auto read = co_await std::move(reading);
    if (!read)
        co_return unexpected(from_interrupted(read.error()));
    co_return std::move(*read);
}

// One request: the JSON fields of its line (without braces).
asio::awaitable<std::string> probe(const HttpClient& client, const Options& o,
                                   const std::string& url) {
    HttpRequest req = HttpRequest::get(url);
    for (const auto& h : o.headers)
        req.header(h.name, h.value);
    Result<SendResult> outcome = co_await send(client, o, std::move(req));
    if (!outcome)
        co_return interrupted_json("send", outcome.error());
    SendResult& sent = *outcome;
    if (!sent)
        co_return fmt::format(R"("error":{})", error_json("send", sent.error()));
    Response response = std::move(*sent);
    if (o.note_heads) {
        std::fprintf(stderr, "head %u\n", unsigned{response.status()});
        std::fflush(stderr);
    }
    std::string out = fmt::format(R"("status":{},"headers":[)", response.status());
    bool first = true;
    for (const auto& h : response.headers().entries()) {
        out +=
            fmt::format("{}[{},{}]", first ? "" : ",", json_string(h.name), json_string(h.value));
        first = false;
    }
    out += "]";
    if (o.drop_after_head || o.body == "none")
        co_return out;
    Md5 md5;
    std::string text;
    std::uint64_t size = 0, chunks = 0;
    for (;;) {
        Result<ChunkResult> read = co_await next_chunk(response, o);
        if (!read)
            co_return interrupted_json("body", read.error());
        ChunkResult& chunk = *read;
        if (!chunk) {
            out += fmt::format(R"(,"error":{})", error_json("body", chunk.error()));
            break;
        }
        if (!*chunk)
            break;
        size += (*chunk)->size();
        ++chunks;
        if (o.body == "text")
            text += **chunk;
        else if (o.body == "md5")
            md5.update(**chunk);
    }
    out += fmt::format(R"(,"body_bytes":{},"chunks":{})", size, chunks);
    if (o.body == "text")
        out += fmt::format(R"(,"body":{})", json_string(text));
    else if (o.body == "md5")
        out += fmt::format(R"(,"md5":"{}")", md5.hex());
    co_return out;
}

asio::awaitable<void> run(HttpClient client, Options o) {
    auto ex = co_await asio::this_coro::executor;
    for (const auto& url : o.urls) {
        std::string fields;
        if (o.cancel_after_ms >= 0) {
            asio::steady_timer timer(ex, std::chrono::milliseconds(o.cancel_after_ms));
            auto r = co_await (probe(client, o, url) || timer.async_wait(asio::use_awaitable));
            fields = r.index() == 0 ? std::get<0>(r) : std::string(R"("cancelled":true)");
        } else {
            fields = co_await probe(client, o, url);
        }
        std::printf("{%s}\n", fields.c_str());
        std::fflush(stdout);
        if (fields.starts_with(R"("interrupted")"))
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--proxy") {
            o.proxy = value();
        } else if (a == "--header") {
            std::string h = value();
            const auto colon = h.find(':');
            std::string v = colon == std::string::npos ? "" : h.substr(colon + 1);
            if (!v.empty() && v.front() == ' ')
                v.erase(0, 1);
            o.headers.push_back({h.substr(0, colon), v});
        } else if (a == "--body") {
            o.body = value();
        } else if (a == "--drop-after-head") {
            o.drop_after_head = true;
        } else if (a == "--interruptible") {
            o.interrupt = interrupt_state(print_interrupt_notice);
        } else if (a == "--sigint-first") {
            o.sigint_first = true;
        } else if (a == "--note-heads") {
            o.note_heads = true;
        } else if (a == "--cancel-after-ms") {
            o.cancel_after_ms = std::stol(value());
        } else {
            o.urls.emplace_back(a);
        }
    }
    auto roots = trusted_roots_from_environment();
    auto client = roots ? build_http_client([proxy = o.proxy](const std::string&) { return proxy; },
                                            std::move(*roots))
                        : Expected<HttpClient, HttpClientError>(unexpected(roots.error()));
    if (!client) {
        std::printf("{\"build_error\":%s}\n",
                    json_string(app_error_message(from_http_error(client.error()))).c_str());
        return 1;
    }
    if (o.sigint_first && o.interrupt) {
        std::raise(SIGINT);
        for (int i = 0; i < 1000 && o.interrupt->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    asio::io_context ioc;
    asio::co_spawn(ioc, run(std::move(*client), std::move(o)), [](std::exception_ptr e) {
        if (e)
            std::rethrow_exception(e);
    });
    // Two workers, as the program's runtime has several: the client must not care which
    // thread resumes a wait.
    std::thread second([&] { ioc.run(); });
    ioc.run();
    second.join();
    return 0;
}
