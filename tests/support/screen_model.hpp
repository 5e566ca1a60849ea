#pragma once
// A tiny terminal for tests: a grid of cells and a cursor that understands exactly the bytes the
// terminal kit writes (printable UTF-8, CR, LF, cursor up, down and to a column, clear to the end
// of the screen, SGR) and fails loudly on anything else, or on a write that would rely on where
// the cursor lands after the last column.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "term/caps.hpp"
#include "term/cell_buffer.hpp"
#include "term/paint.hpp"
#include "utils/format.hpp"
#include "utils/utf8.hpp"

namespace larkfetch::test {

class ScreenModel {
  public:
    struct ModelCell {
        std::string symbol = " ";
        std::string pen;  // the SGR sequences in force when it was written
        bool tail = false;
        bool operator==(const ModelCell&) const = default;
    };

    ScreenModel(int width, int height) : width_(width), height_(height), cells_(width * height) {}

    int x = 0, y = 0;
    bool pending_wrap = false;
    int scrolled = 0;  // lines scrolled off the top by LF on the last row

    void feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            const char c = bytes[i];
            if (c == '\x1b') {
                i = escape(bytes, i);
            } else if (c == '\r') {
                x = 0, pending_wrap = false, ++i;
            } else if (c == '\n') {
                pending_wrap = false, ++i;
                if (y + 1 < height_) {
                    ++y;
                } else {
                    cells_.erase(cells_.begin(), cells_.begin() + width_);
                    cells_.resize(width_ * height_);
                    ++scrolled;
                }
            } else {
                const utf8::Scalar s = utf8::decode(bytes, i);
                if (!s.valid || s.value < 0x20 || (s.value >= 0x7F && s.value <= 0x9F))
                    throw std::runtime_error("control byte written as text");
                print(std::string(bytes.substr(i, s.length)), char_width(s.value));
                i += s.length;
            }
        }
    }

    const ModelCell& at(int cx, int cy) const { return cells_[cy * width_ + cx]; }

    std::string row_text(int cy) const {
        std::string out;
        for (int cx = 0; cx < width_; ++cx) {
            if (!at(cx, cy).tail)
                out += at(cx, cy).symbol;
        }
        return out;
    }

    // Empty when rows `top`.. of the screen show `frame` (symbols and styles); else the first
    // difference.
    std::string differs_from(const CellBuffer& frame, const TerminalCaps& caps, int top = 0) const {
        for (int cy = 0; cy < frame.height(); ++cy) {
            for (int cx = 0; cx < frame.width(); ++cx) {
                const Cell& want = frame.at(cx, cy);
                const ModelCell& got = at(cx, top + cy);
                const std::string pen = sgr_open(want.style, caps);
                if (want.wide_tail != got.tail || (!want.wide_tail && want.symbol != got.symbol) ||
                    (!want.wide_tail && pen != got.pen))
                    return "cell " + std::to_string(cx) + "," + std::to_string(cy) + ": want '" +
                           want.symbol + "' got '" + got.symbol + "'";
            }
        }
        return {};
    }

  private:
    void print(std::string symbol, std::size_t w) {
        if (w == 0) {
            if (x > 0)
                cells_[y * width_ + x - 1].symbol += symbol;
            return;
        }
        if (pending_wrap || x + static_cast<int>(w) > width_)
            throw std::runtime_error("write relies on the wrap after the last column");
        cells_[y * width_ + x] = ModelCell{std::move(symbol), pen_, false};
        if (w == 2)
            cells_[y * width_ + x + 1] = ModelCell{"", pen_, true};
        x += static_cast<int>(w);
        if (x >= width_)
            x = width_ - 1, pending_wrap = true;
    }

    std::size_t escape(std::string_view bytes, std::size_t i) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[')
            throw std::runtime_error("unknown escape");
        std::size_t j = i + 2;
        std::string params;
        while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) ||
                                    bytes[j] == ';' || bytes[j] == '?'))
            params += bytes[j++];
        if (j >= bytes.size())
            throw std::runtime_error("cut escape");
        const char final = bytes[j];
        const int n = params.empty() || params[0] == '?' ? 1 : std::stoi(params);
        pending_wrap = pending_wrap && final == 'm';
        switch (final) {
            case 'A':
                y = std::max(0, y - n);
                break;
            case 'B':
                y = std::min(height_ - 1, y + n);
                break;
            case 'G':
                x = std::min(width_ - 1, n - 1);
                break;
            case 'J':
                for (int k = y * width_ + x; k < width_ * height_; ++k)
                    cells_[k] = ModelCell{};
                break;
            case 'm':
                if (params == "0")
                    pen_.clear();
                else
                    pen_ += std::string(bytes.substr(i, j + 1 - i));
                break;
            default:
                throw std::runtime_error(std::string("unexpected sequence ") + final);
        }
        return j + 1;
    }

    int width_, height_;
    std::vector<ModelCell> cells_;
    std::string pen_;
};

}  // namespace larkfetch::test
