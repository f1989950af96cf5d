// Internal to the affine engine: the row passes it chooses from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <zel/zel_affine_engine.h>

namespace zel::affine {

// Interpolation weights have 12 fractional bits: a weight of 1 is 4096. A
// two-axis sum of 8-bit samples then stays below 2^32 before its rounding.
inline constexpr int kWeightBits = 12;
inline constexpr uint32_t kWeightOne = 1u << kWeightBits;

// Along one axis, where the destination lies in a view that FitMap's axis fits
// onto the whole source: destination index i is index first + i of `length`
// (0: the destination is no part of such a view, or only as a whole).
struct FitPart {
  int32_t length = 0;
  int32_t first = 0;
};

// The pixels a pass reads and writes, what it does outside the source, and the
// fitted view the destination is a part of, if any.
struct Frame {
  ImageView source;
  MutableImageView destination;
  Outside outside = Outside::kZero;
  FitPart fit_x;
  FitPart fit_y;
};

// Warp on a frame: the same checks, the same passes. A frame's fit parts must
// agree with the map (XX = sw / length, X0 = XX * (first + 1/2) - 1/2).
WarpResult WarpFrame(const Frame& frame, const InverseMap& map, Sampler sampler);

// The x in [0, n) with lo <= a * x + b < hi, computed in double as written.
// Such x form one span since a * x + b is monotonic in x; returns [first, end).
struct Span {
  int32_t first = 0;
  int32_t end = 0;
  bool Empty() const { return end <= first; }
};
Span LinearSpan(double a, double b, double lo, double hi, int32_t n);
inline Span Intersect(Span a, Span b) {
  return {a.first > b.first ? a.first : b.first, a.end < b.end ? a.end : b.end};
}
// The x in [0, n) whose source position a * x + b along an axis of
// `source_length` pixels is inside: in [-0.5, source_length - 0.5).
Span InsideSpan(double a, double b, int32_t source_length, int32_t n);

// One prepared transform; Rows may run for disjoint row ranges at the same time.
class RowPass {
 public:
  virtual ~RowPass() = default;
  // The destination rows that Rows has work for (others it leaves alone).
  virtual Span ActiveRows() const = 0;
  // The destination columns of those rows that it has work for, of `width`.
  virtual Span ActiveColumns(int32_t width) const { return {0, width}; }
  // Writes destination rows [y0, y1).
  virtual void Rows(int32_t y0, int32_t y1) const = 0;
  // Whether Part writes pieces of rows, so that a few long rows can be split
  // across threads.
  virtual bool SplitsRows() const { return false; }
  // Writes the destination pixels [x0, x1) of rows [y0, y1), when SplitsRows.
  virtual void Part(int32_t y0, int32_t y1, int32_t /*x0*/, int32_t /*x1*/) const { Rows(y0, y1); }
  // About how many source values a destination pixel reads, for the split
  // into bands.
  virtual int64_t ReadsPerPixel() const { return 1; }
  // Takes, before any pixel is written, the working memory that one Rows call
  // needs at most, or one Part call on at most `widest_piece` columns when that
  // is above 0; throws std::bad_alloc.
  virtual void Reserve(int32_t /*widest_piece*/) {}
};

// The working memory of a pass's Rows or Part: one set kept from Reserve on,
// which a call takes while no other holds it; the calls that find it taken
// make their own as they go. A call that cannot make its own fails and runs
// again once the others have ended, when the kept set is free, so a pass whose
// Reserve succeeded always writes every pixel.
template <typename Scratch>
class KeptScratch {
 public:
  Scratch& Kept() { return kept_; }

  // The kept set while this holds it, else `own`.
  class Lease {
   public:
    explicit Lease(const KeptScratch& from)
        : from_(from), held_(!from.busy_.exchange(true, std::memory_order_acquire)) {}
    ~Lease() {
      if (held_) from_.busy_.store(false, std::memory_order_release);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Scratch& Get(Scratch& own) const { return held_ ? from_.kept_ : own; }

   private:
    const KeptScratch& from_;
    bool held_;
  };

 private:
  mutable Scratch kept_;
  mutable std::atomic<bool> busy_{false};
};

// Axis-aligned maps with |XX| = |YY| = 1 and whole-pixel offsets (copies,
// flips), and maps that swap the axes likewise (quarter turns); null otherwise.
std::unique_ptr<RowPass> MakePermutationPass(const Frame& frame, const InverseMap& map);
// Any axis-aligned map (XY = YX = 0): per-column and per-row tap tables, or,
// for copies, halves, doublings and halvings, the same sums from the active
// kernel set's row kernels (zel_kernels.h).
std::unique_ptr<RowPass> MakeScalePass(const Frame& frame, const InverseMap& map);

// Any map: bilinear interpolation in fixed point.
std::unique_ptr<RowPass> MakeGeneralPass(const Frame& frame, const InverseMap& map);
// Any map: the nearest source pixel.
std::unique_ptr<RowPass> MakeNearestPass(const Frame& frame, const InverseMap& map);
// Any axis-aligned map: the mean over each destination pixel's footprint.
std::unique_ptr<RowPass> MakeAreaPass(const Frame& frame, const InverseMap& map);

// The fitted view that the axis `scale` * i + `offset` of `length` destination
// indices, `inside` of them inside, is a part of: `given` when it names one;
// else the whole destination when the axis is FitMap's for a whole source of
// `source_length` onto it; else none. The area and nearest passes work the
// pixels of a fitted view out in integers.
FitPart FitOf(FitPart given, Span inside, int32_t length, int32_t source_length, double scale,
              double offset);

// The destination indices of one axis an axis-aligned pass writes: those whose
// position is inside, or all of them when positions outside clamp.
inline Span AlignedInside(Outside outside, double scale, double offset, int32_t source_length,
                          int32_t length) {
  return outside == Outside::kClamp ? Span{0, length}
                                    : InsideSpan(scale, offset, source_length, length);
}

// The rows an axis-aligned pass has work for, given the indices inside along x
// (`across`) and along y (`down`): every row when pixels outside are zeroed.
Span AlignedActiveRows(const Frame& frame, Span across, Span down);
// The columns an axis-aligned pass has work for: every one when pixels outside
// are zeroed, else `across` where any row is inside.
inline Span AlignedActiveColumns(const Frame& frame, Span across, Span down) {
  if (frame.outside == Outside::kZero) return {0, frame.destination.width};
  return down.Empty() ? Span{} : across;
}
// The pixels of row y that an axis-aligned pass writes: `across` when y is in `down`.
inline Span AlignedRowSpan(Span across, Span down, int32_t y) {
  return y >= down.first && y < down.end ? across : Span{};
}

// Zeroes the pixels of a destination row outside `inside` (all of them when it
// is empty), when pixels outside are zeroed.
void ClearOutside(const Frame& frame, uint8_t* row, Span inside);
// The same within the pixels `piece` of the row only.
void ClearOutside(const Frame& frame, uint8_t* row, Span inside, Span piece);

}  // namespace zel::affine
