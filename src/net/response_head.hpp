#pragma once
// The header block of an HTTP/1.x answer: its fields, and the reading of its lines as the
// transport hands them over, one at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkfetch {

struct HttpHeader {
    std::string name;
    std::string value;  // the bytes as received (or to be sent), without surrounding blanks
};

// Header fields in wire order. Names compare without regard to ASCII case.
class HttpHeaders {
  public:
    void append(std::string name, std::string value);
    // The first value of the field `name`, if there is one.
    std::optional<std::string_view> get(std::string_view name) const;
    // Every value of the field `name`, in wire order.
    std::vector<std::string_view> get_all(std::string_view name) const;
    const std::vector<HttpHeader>& entries() const { return entries_; }

  private:
    std::vector<HttpHeader> entries_;
};

// The final header block of an answer.
struct ResponseHead {
    std::uint16_t status = 0;
    HttpHeaders headers;
};

// Reads the header lines of one answer. A status line starts a block; informational (1xx)
// blocks are dropped whole; the blank line that ends a final block completes the head. A
// folded continuation line joins the field before it with one space; a line that is neither a
// status line nor a field is passed over.
class ResponseHeadReader {
  public:
    // Takes one line, its line break included or not. Gives the head once its block has
    // ended; the lines after it (trailers) are not for this reader.
    std::optional<ResponseHead> take_line(std::string_view line);

  private:
    std::optional<std::uint16_t> status_;  // of the block being read; none before a status line
    std::vector<HttpHeader> fields_;
};

}  // namespace larkfetch
