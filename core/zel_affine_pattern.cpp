// The scale pass's pattern pass: maps whose taps along each axis follow one of a
// few patterns in the interior of the source, worked out from the map instead of
// tables, and rows written by the active set's row kernels, which compute the
// same sums as the tables do. Every pattern's weights are multiples of 1024, so
// its rounded sum is a rounded average of a few pixels, which the kernels form
// exactly.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "zel_affine_taps.h"

namespace zel::affine {

namespace {

enum class Pattern {
  kNone,
  kCopy,     // scale 1, whole offset: index i takes cell c
  kHalf,     // scale 1, offset k + 1/2: cells c, c + 1 by halves
  kEnlarge,  // scale 1/2, offset a multiple of 1/2: kCopy and kHalf in turn
  kReduce,   // scale 2, whole offset: cells c - 1, c, c + 1 by 1/4, 1/2, 1/4
  kPairs,    // scale 2, offset k + 1/2: cells c, c + 1 by halves (FitMap's halving)
};

// Positions up to this size are exact in a double with their halves.
constexpr double kExactPosition = 1099511627776.0;  // 2^40

// Rounding down for a division by 2.
inline int64_t Half(int64_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// One axis of the fast pass. `base` places the pattern: index i's cell is
// i + base (kCopy, kHalf), its doubled position is t = i + base (kEnlarge: cell
// t / 2, and t / 2 + 1 too when t is odd), its middle cell is 2 i + base (kReduce),
// its first cell is 2 i + base (kPairs).
struct PatternAxis {
  Pattern pattern = Pattern::kNone;
  Span inside;
  // The indices whose cells lie in [1, source_length - 2] (in the source, for
  // kReduce): the pattern holds there; the ones before and after it (a few)
  // have tables of their own.
  Span interior;
  int64_t base = 0;
  struct Edge {
    int32_t first = 0;
    int32_t used = 0;
    std::array<uint16_t, 3> weight{};
  };
  std::vector<Edge> head;  // indices [inside.first, interior.first)
  std::vector<Edge> tail;  // indices [interior.end, inside.end)

  // The first cell of index i in the interior.
  int64_t Cell(int64_t i) const {
    switch (pattern) {
      case Pattern::kEnlarge:
        return Half(i + base);
      case Pattern::kReduce:
        return 2 * i + base - 1;
      case Pattern::kPairs:
        return 2 * i + base;
      default:
        return i + base;
    }
  }
};

// The pattern's weights of index i, for checking them against the tables'.
void PatternTaps(const PatternAxis& axis, int64_t i, std::vector<uint16_t>& weights) {
  switch (axis.pattern) {
    case Pattern::kCopy:
      weights = {4096};
      break;
    case Pattern::kHalf:
    case Pattern::kPairs:
      weights = {2048, 2048};
      break;
    case Pattern::kEnlarge:
      weights = (i + axis.base) % 2 == 0 ? std::vector<uint16_t>{4096}
                                         : std::vector<uint16_t>{2048, 2048};
      break;
    case Pattern::kReduce:
      weights = {1024, 2048, 1024};
      break;
    case Pattern::kNone:
      weights.clear();
      break;
  }
}

PatternAxis BuildPatternAxis(int32_t length, int32_t source_length, double scale, double offset) {
  PatternAxis axis;
  axis.inside = InsideSpan(scale, offset, source_length, length);
  axis.interior = {axis.inside.end, axis.inside.end};
  if (axis.inside.Empty() || !(std::fabs(offset) <= kExactPosition)) return axis;
  // The first and last index whose cells lie in [1, n - 2].
  const int64_t n = source_length;
  int64_t low = 0;
  int64_t high = -1;
  if (scale == 1.0 && offset == std::floor(offset)) {
    axis.pattern = Pattern::kCopy;
    axis.base = static_cast<int64_t>(offset);
    low = 1 - axis.base;
    high = n - 2 - axis.base;
  } else if (scale == 1.0 && offset - std::floor(offset) == 0.5) {
    axis.pattern = Pattern::kHalf;
    axis.base = static_cast<int64_t>(std::floor(offset));
    low = 1 - axis.base;
    high = n - 3 - axis.base;
  } else if (scale == 0.5 && 2 * offset == std::floor(2 * offset)) {
    axis.pattern = Pattern::kEnlarge;
    axis.base = static_cast<int64_t>(2 * offset);
    low = 2 - axis.base;
    high = 2 * n - 4 - axis.base;
  } else if (scale == 2.0 && offset == std::floor(offset)) {
    axis.pattern = Pattern::kReduce;
    axis.base = static_cast<int64_t>(offset);
    // Its three cells' weights hold wherever all three are in the source.
    low = -Half(axis.base - 1);  // the least i with 2 i + base >= 1
    high = Half(n - 2 - axis.base);
  } else if (scale == 2.0 && offset - std::floor(offset) == 0.5) {
    axis.pattern = Pattern::kPairs;
    axis.base = static_cast<int64_t>(std::floor(offset));
    low = -Half(axis.base - 1);      // the least i with 2 i + base >= 1
    high = Half(n - 3 - axis.base);  // the last with 2 i + base + 1 <= n - 2
  } else {
    return axis;
  }
  const int64_t first = std::clamp<int64_t>(low, axis.inside.first, axis.inside.end);
  const int64_t end = std::clamp<int64_t>(high + 1, first, axis.inside.end);
  axis.interior = {static_cast<int32_t>(first), static_cast<int32_t>(end)};
  if (axis.interior.Empty()) axis.interior = {axis.inside.end, axis.inside.end};

  // The pixels near the ends keep their own weights; there are only a few.
  constexpr int32_t kMostEdges = 16;
  const AxisLine line(source_length, scale, offset);
  if (line.bound > 3 || axis.interior.first - axis.inside.first > kMostEdges ||
      axis.inside.end - axis.interior.end > kMostEdges) {
    axis.pattern = Pattern::kNone;
    return axis;
  }
  const auto edge = [&](int32_t i) {
    PatternAxis::Edge e;
    e.used = line.Taps(i, e.weight.data(), e.first);
    return e;
  };
  for (int32_t i = axis.inside.first; i < axis.interior.first; ++i) axis.head.push_back(edge(i));
  for (int32_t i = axis.interior.end; i < axis.inside.end; ++i) axis.tail.push_back(edge(i));

  // The pattern stands for the tables' weights: check it on a few indices of
  // the interior (positions there are exact, so the weights repeat).
  std::vector<uint16_t> expected;
  const Span in = axis.interior;
  for (const int64_t i :
       {int64_t{in.first}, int64_t{in.first} + 1, int64_t{in.first} + 2,
        (int64_t{in.first} + in.end) / 2, int64_t{in.end} - 2, int64_t{in.end} - 1}) {
    if (i < in.first || i >= in.end) continue;
    const PatternAxis::Edge e = edge(static_cast<int32_t>(i));
    PatternTaps(axis, i, expected);
    if (e.first != axis.Cell(i) || e.used != static_cast<int32_t>(expected.size()) ||
        !std::equal(expected.begin(), expected.end(), e.weight.begin())) {
      axis.pattern = Pattern::kNone;
      return axis;
    }
  }
  return axis;
}

// Colour rows of doublings and halvings: the same sums pixel by pixel, each of
// three bytes (a and b at the first output's cell; for halving at its middle cell).
void EnlargeColour(const uint8_t* a, const uint8_t* b, int64_t pixels, uint8_t* out) {
  for (int64_t j = 0; j < pixels; ++j, out += 3) {
    const uint8_t* p = a + j / 2 * 3;
    const uint8_t* q = b + j / 2 * 3;
    for (int k = 0; k < 3; ++k) {
      out[k] = j % 2 == 0 ? Average(p[k], q[k]) : Average4(p[k], p[k + 3], q[k], q[k + 3]);
    }
  }
}

void ReduceColour(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t pixels,
                  uint8_t* out) {
  const auto h = [](const uint8_t* p) { return uint32_t{p[-3]} + 2u * p[0] + p[3]; };
  for (int64_t j = 0; j < pixels; ++j, out += 3) {
    const int64_t at = 6 * j;
    for (int k = 0; k < 3; ++k) {
      out[k] = static_cast<uint8_t>((h(a + at + k) + 2 * h(b + at + k) + h(c + at + k) + 8) >> 4);
    }
  }
}

// Whether the two axes' patterns make rows the kernels write: pairs of rows
// along y with copies, halves or doubling along x, or halving along x of rows
// halved or copied along y, or pairs along both axes.
bool Combines(Pattern x, Pattern y) {
  const auto pair = [](Pattern p) {
    return p == Pattern::kCopy || p == Pattern::kHalf || p == Pattern::kEnlarge;
  };
  if (x == Pattern::kReduce) return y == Pattern::kReduce || y == Pattern::kCopy;
  if (x == Pattern::kPairs || y == Pattern::kPairs) return x == y;
  return pair(x) && pair(y);
}

class FastScalePass final : public RowPass {
 public:
  FastScalePass(const Frame& frame, const ScaleRowKernels& kernels, PatternAxis x, PatternAxis y,
                std::vector<std::array<int32_t, 3>> edge_rows,
                std::vector<std::array<int32_t, 3>> edge_columns)
      : frame_(frame),
        kernels_(kernels),
        x_(std::move(x)),
        y_(std::move(y)),
        edge_rows_(std::move(edge_rows)),
        edge_columns_(std::move(edge_columns)) {}

  Span ActiveRows() const override { return AlignedActiveRows(frame_, x_.inside, y_.inside); }
  Span ActiveColumns(int32_t) const override {
    return AlignedActiveColumns(frame_, x_.inside, y_.inside);
  }
  void Rows(int32_t y0, int32_t y1) const override { Part(y0, y1, 0, frame_.destination.width); }
  bool SplitsRows() const override { return true; }

  void Part(int32_t y0, int32_t y1, int32_t x0, int32_t x1) const override {
    const int32_t c = frame_.source.channels;
    const Span piece{x0, x1};
    if (frame_.outside == Outside::kZero) {
      for (int32_t y = y0; y < y1; ++y) {
        ClearOutside(frame_, frame_.destination.Row(y), AlignedRowSpan(x_.inside, y_.inside, y),
                     piece);
      }
    }
    if (x_.inside.Empty()) return;
    const Span head = Intersect(piece, {x_.inside.first, x_.interior.first});
    const Span tail = Intersect(piece, {x_.interior.end, x_.inside.end});
    const Span middle = Intersect(piece, x_.interior);
    // Halving along both axes: the interior rows together, below.
    const Span together = HalvesRows() ? Intersect({y0, y1}, y_.interior) : Span{};
    const Span down = Intersect({y0, y1}, y_.inside);
    for (int32_t y = down.first; y < down.end; ++y) {
      if (y >= together.first && y < together.end) continue;
      uint8_t* out = frame_.destination.Row(y);
      const std::array<int32_t, 3> r = SourceRows(y);
      const uint8_t* rows[3] = {frame_.source.Row(r[0]), frame_.source.Row(r[1]),
                                frame_.source.Row(r[2])};
      for (int32_t i = head.first; i < head.end; ++i) EdgePixel(rows, i, out);
      for (int32_t i = tail.first; i < tail.end; ++i) EdgePixel(rows, i, out);
      if (!middle.Empty()) Interior(rows, middle, out + int64_t{middle.first} * c);
    }
    // A chunk of rows at a time, so that the pixels by the ends find their
    // source still in the first-level cache.
    constexpr int32_t kChunk = 32;
    const std::ptrdiff_t stride = frame_.source.stride;
    for (int32_t first = together.first; first < together.end; first += kChunk) {
      const Span chunk{first, std::min(together.end, first + kChunk)};
      if (!middle.Empty()) {
        const uint8_t* centre =
            frame_.source.Row(2 * int64_t{chunk.first} + y_.base) + x_.Cell(middle.first) + 1;
        kernels_.reduce_rows(centre, stride, chunk.end - chunk.first, middle.end - middle.first,
                             frame_.destination.Row(chunk.first) + middle.first,
                             frame_.destination.stride);
      }
      HalvedEdges(chunk, head);
      HalvedEdges(chunk, tail);
    }
  }

 private:
  // Halving along x: three source rows weighted 1/4, 1/2, 1/4 (a copied row three times).
  bool Reduces() const { return x_.pattern == Pattern::kReduce; }
  bool HalvesRows() const {
    return Reduces() && y_.pattern == Pattern::kReduce && frame_.source.channels == 1;
  }

  // Row y's source rows: two weighted 1/2 each (the same one twice for a whole
  // row), or three weighted 1/4, 1/2, 1/4 for a reduction.
  std::array<int32_t, 3> SourceRows(int32_t y) const {
    if (y < y_.interior.first || y >= y_.interior.end) {
      return edge_rows_[y < y_.interior.first
                            ? y - y_.inside.first
                            : y_.interior.first - y_.inside.first + (y - y_.interior.end)];
    }
    const auto cell = static_cast<int32_t>(y_.Cell(y));
    switch (y_.pattern) {
      case Pattern::kHalf:
      case Pattern::kPairs:
        return {cell, cell + 1, cell + 1};
      case Pattern::kEnlarge:
        return (y + y_.base) % 2 == 0 ? std::array<int32_t, 3>{cell, cell, cell}
                                      : std::array<int32_t, 3>{cell, cell + 1, cell + 1};
      case Pattern::kReduce:
        return {cell, cell + 1, cell + 2};
      default:
        return {cell, cell, cell};
    }
  }

  // Index i near the ends, from its cells: the same sum as the tables'.
  void EdgePixel(const uint8_t* const* rows, int32_t i, uint8_t* out) const {
    const int32_t c = frame_.source.channels;
    const std::array<int32_t, 3>& cells = edge_columns_[EdgeIndex(i)];
    const int64_t k0 = int64_t{cells[0]} * c;
    const int64_t k1 = int64_t{cells[1]} * c;
    const int64_t k2 = int64_t{cells[2]} * c;
    uint8_t* to = out + int64_t{i} * c;
    for (int32_t k = 0; k < c; ++k) {
      if (Reduces()) {
        const auto h = [&](const uint8_t* r) {
          return uint32_t{r[k0 + k]} + 2u * r[k1 + k] + r[k2 + k];
        };
        to[k] = static_cast<uint8_t>((h(rows[0]) + 2 * h(rows[1]) + h(rows[2]) + 8) >> 4);
      } else {
        to[k] = Average4(rows[0][k0 + k], rows[0][k1 + k], rows[1][k0 + k], rows[1][k1 + k]);
      }
    }
  }

  // The gray pixels `columns` near the ends of rows `rows` halved along both
  // axes: EdgePixel's sums, the rows worked out as SourceRows does.
  void HalvedEdges(Span rows, Span columns) const {
    if (columns.Empty()) return;
    const std::ptrdiff_t stride = frame_.source.stride;
    for (int32_t y = rows.first; y < rows.end; ++y) {
      const uint8_t* a = frame_.source.Row(y_.Cell(y));
      const uint8_t* b = a + stride;
      const uint8_t* c = b + stride;
      uint8_t* out = frame_.destination.Row(y);
      for (int32_t i = columns.first; i < columns.end; ++i) {
        const std::array<int32_t, 3>& cells = edge_columns_[EdgeIndex(i)];
        const auto h = [&](const uint8_t* r) {
          return uint32_t{r[cells[0]]} + 2u * r[cells[1]] + r[cells[2]];
        };
        out[i] = static_cast<uint8_t>((h(a) + 2 * h(b) + h(c) + 8) >> 4);
      }
    }
  }

  // The entry of edge_columns_ of index i near an end.
  std::size_t EdgeIndex(int32_t i) const {
    return static_cast<std::size_t>(i < x_.interior.first ? i - x_.inside.first
                                                          : x_.interior.first - x_.inside.first +
                                                                (i - x_.interior.end));
  }

  void Interior(const uint8_t* const* rows, Span middle, uint8_t* out) const {
    const int32_t c = frame_.source.channels;
    const int64_t count = int64_t{middle.end - middle.first} * c;
    const int64_t cell = x_.Cell(middle.first) * c;
    const uint8_t* a = rows[0] + cell;
    const uint8_t* b = rows[1] + cell;
    const bool one_row = rows[0] == rows[1];
    switch (x_.pattern) {
      case Pattern::kCopy:
        if (one_row) {
          std::memcpy(out, a, static_cast<std::size_t>(count));
        } else {
          kernels_.average(a, b, count, out);
        }
        break;
      case Pattern::kHalf:
        if (one_row) {
          kernels_.average(a, a + c, count, out);
        } else {
          kernels_.average4(a, a + c, b, b + c, count, out);
        }
        break;
      case Pattern::kEnlarge: {
        const int64_t pixels = middle.end - middle.first;
        if ((middle.first + x_.base) % 2 != 0) {
          // Start on a whole cell: the first pixel is a half.
          for (int32_t k = 0; k < c; ++k) out[k] = Average4(a[k], a[c + k], b[k], b[c + k]);
          a += c;
          b += c;
          out += c;
          if (c == 1) {
            kernels_.enlarge(a, b, pixels - 1, out);
          } else {
            EnlargeColour(a, b, pixels - 1, out);
          }
        } else if (c == 1) {
          kernels_.enlarge(a, b, pixels, out);
        } else {
          EnlargeColour(a, b, pixels, out);
        }
        break;
      }
      case Pattern::kReduce:
        // The kernels take cell 2i's pointer; Cell gives 2i - 1.
        if (c == 1) {
          kernels_.reduce(a + 1, b + 1, rows[2] + cell + 1, count, out);
        } else {
          ReduceColour(a + c, b + c, rows[2] + cell + c, middle.end - middle.first, out);
        }
        break;
      case Pattern::kPairs:
        Pairs(a, b, middle.end - middle.first, out);
        break;
      case Pattern::kNone:
        break;
    }
  }

  // Two-by-two means: out pixel j averages cells 2 j and 2 j + 1 of rows a and b.
  void Pairs(const uint8_t* a, const uint8_t* b, int64_t pixels, uint8_t* out) const {
    if (frame_.source.channels == 1) {
      for (int64_t j = 0; j < pixels; ++j) {
        out[j] = Average4(a[2 * j], a[2 * j + 1], b[2 * j], b[2 * j + 1]);
      }
      return;
    }
    for (int64_t j = 0; j < pixels; ++j, out += 3) {
      const uint8_t* p = a + 6 * j;
      const uint8_t* q = b + 6 * j;
      for (int k = 0; k < 3; ++k) out[k] = Average4(p[k], p[k + 3], q[k], q[k + 3]);
    }
  }

  Frame frame_;
  const ScaleRowKernels& kernels_;
  PatternAxis x_;
  PatternAxis y_;
  // Source rows of the destination rows in y_.head and y_.tail, in that order,
  // and source cells of the destination pixels in x_.head and x_.tail.
  std::vector<std::array<int32_t, 3>> edge_rows_;
  std::vector<std::array<int32_t, 3>> edge_columns_;
};

// An index's weights near an end as the cells of the fast pass's sums: two
// weighted 1/2 (the same cell twice for a whole one), or for a reduction three
// weighted 1/4, 1/2, 1/4 (an end cell that takes the weight of those beyond the
// end twice). False for weights of another kind.
bool EdgeCells(const PatternAxis::Edge& e, bool reduce, std::array<int32_t, 3>& cells) {
  const auto w = [&](int32_t t) { return t < e.used ? e.weight[t] : 0; };
  const int32_t k = e.first;
  if (e.used == 1 && w(0) == 4096) {
    cells = {k, k, k};
  } else if (!reduce && e.used == 2 && w(0) == 2048 && w(1) == 2048) {
    cells = {k, k + 1, k + 1};
  } else if (reduce && e.used == 2 && w(0) == 3072 && w(1) == 1024) {
    cells = {k, k, k + 1};
  } else if (reduce && e.used == 2 && w(0) == 1024 && w(1) == 3072) {
    cells = {k, k + 1, k + 1};
  } else if (reduce && e.used == 3 && w(0) == 1024 && w(1) == 2048 && w(2) == 1024) {
    cells = {k, k + 1, k + 2};
  } else {
    return false;
  }
  return true;
}

// The cells of every index of the axis's head and tail, in that order, or false.
bool EdgeCells(const PatternAxis& axis, bool reduce, std::vector<std::array<int32_t, 3>>& cells) {
  for (const auto* edges : {&axis.head, &axis.tail}) {
    for (const PatternAxis::Edge& e : *edges) {
      if (!EdgeCells(e, reduce, cells.emplace_back())) return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<RowPass> MakePatternPass(const Frame& frame, const InverseMap& map,
                                         const ScaleRowKernels& kernels) {
  PatternAxis x = BuildPatternAxis(frame.destination.width, frame.source.width, map.XX, map.X0);
  PatternAxis y = BuildPatternAxis(frame.destination.height, frame.source.height, map.YY, map.Y0);
  // No pixel inside: only clearing, whatever the map.
  const bool none_inside = x.inside.Empty() || y.inside.Empty();
  if (!none_inside && !Combines(x.pattern, y.pattern)) return nullptr;
  const bool reduce = x.pattern == Pattern::kReduce;
  std::vector<std::array<int32_t, 3>> edge_rows;
  std::vector<std::array<int32_t, 3>> edge_columns;
  if (!none_inside && (!EdgeCells(y, reduce, edge_rows) || !EdgeCells(x, reduce, edge_columns))) {
    return nullptr;
  }
  return std::make_unique<FastScalePass>(frame, kernels, std::move(x), std::move(y),
                                         std::move(edge_rows), std::move(edge_columns));
}

}  // namespace zel::affine
