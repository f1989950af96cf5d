// The kernel sets and the choice among them. How to add a set: zel_kernels.h.
#include "zel_kernels.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace zel::affine {

namespace {

// The reference first, the widest last.
// clang-format off
const KernelSet* const kSets[] = {
    &kReferenceKernels,
#if defined(__x86_64__)
    &kSse2Kernels,
    &kAvx2Kernels,
    &kAvx512Kernels,
#endif
#if defined(__aarch64__)
    &kNeonKernels,
#endif
};
// clang-format on

// Whether the processor has `feature`. This file is compiled for every
// processor, so the test runs anywhere.
bool HasFeature(const char* feature) {
  if (feature == nullptr) return true;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (std::strcmp(feature, "sse2") == 0) return __builtin_cpu_supports("sse2") != 0;
  if (std::strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2") != 0;
  if (std::strcmp(feature, "avx512bw") == 0) return __builtin_cpu_supports("avx512bw") != 0;
#endif
#if defined(__aarch64__)
#if defined(__linux__)
  if (std::strcmp(feature, "asimd") == 0) return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#else
  // Advanced SIMD is part of the 64-bit ARM base architecture.
  if (std::strcmp(feature, "asimd") == 0) return true;
#endif
#endif
  return false;
}

// The widest set the processor runs, or the one ZEL_KERNELS names if it runs that.
const KernelSet& DefaultKernels() {
  const KernelSet* widest = kSets[0];
  for (const KernelSet* set : kSets) {
    if (IsSupported(*set)) widest = set;
  }
  const char* const wanted = std::getenv("ZEL_KERNELS");
  if (wanted == nullptr || *wanted == '\0') return *widest;
  const KernelSet* const named = FindKernels(wanted);
  if (named != nullptr && IsSupported(*named)) return *named;
  std::fprintf(stderr, "ZEL_KERNELS=%s: %s; using %s\n", wanted,
               named == nullptr ? "no such kernel set" : "not run by this processor", widest->name);
  return *widest;
}

std::atomic<const KernelSet*> g_forced{nullptr};

}  // namespace

const KernelSet* const* KernelSets(int& count) {
  count = static_cast<int>(std::size(kSets));
  return kSets;
}

const KernelSet* FindKernels(const char* name) {
  for (const KernelSet* set : kSets) {
    if (std::strcmp(set->name, name) == 0) return set;
  }
  return nullptr;
}

bool IsSupported(const KernelSet& set) { return HasFeature(set.feature); }

const KernelSet& ActiveKernels() {
  static const KernelSet& fallback = DefaultKernels();
  const KernelSet* const forced = g_forced.load(std::memory_order_acquire);
  return forced != nullptr ? *forced : fallback;
}

void ForceKernels(const KernelSet* set) { g_forced.store(set, std::memory_order_release); }

}  // namespace zel::affine
