// What the processor offers beyond its architecture's baseline, and which
// of the vector forms a build may choose, asked where a family fills its
// kernel table.
#pragma once

namespace olmk {

#if defined(__x86_64__) && defined(__GNUC__)
inline bool x86_has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

// A build can keep the vector forms out of the tables to measure the others
// (-DOLMK_X86_SSE2=OFF, -DOLMK_X86_AVX2=OFF); the harness still checks them.
#ifdef OLMK_NO_SSE2
constexpr bool kChooseSse2 = false;
#else
constexpr bool kChooseSse2 = true;
#endif
#ifdef OLMK_NO_AVX2
constexpr bool kChooseAvx2 = false;
#else
constexpr bool kChooseAvx2 = true;
#endif

// One form of a family's kernel table: every form this processor can run is
// listed, the portable one first and the widest last, each a whole table (a
// form without its own kernel takes the one of the form before it), so that
// the harness can hold each to the reference whichever the selection picks.
// selectable: whether this build may choose it.
template <class Table>
struct KernelForms {
  const char *name;
  Table forms;
  bool selectable;
};
constexpr int kMaxKernelForms = 4;

// The selection: the last selectable form, the widest the build allows (the
// portable one always is).
template <class Table>
const Table &widest_selectable(const KernelForms<Table> *all, int n) {
  int i = n - 1;
  while (!all[i].selectable) --i;
  return all[i].forms;
}

}  // namespace olmk
