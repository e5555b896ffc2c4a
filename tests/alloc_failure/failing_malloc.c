/*
** An allocator to preload (LD_PRELOAD) under a test host: the C library's
** own, except that once armed it fails exactly one call, the Nth counted
** from the arming (or, armed through vorna_fail_arm_from, every call from
** the Nth on), with ENOMEM as the C library would. Every allocating
** entry point counts, the C++ runtime's operator new included (it calls
** malloc). The host arms it through vorna_fail_arm, which it declares weak
** and finds here.
*/
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void *__libc_valloc(size_t);
extern void *__libc_pvalloc(size_t);

static long armed;     /* non-zero while counting */
static long fail_at;   /* 1-based call to fail */
static long calls;     /* calls since the arming */
static int failed;     /* the Nth call came and failed */
static int onwards;    /* every call from the Nth fails */

/* Counts from the next call; the `n`th fails. 0 counts without failing. */
void vorna_fail_arm(long n) {
  __atomic_store_n(&onwards, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&calls, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&failed, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&fail_at, n, __ATOMIC_SEQ_CST);
  __atomic_store_n(&armed, 1, __ATOMIC_SEQ_CST);
}

/* As vorna_fail_arm, failing the `n`th call and every one after it. */
void vorna_fail_arm_from(long n) {
  vorna_fail_arm(n);
  __atomic_store_n(&onwards, 1, __ATOMIC_SEQ_CST);
}
/* Stops counting; returns the calls counted, and whether one failed. */
long vorna_fail_disarm(int *hit) {
  __atomic_store_n(&armed, 0, __ATOMIC_SEQ_CST);
  if (hit) *hit = __atomic_load_n(&failed, __ATOMIC_SEQ_CST);
  return __atomic_load_n(&calls, __ATOMIC_SEQ_CST);
}

static int Fails(void) {
  if (!__atomic_load_n(&armed, __ATOMIC_RELAXED)) return 0;
  long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
  long at = __atomic_load_n(&fail_at, __ATOMIC_RELAXED);
  if (__atomic_load_n(&onwards, __ATOMIC_RELAXED) ? n < at || at == 0 : n != at) return 0;
  __atomic_store_n(&failed, 1, __ATOMIC_SEQ_CST);
  errno = ENOMEM;
  return 1;
}

void *malloc(size_t n) { return Fails() ? NULL : __libc_malloc(n); }
void *calloc(size_t n, size_t size) { return Fails() ? NULL : __libc_calloc(n, size); }
void *realloc(void *p, size_t n) { return Fails() ? NULL : __libc_realloc(p, n); }
void *reallocarray(void *p, size_t n, size_t size) {
  if (size != 0 && n > (size_t)-1 / size) {
    errno = ENOMEM;
    return NULL;
  }
  return realloc(p, n * size);
}
void *memalign(size_t align, size_t n) { return Fails() ? NULL : __libc_memalign(align, n); }
void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void **out, size_t align, size_t n) {
  void *p = memalign(align, n);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}
void *valloc(size_t n) { return Fails() ? NULL : __libc_valloc(n); }
void *pvalloc(size_t n) { return Fails() ? NULL : __libc_pvalloc(n); }
